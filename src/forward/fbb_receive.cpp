// Receiving one mail of an FBB batch: plain up to Ctrl-Z, or compressed blocks written to a
// fragment file as they arrive, so that a broken transfer can be resumed later.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "forward/fbb_transfer.h"
#include "forward/lzh_codec.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"
#include "util/crc.h"
#include "util/time.h"

namespace velmora {
namespace {

constexpr int kSoh = 0x01, kStx = 0x02, kEot = 0x04, kCtrlZ = 0x1A;
constexpr const char* kTooLarge = "*** mail larger than proposed";

uint32_t le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The largest text we take for a proposal: its size and what the sender's routing and header
// lines may add, never beyond the station's limit.
uint32_t text_limit(const fbb_transfer_ctx_t& ctx, const fbb_proposal_t& p) {
  uint64_t l = uint64_t{p.size} + kFbbSizeSlack;
  return static_cast<uint32_t>(std::min<uint64_t>(l, ctx.max_text));
}

bool rx_plain(fbb_link_t& link, const fbb_transfer_ctx_t& ctx, const fbb_rx_slot_t& slot,
              fbb_mail_text_t& out, std::string& error) {
  error.clear();
  link.trace('-', "---- [mail title]");
  std::string title;
  if (!link.get_line(title, 80)) return false;
  link.trace('-', "---- [text file]");
  uint32_t limit = text_limit(ctx, slot.proposal);
  std::string text;
  int last = 0;
  for (;;) {
    int c = link.get_byte();
    if (c < 0) return false;
    if (c == kCtrlZ) break;
    if (c == '\n' && last == '\r') {
      last = c;
      continue;
    }
    last = c;
    if (c == '\r' || c == '\n') {
      text += "\r\n";
    } else {
      text += static_cast<char>(c);
    }
    if (text.size() > limit) {
      error = kTooLarge;
      return false;
    }
  }
  if (!text.empty() && text.back() != '\n') text += "\r\n";
  out.title = std::move(title);
  out.text = std::move(text);
  return true;
}

// The header block: title and offset.
bool rx_header(fbb_link_t& link, crcthp_t& crcthp, std::string& title, uint32_t& offset,
               std::string& error) {
  int c = link.get_byte();
  if (c < 0) return error.clear(), false;
  if (c != kSoh) return error = "*** not recvd start block-id", false;
  int len = link.get_byte();
  uint8_t b[256];
  if (len < 0 || !link.get_bytes(b, static_cast<size_t>(len))) return error.clear(), false;
  crcthp.addbuf(b, static_cast<size_t>(len));
  size_t i = 0;
  while (i < static_cast<size_t>(len) && b[i] != 0) ++i;
  title.assign(reinterpret_cast<const char*>(b), std::min(i, kFbbTitle));
  std::string off;
  for (++i; i < static_cast<size_t>(len) && b[i] != 0; ++i) off += static_cast<char>(b[i]);
  if (off.size() > 10) return error = "*** offset too long", false;
  uint64_t v = 0;
  bool digits = false;
  for (char d : off) {
    if (d == ' ' && !digits) continue;
    if (d < '0' || d > '9') return error = "*** Mail header invalid", false;
    v = v * 10 + static_cast<unsigned>(d - '0');
    digits = true;
  }
  if (v > UINT32_MAX) return error = "*** Mail header invalid", false;
  offset = static_cast<uint32_t>(v);
  return true;
}

// A fragment being written, closed on every path; deleted unless kept.
class fragment_t {
 public:
  explicit fragment_t(std::string name) : name_(std::move(name)) {}
  ~fragment_t() {
    f_.close();
    if (!keep_) (void)platform::remove_file(name_.c_str());
  }
  // A new fragment for `bid`: created or emptied, with its header.
  bool create(const std::string& bid) {
    f_.reset(s_fopen(name_.c_str(), "lw+b"));
    if (!f_) return fail("fopen");
    fbb_fragment_bytes_t h;
    fbb_fragment_encode({bid}, h);
    return std::fwrite(h.data(), 1, h.size(), f_.get()) == h.size() || fail("write");
  }
  // An existing fragment, opened for update without truncating it: its first `offset - 2`
  // compressed bytes are read into `crc` and `head`, then it is cut behind them.
  bool resume(uint32_t offset, crcfbb_t& crc, uint8_t head[4]) {
    f_.reset(s_fopen(name_.c_str(), "lr+b"));
    if (!f_) return fail("fopen");
    long keep = kFbbFragmentBase + static_cast<long>(offset);
    std::vector<uint8_t> stored(offset - 2);
    if (std::fseek(f_.get(), kFbbFragmentData, SEEK_SET) != 0 ||
        std::fread(stored.data(), 1, stored.size(), f_.get()) != stored.size()) {
      trace(2, "fbb:rx_mails", "fragment corrupted %s", name_.c_str());
      return false;
    }
    crc.addbuf(stored.data(), stored.size());
    std::copy_n(stored.data(), 4, head);
    if (std::fflush(f_.get()) != 0 || platform::resize_file(name_.c_str(), keep) != 0 ||
        std::fseek(f_.get(), keep, SEEK_SET) != 0) {
      return fail("truncate");
    }
    return true;
  }
  bool write(const uint8_t* p, size_t n) {
    return std::fwrite(p, 1, n, f_.get()) == n || fail("write");
  }
  bool close() { return f_.close() == 0 || fail("close"); }
  void keep(bool k) { keep_ = k; }
  const std::string& name() const { return name_; }

