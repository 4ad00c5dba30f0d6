// Corpora of the LZH benchmark, made by fixed-seed generators so that every run and every machine
// codes the same bytes: mail-like text, English prose, a program-like binary, and bulletins as
// forwarding sends them (each one a transfer of its own).
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace lzh_corpus {

using bytes_t = std::vector<uint8_t>;

// 1,048,576 bytes. The single-block generators append whole units until they reach this and then
// cut to it exactly; the bulletins keep their own lengths.
constexpr size_t kSize = 1 << 20;

// Mail-like text: words of a small vocabulary in lines of 40-78 characters with CR LF, routing
// lines now and then.
inline bytes_t make_text() {
  static const char* kWords[] = {
      "the",     "a",        "to",      "of",       "and",     "in",       "is",       "for",
      "on",      "with",     "at",      "by",       "from",    "this",     "that",     "it",
      "antenna", "station",  "mailbox", "packet",   "radio",   "link",     "node",     "digipeater",
      "forward", "bulletin", "board",   "user",     "sysop",   "message",  "reply",    "weather",
      "battery", "solar",    "power",   "tower",    "cable",   "repeater", "beacon",   "signal",
      "meeting", "club",     "members", "software", "update",  "network",  "route",    "modem",
      "1200",    "9600",     "baud",    "thanks",   "regards", "please",   "question", "answer",
      "works",   "fine",     "north",   "south",    "region",  "county",   "village",  "test"};
  // The seed fixes the number sequence, and every choice below draws from it in turn. One draw
  // more or less changes all the text that follows, and with it the compressed sizes.
  std::mt19937 rng(1);
  bytes_t out;
  while (out.size() < kSize) {
    // About one turn in 12 writes a routing line instead of words. Its fields have fixed widths,
    // so it is always 46 characters long and fits the buffer.
    if (rng() % 12 == 0) {
      char line[96];
      int n = std::snprintf(line, sizeof line, "R:%06u/%04uz @:DB0%c%c%c.#NRW.DEU.EU $:%u\r\n",
                            241100 + unsigned(rng() % 30), unsigned(rng() % 2400),
                            'A' + int(rng() % 26), 'A' + int(rng() % 26), 'A' + int(rng() % 26),
                            unsigned(rng() % 900000 + 100000));
      // n does not count the terminating zero, so that stays out of the corpus.
      out.insert(out.end(), line, line + n);
      continue;
    }
    // want is 40 to 77 and is a lower bound, because the last word may run past it. len counts a
    // space for the first word too, one more than is written: at want 40 and len 39, a four-letter
    // word ends the line with len 44 and 43 characters.
    size_t len = 0, want = 40 + rng() % 38;
    while (len < want) {
      std::string w = kWords[rng() % std::size(kWords)];
      if (rng() % 10 == 0) w[0] = char(std::toupper(w[0]));
      if (len) out.push_back(' ');
      out.insert(out.end(), w.begin(), w.end());
      len += w.size() + 1;
    }
    out.push_back('\r');
    out.push_back('\n');
  }
  // The last line usually overshoots the size, so the text may stop in the middle of a word.
  out.resize(kSize);
  return out;
}

// English prose: words drawn by rank (the frequent ones far more often, as in real text) into
// sentences with commas and stops, paragraphs wrapped at 72 columns.
class prose_t {
 public:
  // Splits the word list and gives the word at position r the weight 1/(r+2), so the order of the
  // list sets how often a word is drawn. The string pieces are joined by the compiler, so each
  // piece but the last must end in a space or two words would fuse.
  explicit prose_t(uint32_t seed) : rng_(seed) {
    static const char* kWords =
        "the of and to a in is it you that he was for on are with as I his they be at one have "
        "this from or had by not word but what some we can out other were all there when up use "
        "your how said an each she which do their time if will way about many then them write "
        "would like so these her long make thing see him two has look more day could go come did "
        "number sound no most people my over know water than call first who may down side been "
        "now find any new work part take get place made live where after back little only round "
        "man year came show every good me give our under name very through just form sentence "
        "great think say help low line differ turn cause much mean before move right boy old too "
        "same tell does set three want air well also play small end put home read hand port large "
        "spell add even land here must big high such follow act why ask men change went light "
        "kind off need house picture try us again animal point mother world near build self earth "
        "father head stand own page should country found answer school grow study still learn "
        "plant cover food sun four between state keep eye never last let thought city tree cross "
        "farm hard start might story saw far sea draw left late run while press close night real "
        "life few north open seem together next white children begin got walk example ease paper "
        "group always music those both mark often letter until mile river car feet care second "
        "book carry took science eat room friend began idea fish mountain stop once base hear "
        "horse cut sure watch color face wood main enough plain girl usual young ready above ever "
        "red list though feel talk bird soon body dog family direct pose leave song measure door "
        "product black short numeral class wind question happen complete ship area half rock "
        "order fire south problem piece told knew pass since top whole king space heard best hour "
        "better true during hundred five remember step early hold west ground interest reach fast "
        "verb sing listen six table travel less morning ten simple several vowel toward war lay "
        "against pattern slow center love person money serve appear road map rain rule govern "
        "pull cold notice voice unit power town fine certain fly fall lead cry dark machine note "
        "wait plan figure star box noun field rest correct able pound done beauty drive stood "
        "contain front teach week final gave green quick develop ocean warm free minute strong "
        "special mind behind clear tail produce fact street inch multiply nothing course stay "
        "wheel full force blue object decide surface deep moon island foot system busy test "
        "record boat common gold possible plane stead dry wonder laugh thousand ago ran check game "
        "shape equate miss brought heat snow tire bring yes distant fill east paint language among";
    std::string w;
    // The end of the string is handled like a space before the loop stops; otherwise the last word
    // would be lost.
    for (const char* p = kWords;; ++p) {
      if (*p == ' ' || *p == 0) {
        if (!w.empty()) words_.push_back(w);
        w.clear();
        if (*p == 0) break;
      } else {
        w += *p;
      }
    }
    double total = 0;
    for (size_t r = 0; r < words_.size(); ++r) {
      // Running sums, not single weights: the list starts with 0.5, 0.833, 1.083. The search in
      // word() relies on them rising.
      total += 1.0 / (double(r) + 2.0);
      cumulative_.push_back(total);
    }
  }

  // One paragraph of 2 to 7 sentences, lines ending in CR LF.
  void paragraph(bytes_t& out) {
    std::string text;
    // The number of sentences is drawn once, before the first sentence takes its own numbers from
    // the same generator.
    for (unsigned s = 0, n = 2 + rng_() % 6; s < n; ++s) {
      if (s) text += ' ';
      sentence(text);
    }
    wrap(text, out);
  }

 private:
  // Draws a point below the total weight and finds the first running sum that reaches it. A point
  // of 0.6 lies above 0.5 and below 0.833, so it gives the second word, "of". The reference stays
  // valid because words_ does not change after construction.
  const std::string& word() {
    std::uniform_real_distribution<double> d(0, cumulative_.back());
    double x = d(rng_);
    size_t lo = 0, hi = cumulative_.size() - 1;
    // The wanted index always lies between lo and hi. The last sum is the upper limit of the draw,
    // so a match exists and the loop needs no case for finding nothing.
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (cumulative_[mid] < x) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return words_[lo];
  }
  void sentence(std::string& text) {
    // text may already hold earlier sentences, so the place of the capital letter is remembered
    // here.
    size_t start = text.size();
    // 5 to 22 words, with a comma before about one word in nine after the first.
    for (unsigned i = 0, n = 5 + rng_() % 18; i < n; ++i) {
      if (i) text += rng_() % 9 == 0 ? ", " : " ";
      text += word();
    }
    text[start] = char(std::toupper(text[start]));
    // Repeating the full stop weights the draw: six in eight sentences end in a stop, one in eight
    // each in a question or exclamation mark. The modulus below must match the table's length.
    static const char kStops[] = {'.', '.', '.', '.', '.', '.', '?', '!'};
    text += kStops[rng_() % 8];
  }
  // Fills each line greedily with whole words. The text must have single spaces between words, as
  // paragraph() builds it.
  static void wrap(const std::string& text, bytes_t& out) {
    size_t col = 0, i = 0;
    while (i < text.size()) {
      size_t j = text.find(' ', i);
      if (j == std::string::npos) j = text.size();
      // The 1 is the space before the word. At column 66 a five-letter word reaches exactly 72 and
      // stays; a six-letter one goes to the next line. An empty line takes any word, whatever its
      // length.
      if (col && col + 1 + (j - i) > 72) {
        out.push_back('\r');
        out.push_back('\n');
        col = 0;
      } else if (col) {
        out.push_back(' ');
        ++col;
      }
      out.insert(out.end(), text.begin() + long(i), text.begin() + long(j));
      col += j - i;
      i = j + 1;
    }
    // The first CR LF ends the last line, the second leaves an empty line between paragraphs.
    out.insert(out.end(), {'\r', '\n', '\r', '\n'});
  }

  // Sentence counts, words and punctuation share this generator, so successive paragraphs continue
  // one sequence and differ from each other.
  std::mt19937 rng_;
  std::vector<std::string> words_;
  // Parallel to words_: entry r is the sum of the weights of words 0 to r.
  std::vector<double> cumulative_;
};

inline bytes_t make_english() {
  prose_t prose(3);
  bytes_t out;
  while (out.size() < kSize) prose.paragraph(out);
  out.resize(kSize);
  return out;
}

// Binary as programs and data files look: records of small numbers, string tables, repeated
// instruction patterns, and noise.
inline bytes_t make_binary() {
  std::mt19937 rng(2);
  bytes_t out;
  while (out.size() < kSize) {
    // The four kinds are equally likely per block, not per byte, as their blocks differ in length:
    // records take 120 to 1,194 bytes, noise 100 to 1,999.
    switch (rng() % 4) {
      case 0:
        for (unsigned i = 0, n = 20 + rng() % 180; i < n; ++i) {
          // Six bytes per record, low byte first: a = 299 is stored as 2B 01. b stays below 2^20,
          // so its top byte is always zero, which gives the coder a regular pattern to find.
          uint32_t a = rng() % 300, b = rng() % (1u << 20);
          for (int k = 0; k < 2; ++k) out.push_back(uint8_t(a >> (8 * k)));
          for (int k = 0; k < 4; ++k) out.push_back(uint8_t(b >> (8 * k)));
        }
        break;
      case 1:
        for (unsigned i = 0, n = 5 + rng() % 35; i < n; ++i) {
          static const char* kNames[] = {"init", "read",  "write", "link", "node", "route",
                                         "mail", "board", "user",  "crc",  "send", "recv"};
          // Two names joined and ended by a zero byte, such as "read_crc". With 12 names there are
          // only 144 different strings, so they recur often.
          std::string s = std::string(kNames[rng() % 12]) + "_" + kNames[rng() % 12];
          out.insert(out.end(), s.begin(), s.end());
          out.push_back(0);
        }
        break;
      case 2: {
        static const bytes_t kOps[] = {
            {0x55, 0x48, 0x89, 0xE5}, {0x48, 0x83, 0xEC}, {0xE8}, {0x8B, 0x45}, {0xC3}, {0x90}};
        for (unsigned i = 0, n = 50 + rng() % 350; i < n; ++i) {
          const bytes_t& op = kOps[rng() % 6];
          out.insert(out.end(), op.begin(), op.end());
          // A random byte after each pattern breaks up the repeats, so long matches are rare.
          out.push_back(uint8_t(rng()));
        }
        break;
      }
      default:
        // Random bytes hold next to nothing to match, so these stretches show how the coder copes
        // with data that does not shrink.
        for (unsigned i = 0, n = 100 + rng() % 1900; i < n; ++i) out.push_back(uint8_t(rng()));
    }
  }
  out.resize(kSize);
  return out;
}

// Bulletins as a mailbox forwards them, one compressed transfer each: the routing lines of the
// boxes it passed, a few header lines, prose of a few hundred bytes to several kilobytes, and a
// signature.
inline std::vector<bytes_t> make_bulletins(size_t count) {
  static const char* kBoxes[] = {"DB0FHN.#BAY.DEU.EU", "PI8ZAA.#ZH.NLD.EU",  "F6KFG.#75.FRA.EU",
                                 "GB7CIP.#32.GBR.EU",  "OE1XAB.#W.AUT.EU",   "SP9KAT.#SL.POL.EU",
                                 "ON0AR.#ANT.BEL.EU",  "HB9W.#ZH.CHE.EU",    "DB0GV.#HES.DEU.EU",
                                 "I0ABC.#LAZ.ITA.EU",  "EA4XYZ.#MAD.ESP.EU", "OZ5BBS.#SJ.DNK.EU"};
  static const char* kBoards[] = {"ALL", "AMSAT", "DX", "KEPS", "PACKET", "WX", "SALE", "TEST"};
  std::mt19937 rng(4);
  // The prose has its own generator and is built once for all bulletins, so their texts differ.
  // Bulletins are made strictly in turn, so a larger count leaves the earlier ones unchanged.
  prose_t prose(5);
  std::vector<bytes_t> v;
  for (size_t b = 0; b < count; ++b) {
    bytes_t out;
    char line[160];
    // One date and one full hour serve all routing lines of a bulletin.
    unsigned date = 241101 + unsigned(rng() % 28), hhmm = unsigned(rng() % 24) * 100;
    for (unsigned h = 0, hops = 2 + rng() % 9; h < hops; ++h) {
      const char* box = kBoxes[rng() % std::size(kBoxes)];
      // The minutes advance by 7 per line and wrap at 60, so the time stays valid: the tenth line
      // gets 63 % 60 = 3. The precision cuts the box name at its first dot, so
      // "DB0FHN.#BAY.DEU.EU" adds just "DB0FHN" after the number; every entry in kBoxes needs a
      // dot for this.
      int n = std::snprintf(line, sizeof line, "R:%06u/%04uz @:%s $:%u%.*s\r\n", date,
                            hhmm + h * 7 % 60, box, unsigned(rng() % 90000 + 10000),
                            int(std::string(box).find('.')), box);
      out.insert(out.end(), line, line + n);
    }
    // Drawn once, because the To and Subject lines must name the same board.
    const char* board = kBoards[rng() % std::size(kBoards)];
    int n = std::snprintf(line, sizeof line,
                          "\r\nFrom: N%uABC @ %s\r\nTo  : %s @ WW\r\nSubject: %s news %u\r\n\r\n",
                          unsigned(rng() % 10), kBoxes[rng() % std::size(kBoxes)], board, board,
                          unsigned(rng() % 100));
    out.insert(out.end(), line, line + n);
    // Most bulletins are short; a few run to many kilobytes.
    for (unsigned p = 0, paras = 1 + rng() % 4 + (rng() % 5 == 0 ? rng() % 20 : 0); p < paras;
         ++p) {
      // One to four paragraphs, and in about one bulletin of five up to 19 more, so at most 23.
      prose.paragraph(out);
    }
    n = std::snprintf(line, sizeof line, "73 de N%uABC\r\n", unsigned(rng() % 10));
    out.insert(out.end(), line, line + n);
    // Not cut to a size, so each bulletin ends with its full signature line.
    v.push_back(std::move(out));
  }
  return v;
}

}  // namespace lzh_corpus
