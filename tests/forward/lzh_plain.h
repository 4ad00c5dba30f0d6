// The plain LZH coder: the binary-tree search and the coder exactly as the design describes
// them, step by step, with its buffer sizes and 16-bit bit buffers. It is the baseline the
// production coder is compared with (tests: same streams decode, never larger; bench: speed).
// Memory to memory; every output byte goes through the sink and the 256-byte yield counter.
// The compressing window is a parameter: 2048 is what we send; 4096, the window the buffers
// are sized for, gives the size figures the production coder's parse is measured against.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "kernel/task.h"
#include "util/crc.h"

namespace velmora::lzh_plain {

// Packs bytes into a four-byte little-endian length followed by adaptive Huffman codes, and
// unpacks them again. Symbols below 256 are literals; higher ones are match lengths, each followed
// by a window position. When packing, compress() slides a ring over the input, and insert_node()
// reports the longest earlier match while it adds a string to the search tree. When unpacking,
// expand() copies matches from its own ring. Both directions start from start_huff() and call
// update() after each symbol, so their Huffman trees change in step.
constexpr int NX = 4096;  // expanding window
constexpr int F = 60;
constexpr int THRESHOLD = 2;
constexpr int N_CHAR = 256 - THRESHOLD + F;
constexpr int T = N_CHAR * 2 - 1;
constexpr int R = T - 1;
constexpr unsigned MAX_FREQ = 0x8000;

inline const uint8_t* p_len() {
  static const uint8_t t[64] = {3, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
                                6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
                                7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
  return t;
}

// p_code (left-aligned in 8 bits) and the inverse d_code/d_len by the first 8 stream bits.
struct position_tables_t {
  uint8_t p_code[64];
  uint8_t d_code[256];
  uint8_t d_len[256];
  // The lengths fill the 8-bit space exactly: value 0 (3 bits) owns 0 to 31, value 1 (4 bits) owns
  // 32 to 47, and value 63 ends at 255.
  position_tables_t() {
    unsigned code = 0;
    for (unsigned v = 0; v < 64; v++) {
      p_code[v] = uint8_t(code);
      for (unsigned b = code; b < code + (1u << (8 - p_len()[v])); b++) {
        d_code[b] = uint8_t(v);
        d_len[b] = p_len()[v];
      }
      code += 1u << (8 - p_len()[v]);
    }
  }
};
inline const position_tables_t& tables() {
  static const position_tables_t t;
  return t;
}

// N shapes only the search and compress(); expand() picks its own ring size W. Neither call resets
// max_position or yield_count.
template <int N>  // compressing window: 2048 or 4096
struct basic_coder_t {
  static_assert(N == 2048 || N == 4096);
  static constexpr int NIL = N;  // empty link of the compressor

  // The design's work buffers.
  uint8_t text_buf[4155];
  uint16_t lson[4097];
  uint16_t rson[8193];
  // Slot N takes parents written through empty links. A node whose dad is NIL is in no tree.
  uint16_t dad[4097];
  uint8_t same[4097];
  uint16_t freq[628];
  uint16_t prnt[941];
  uint16_t son[627];

  uint32_t textsize = 0, codesize = 0;
  uint16_t match_position = 0, match_length = 0;
  uint16_t getbuf = 0;
  uint8_t getlen = 0;
  uint16_t putbuf = 0;
  uint8_t putlen = 0;
  uint8_t yield_count = 0;
  byte_sink_t* sink = nullptr;
  int max_position = -1;

  std::span<const uint8_t> in;
  size_t in_pos = 0;
  size_t past_end = 0;
  std::vector<uint8_t>* out = nullptr;
  std::vector<uint16_t>* symbols = nullptr;  // when set, the expander notes every symbol read

  int getc() {
    if (in_pos < in.size()) return count(in[in_pos++]);
    return -1;
  }
  int count(int c) {
    if (++yield_count == 0) waitfor(kEventSlice);
    return c;
  }
  void putc(uint8_t c) {
    if (sink) sink->sink_bytes(&c, 1);
    count(c);
    out->push_back(c);
  }

  // --- Huffman tree -------------------------------------------------------------------------
  void start_huff() {
    for (int i = 0; i < N_CHAR; i++) {
      freq[i] = 1;
      // A son of T or more marks a leaf and holds symbol + T; a smaller one is the first of two
      // adjacent children, at an even index.
      son[i] = uint16_t(i + T);
      prnt[i + T] = uint16_t(i);
    }
    for (int i = 0, j = N_CHAR; j <= R; i += 2, j++) {
      freq[j] = uint16_t(freq[i] + freq[i + 1]);
      son[j] = uint16_t(i);
      prnt[i] = prnt[i + 1] = uint16_t(j);
    }
    // Larger than any count, so the scan in update() stops here even for the root.
    freq[T] = 0xFFFF;
    // Node 0 never has children, so 0 as a parent can end the climb in update().
    prnt[R] = 0;
  }
  void reconst() {
    int j = 0;
    for (int i = 0; i < T; i++) {
      if (son[i] >= T) {
        // Rounding up keeps counts above zero: 1 stays 1, 3 becomes 2.
        freq[j] = uint16_t((freq[i] + 1) / 2);
        son[j] = son[i];
        j++;
      }
    }
    for (int i = 0, k = N_CHAR; k < T; i += 2, k++) {
      unsigned f = freq[k] = uint16_t(freq[i] + freq[i + 1]);
      // Slides the new inner node down to keep freq sorted; the scan stops at its own children at
      // the latest.
      int l = k - 1;
      while (f < freq[l]) l--;
      l++;
      std::memmove(&freq[l + 1], &freq[l], (k - l) * 2);
      freq[l] = uint16_t(f);
      std::memmove(&son[l + 1], &son[l], (k - l) * 2);
      son[l] = uint16_t(i);
    }
    for (int i = 0; i < T; i++) {
      int k = son[i];
      if (k >= T) {
        prnt[k] = uint16_t(i);
      } else {
        prnt[k] = prnt[k + 1] = uint16_t(i);
      }
    }
  }
  void update(int c) {
    // The root's count is the sum of all leaves, so halving at 0x8000 keeps every count within 16
    // bits and below the sentinel.
    if (freq[R] == MAX_FREQ) reconst();
    c = prnt[c + T];
    do {
      unsigned k = ++freq[c];
      int l = c + 1;
      if (k > freq[l]) {
        // Finds the last node of the run holding k - 1; swapping with it keeps freq sorted. In 3 3
        // 3 5 with the first raised to 4, the partner is the third.
        while (k > freq[++l]) {
        }
        l--;
        freq[c] = freq[l];
        freq[l] = uint16_t(k);
        int i = son[c];
        prnt[i] = uint16_t(l);
        if (i < T) prnt[i + 1] = uint16_t(l);
        int j = son[l];
        son[l] = uint16_t(i);
        prnt[j] = uint16_t(c);
        if (j < T) prnt[j + 1] = uint16_t(c);
        son[c] = uint16_t(j);
        c = l;
      }
    } while ((c = prnt[c]) != 0);
  }

  // --- Bit output ------------------------------------------------------------------------------
  void putcode(int l, uint16_t c) {  // the top l bits of c
    // At most 7 bits wait here between calls. Bits of c below the top l must be zero, or they
    // would mix with the next code.
    putbuf = uint16_t(putbuf | (c >> putlen));
    if ((putlen = uint8_t(putlen + l)) >= 8) {
      putc(uint8_t(putbuf >> 8));
      codesize++;
      if ((putlen = uint8_t(putlen - 8)) >= 8) {
        putc(uint8_t(putbuf));
        codesize++;
        putlen = uint8_t(putlen - 8);
        putbuf = uint16_t(c << (l - putlen));
      } else {
        putbuf = uint16_t(putbuf << 8);
      }
    }
  }
  void encode_char(int c) {
    uint32_t code = 0;
    int len = 0;
    // Climbs from leaf to root, pushing bits in at the top so that the root's bit ends up first.
    // An odd node gives 1: 'A' in a fresh tree climbs 65, 346, 487, 557, 592, 610, 619, 623, 625
    // and yields 111001101.
    int k = prnt[c + T];
    do {
      code >>= 1;
      if (k & 1) code |= 0x80000000u;
      len++;
    } while ((k = prnt[k]) != R);
    if (len <= 16) {
      putcode(len, uint16_t(code >> 16));
    } else {
      putcode(16, uint16_t(code >> 16));
      putcode(len - 16, uint16_t(code));
    }
    update(c);
  }
  void encode_position(unsigned c) {
    unsigned i = c >> 6;
    putcode(p_len()[i], uint16_t(tables().p_code[i] << 8));
    putcode(6, uint16_t((c & 0x3F) << 10));
    if (int(c) > max_position) max_position = int(c);
  }

  // --- Tree search -------------------------------------------------------------------------
  static int root_of(const uint8_t* key) {
    // The first byte and a hash of the next two pick one of 4096 trees. Strings in one tree
    // therefore share the first byte, and insert_node() starts with one byte matched.
    int h = (key[1] ^ key[2] ^ ((key[1] ^ key[2]) >> 4)) & 15;
    return N + 1 + key[0] + 256 * h;
  }
  int common(int a, int b) const {
    int i = 0;
    while (i < F && text_buf[a + i] == text_buf[b + i]) i++;
    return i;
  }
  void set_same(int q) {
    if (q >= NIL) return;
    same[q] = uint8_t(dad[q] > NIL ? 1 : common(q, dad[q]));
  }
  void insert_node(int r) {
    const uint8_t* key = &text_buf[r];
    int p = root_of(key);
    rson[r] = lson[r] = NIL;
    match_length = 0;
    if (rson[p] == NIL) {
      rson[p] = uint16_t(r);
      dad[r] = uint16_t(p);
      same[r] = 1;
      return;
    }
    int q = rson[p];
    int m = 1;    // length matched with the parent of q
    int cmp = 1;  // direction taken at the parent
    for (;;) {
      // same[q], the bytes q shares with its parent, often settles the comparison. With m = 5: if
      // it is 3, the key departs from q at offset 3; if it is 8, at offset 5 in the direction
      // already known; only if it is 5 must further bytes be compared.
      int l = same[q];
      int i;
      if (l < m) {
        i = l;
        cmp = key[i] - text_buf[q + i];
      } else if (l > m) {
        i = m;
      } else {
        i = m;
        while (i < F && key[i] == text_buf[q + i]) i++;
        cmp = i < F ? key[i] - text_buf[q + i] : 0;
      }
      if (i > THRESHOLD) {
        // The distance back minus one, across the ring's end: with N = 2048, r = 10 and q = 2040
        // give 17.
        unsigned pos = ((r - q) & (N - 1)) - 1;
        if (i > match_length) {
          match_position = uint16_t(pos);
          match_length = uint16_t(i);
        } else if (i == match_length && pos < match_position) {
          match_position = uint16_t(pos);
        }
        if (i >= F) {  // the new string takes q's place
          dad[r] = dad[q];
          lson[r] = lson[q];
          rson[r] = rson[q];
          same[r] = same[q];
          dad[lson[q]] = uint16_t(r);
          dad[rson[q]] = uint16_t(r);
          if (rson[dad[q]] == q) {
            rson[dad[q]] = uint16_t(r);
          } else {
            lson[dad[q]] = uint16_t(r);
          }
          // Marks q as gone, so a later delete_node(q) returns at once.
          dad[q] = NIL;
          return;
        }
      }
      uint16_t* next = cmp >= 0 ? &rson[q] : &lson[q];
      if (*next == NIL) {
        *next = uint16_t(r);
        dad[r] = uint16_t(q);
        same[r] = uint8_t(i);
        return;
      }
      q = *next;
      m = i;
    }
  }
  void delete_node(int p) {
    if (dad[p] == NIL) return;
    int q;
    int moved = NIL;  // a node that left the bottom of the left subtree
    if (rson[p] == NIL) {
      q = lson[p];
    } else if (lson[p] == NIL) {
      q = rson[p];
    } else {
      q = lson[p];
      if (rson[q] != NIL) {
        do {
          q = rson[q];
        } while (rson[q] != NIL);
        rson[dad[q]] = lson[q];
        dad[lson[q]] = dad[q];
        moved = lson[q];
        lson[q] = lson[p];
        dad[lson[p]] = uint16_t(q);
      }
      rson[q] = rson[p];
      dad[rson[p]] = uint16_t(q);
    }
    dad[q] = dad[p];
    if (rson[dad[p]] == p) {
      rson[dad[p]] = uint16_t(q);
    } else {
      lson[dad[p]] = uint16_t(q);
    }
    dad[p] = NIL;
    // Only nodes with a new parent need a new count: the replacement, its children and the subtree
    // it left.
    set_same(q);
    if (q != NIL) {
      set_same(lson[q]);
      set_same(rson[q]);
    }
    set_same(moved);
  }

  // --- Compress ------------------------------------------------------------------------------
  int compress(std::span<const uint8_t> text, std::vector<uint8_t>& result) {
    in = text;
    in_pos = 0;
    out = &result;
    textsize = uint32_t(text.size());
    codesize = 0;
    getbuf = putbuf = 0;
    getlen = putlen = 0;
    for (int i = 0; i < 4; i++) putc(uint8_t(textsize >> (8 * i)));
    if (textsize == 0) return 1;
    start_huff();
    for (int i = N + 1; i <= 8192; i++) rson[i] = NIL;
    for (int i = 0; i < N; i++) dad[i] = NIL;
    int s = 0, r = N - F;
    for (int i = 0; i < 4036; i++) text_buf[i] = ' ';
    int len, c;
    for (len = 0; len < F && (c = getc()) >= 0; len++) text_buf[r + len] = uint8_t(c);
    textsize = uint32_t(len);
    // Enters strings that begin in the blanks, so text can match them. r goes last because each
    // insertion overwrites the match fields.
    for (int i = 1; i <= F; i++) insert_node(r - i);
    insert_node(r);
    do {
      // Near the end the look-ahead has stale bytes past len, and a match must not cover them.
      if (match_length > len) match_length = uint16_t(len);
      if (match_length <= THRESHOLD) {
        match_length = 1;
        encode_char(text_buf[r]);
      } else {
        encode_char(255 - THRESHOLD + match_length);
        encode_position(match_position);
      }
      // Saved because insert_node() below overwrites match_length.
      int last = match_length;
      int i;
      for (i = 0; i < last && (c = getc()) >= 0; i++) {
        // The string at s must leave the tree before its bytes change, since the search relies on
        // stored text.
        delete_node(s);
        text_buf[s] = uint8_t(c);
        // Repeats the ring's first F - 1 bytes after its end, so a string starting at N - 1 can be
        // compared without wrapping.
        if (s < F - 1) text_buf[s + N] = uint8_t(c);
        s = (s + 1) & (N - 1);
        r = (r + 1) & (N - 1);
        insert_node(r);
      }
      textsize += uint32_t(i);
      // Input has run out: the window still moves over the rest of the match while the look-ahead
      // shrinks.
      while (i++ < last) {
        delete_node(s);
        s = (s + 1) & (N - 1);
        r = (r + 1) & (N - 1);
        if (--len) insert_node(r);
      }
    } while (len > 0);
    if (putlen) {
      putc(uint8_t(putbuf >> 8));
      codesize++;
    }
    return 0;
  }

  // --- Expand --------------------------------------------------------------------------------
  void fill_getbuf() {
    // Leaves at least 9 bits, enough for getbits(8). Past the end it supplies zero bytes and
    // counts them.
    while (getlen <= 8) {
      int i = getc();
      if (i < 0) {
        i = 0;
        past_end++;
      }
      getbuf = uint16_t(getbuf | (i << (8 - getlen)));
      getlen = uint8_t(getlen + 8);
    }
  }
  int getbit() {
    fill_getbuf();
    int i = getbuf >> 15;
    getbuf = uint16_t(getbuf << 1);
    getlen--;
    return i;
  }
  unsigned getbits(int n) {
    fill_getbuf();
    unsigned i = getbuf >> (16 - n);
    getbuf = uint16_t(getbuf << n);
    getlen = uint8_t(getlen - n);
    return i;
  }
  int decode_char() {
    unsigned c = son[R];
    while (c < T) {
      c += unsigned(getbit());
      c = son[c];
    }
    c -= T;
    update(int(c));
    if (symbols) symbols->push_back(uint16_t(c));
    return int(c);
  }
  unsigned decode_position() {
    unsigned i = getbits(8);
    unsigned c = unsigned(tables().d_code[i]) << 6;
    // The 8 bits read include 8 - d_len of the six low bits, so d_len - 2 are missing. 0x29 gives
    // value 1 with length 4; two more bits 00 complete 36, and the position is 64 + 36 = 100.
    int j = tables().d_len[i] - 2;
    while (j--) i = (i << 1) + unsigned(getbit());
    return c | (i & 0x3F);
  }
  // 0, or 1 for a refused length or a stream that runs on well past its end. W is the ring:
  // 4096, or 2048 as partners expand; the ring's top, never written before the text reaches it,
  // holds `top` (zeros in the classic expander).
  template <int W = NX>
  int expand(std::span<const uint8_t> stream, std::vector<uint8_t>& result, uint8_t top = 0) {
    static_assert(W == 2048 || W == 4096);
    in = stream;
    in_pos = 0;
    out = &result;
    past_end = 0;
    getbuf = 0;
    getlen = 0;
    if (stream.size() < 4) return 1;
    textsize = 0;
    for (int i = 0; i < 4; i++) textsize |= uint32_t(getc()) << (8 * i);
    if (textsize == 0 || textsize > 80000000) return 1;
    start_huff();
    std::memset(text_buf, top, sizeof text_buf);
    for (int i = 0; i < W - F; i++) text_buf[i] = ' ';
    int r = W - F;
    for (uint32_t count = 0; count < textsize;) {
      // The bit buffer reads ahead, so up to two made-up bytes are tolerated here.
      if (past_end > 2) return 1;
      int c = decode_char();
      if (c < 256) {
        putc(uint8_t(c));
        text_buf[r++] = uint8_t(c);
        r &= W - 1;
        count++;
      } else {
        int i = (r - int(decode_position()) - 1) & (W - 1);
        int j = c - 255 + THRESHOLD;
        // Copies byte by byte because source and target may overlap: position 0 with length 60
        // repeats the last byte 60 times.
        for (int k = 0; k < j && count < textsize; k++) {
          uint8_t b = text_buf[(i + k) & (W - 1)];
          putc(b);
          text_buf[r++] = b;
          r &= W - 1;
          count++;
        }
      }
    }
    return 0;
  }
};

using coder_t = basic_coder_t<2048>;

template <int N = 2048>
int compress(std::span<const uint8_t> text, std::vector<uint8_t>& out,
             int* max_position = nullptr) {
  // A new coder per call starts max_position at -1, which remains when no match is sent.
  auto c = std::make_unique<basic_coder_t<N>>();
  out.clear();
  int r = c->compress(text, out);
  if (max_position) *max_position = c->max_position;
  return r;
}

template <int W = NX>
int expand(std::span<const uint8_t> stream, std::vector<uint8_t>& out, uint8_t top = 0) {
  // coder_t serves either W, as text_buf has room for 4096 bytes whatever N is.
  auto c = std::make_unique<coder_t>();
  out.clear();
  return c->template expand<W>(stream, out, top);
}

// The Huffman symbols of a stream in the order they were sent (literals, then match lengths):
// 0, or 1 as expand() fails.
inline int stream_symbols(std::span<const uint8_t> stream, std::vector<uint16_t>& symbols) {
  auto c = std::make_unique<coder_t>();
  std::vector<uint8_t> text;
  symbols.clear();
  // Positions are not noted, and after a failure symbols keeps what was read before it.
  c->symbols = &symbols;
  return c->template expand<4096>(stream, text);
}

}  // namespace velmora::lzh_plain