 private:
  bool fail(const char* what) {
    int e = platform::last_errno();
    trace(2, "fbb:rx_mails", "%s %s errno=%d %s", what, name_.c_str(), e, platform::error_text(e));
    return false;
  }
  std::string name_;
  guarded_file f_;
  bool keep_ = false;
};

struct rx_state_t {
  uint8_t sum = 0;
  crcthp_t crcthp;
  crcfbb_t crcfbb;
  uint8_t prefix[6] = {};
  size_t prefix_len = 0;  // bytes of the prefix still to come
  size_t prefix_got = 0;
  uint64_t written = 0;
};

// Data blocks up to the end block; the first bytes are the prefix (file CRC, and on a resume
// the length), the rest goes to the fragment.
bool rx_blocks(fbb_link_t& link, const fbb_transfer_ctx_t& ctx, fragment_t& frag, rx_state_t& s,
               uint64_t limit, std::string& error) {
  uint8_t b[kFbbBlock + 2];
  for (;;) {
    int c = link.get_byte();
    if (c < 0) return error.clear(), false;
    if (c == kEot) return true;
    if (c != kStx) return error = "*** rcvd invalid block-id", false;
    int len = link.get_byte();
    if (len < 0) return error.clear(), false;
    size_t n = len == 0 ? kFbbBlock : static_cast<size_t>(len);
    size_t extra = ctx.block_crc() ? 2 : 0;
    if (!link.get_bytes(b, n + extra)) return error.clear(), false;
    if (extra && crcfbb_update(0, b, n) != (b[n] | (b[n + 1] << 8))) {
      return error = "*** block CRCfbb error", false;
    }
    for (size_t i = 0; i < n; ++i) s.sum = static_cast<uint8_t>(s.sum + b[i]);
    s.crcthp.addbuf(b, n);
    size_t skip = std::min(n, s.prefix_len - s.prefix_got);
    std::copy_n(b, skip, s.prefix + s.prefix_got);
    s.prefix_got += skip;
    s.crcfbb.addbuf(b + skip, n - skip);
    s.written += n - skip;
    if (s.written > limit) return error = kTooLarge, false;
    if (!frag.write(b + skip, n - skip)) return error = "*** fragment write error", false;
    waitfor(kEventSlice);
  }
}

// Reads back and expands the fragment; refuses a text longer than `limit`.
bool expand_fragment(const fragment_t& frag, uint32_t limit, std::string& text,
                     std::string& error) {
  std::vector<uint8_t> packed;
  {
    guarded_file f(frag.name().c_str(), "lrb");
    int64_t size = platform::file_size(frag.name().c_str());
    if (!f || size < kFbbFragmentData + 4) return error = "*** fragment read error", false;
    packed.resize(static_cast<size_t>(size - kFbbFragmentData));
    if (std::fseek(f.get(), kFbbFragmentData, SEEK_SET) != 0 ||
        std::fread(packed.data(), 1, packed.size(), f.get()) != packed.size()) {
      return error = "*** fragment read error", false;
    }
  }
  if (le32(packed.data()) > limit) {
    trace(1, "fbb:rx_mails", "text %u > %u bytes", le32(packed.data()), limit);
    return error = kTooLarge, false;
  }
  std::vector<uint8_t> out;
  lzh_result r = lzh_expand_buffer(packed, out);
  if (r != lzh_result::ok) {
    trace(2, "fbb:rx_mails", "huff.decode error %s: %s", frag.name().c_str(), lzh_result_text(r));
    return error = "*** decompression error", false;
  }
  text.assign(out.begin(), out.end());
  return true;
}

bool rx_compressed(fbb_link_t& link, const fbb_transfer_ctx_t& ctx, const fbb_rx_slot_t& slot,
                   fbb_mail_text_t& out, std::string& error) {
  const fbb_features_t& f = ctx.features;
  rx_state_t s;
  std::string title;
  uint32_t offset = 0;
  link.trace('-', "---- [mail header]");
  if (!rx_header(link, s.crcthp, title, offset, error)) return false;
  // The offset the sender actually used decides, not the one we asked for.
  if (offset != 0 &&
      (!f.b1 || slot.resume.number == 0 || offset < 6 || offset > slot.resume.offset)) {
    error = "*** Offset > filesize";
    return false;
  }
  if (offset != 0) link.trace('-', "---- Offset: " + std::to_string(offset));
  if (f.b1 && f.d) s.crcfbb.addbuf(title.data(), title.size());
  int number = slot.resume.number != 0 ? slot.resume.number : fbb_free_fragment(ctx.partner);
  if (number == 0) {
    trace(2, "fbb:rx_mails", "no fn");
    return error.clear(), false;
  }
  link.trace('-', "---- [mail body]");
  fragment_t frag(fbb_fragment_name(ctx.partner, number));
  uint8_t stored_len[4] = {};
  if (offset == 0 ? !frag.create(slot.proposal.bid) : !frag.resume(offset, s.crcfbb, stored_len)) {
    return error.clear(), false;
  }
  // From here a transfer broken by the link (a kill of the task included) leaves the
  // fragment for the next proposal; each failure of the whole file deletes it below.
  frag.keep(f.b1);
  s.prefix_len = f.b1 ? (offset != 0 ? 6 : 2) : 0;
  uint32_t limit = text_limit(ctx, slot.proposal);
  uint64_t packed_limit = uint64_t{limit} + limit / 4 + 1024;
  bool ok = rx_blocks(link, ctx, frag, s, packed_limit, error);
  bool closed = frag.close();
  if (!ok || !closed) {
    // One refused for its size is not worth resuming.
    if (error == kTooLarge) frag.keep(false);
    link.trace('-', "---- [yapp error]");
    return false;
  }
  link.trace('-', "---- [end of mail]");
  uint8_t end[2];
  bool sum_end = !f.d || f.b1;
  if (!link.get_bytes(end, sum_end ? 1 : 2)) return error.clear(), false;
  frag.keep(false);
  if (sum_end && static_cast<uint8_t>(s.sum + end[0]) != 0) {
    return error = "*** file checksum error", false;
  }
  if (!sum_end && (end[0] | (end[1] << 8)) != s.crcthp.value) {
    return error = "*** file CRCthp error", false;
  }
  if (f.b1) {
    uint16_t rx = static_cast<uint16_t>(s.prefix[0] | (s.prefix[1] << 8));
    bool same = offset == 0 || std::equal(stored_len, stored_len + 4, s.prefix + 2);
    if (s.prefix_got < s.prefix_len || s.crcfbb.value != rx || !same) {
      trace(1, "fbb:rx_mails", "fcrc 0x%04X != rx 0x%04X", s.crcfbb.value, rx);
      return error = "*** CRCfbb of file invalid", false;
    }
  }
  if (!expand_fragment(frag, limit, out.text, error)) return false;
  out.title = std::move(title);
  return true;
}

}  // namespace

bool fbb_rx_onemail(fbb_link_t& link, const fbb_transfer_ctx_t& ctx, const fbb_rx_slot_t& slot,
                    fbb_mail_text_t& out, std::string& error) {
  lastfunc("fbb:rx_mails");
  if (!ctx.features.compressed) return rx_plain(link, ctx, slot, out, error);
  return rx_compressed(link, ctx, slot, out, error);
}

}  // namespace velmora
