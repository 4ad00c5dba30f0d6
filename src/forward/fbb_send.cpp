// Sending one mail of an FBB batch: plain (title, text, Ctrl-Z) or compressed in blocks.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "forward/fbb_transfer.h"
#include "forward/lzh_codec.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "util/crc.h"

namespace velmora {
namespace {

// Sends a mail as one plain write or as a compressed transfer of header, data and end blocks. For
// the latter, fbb_tx_onemail first packs the whole text, computes the file CRC and settles the
// offset, then passes the pieces to one block_writer_t. That writer gathers the checksums that its
// end block carries, so each mail needs a fresh one, with header first and end last. False with an
// empty error means the link failed; otherwise error says why.
constexpr uint8_t kSoh = 0x01, kStx = 0x02, kEot = 0x04, kCtrlZ = 0x1A;

// The checksums of the mail in transfer (the byte sum and CRCthp of everything sent).
struct block_writer_t {
  block_writer_t(fbb_link_t& l, const fbb_transfer_ctx_t& c) : link(l), ctx(c) {}
  fbb_link_t& link;
  const fbb_transfer_ctx_t& ctx;
  uint8_t sum = 0;
  crcthp_t crcthp;

  bool header(const std::string& title, uint32_t offset) {
    char off[16];
    int n = std::snprintf(off, sizeof off, "%6lu", static_cast<unsigned long>(offset));
    // The length covers the title, the offset text and two NULs, but not the two bytes in front: a
    // title of 11 characters with offset 897, padded to six, gives 11 + 6 + 2 = 19.
    std::vector<uint8_t> b{kSoh, static_cast<uint8_t>(title.size() + static_cast<size_t>(n) + 2)};
    b.insert(b.end(), title.begin(), title.end());
    b.push_back(0);
    b.insert(b.end(), off, off + n);
    b.push_back(0);
    // The header counts in the CRCthp but not in sum, and rx_header does the same.
    crcthp.addbuf(b.data() + 2, b.size() - 2);
    link.trace('-', "---- [mail header]");
    return link.put(b.data(), b.size());
  }

  bool data(const uint8_t* p, size_t n) {
    if (n == 0) {
      trace(2, "fbb:tx_yapp_block", "Try to send 0-byte YAPP block");
      return true;
    }
    uint8_t b[kFbbBlock + 4];
    b[0] = kStx;
    // One byte holds the length, so 256 goes out as 0, which the receiver takes for a full block.
    b[1] = static_cast<uint8_t>(n & 0xFF);
    std::copy_n(p, n, b + 2);
    for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + p[i]);
    crcthp.addbuf(p, n);
    size_t len = n + 2;
    if (ctx.block_crc()) {
      uint16_t c = crcfbb_update(0, p, n);
      b[len++] = static_cast<uint8_t>(c & 0xFF);
      b[len++] = static_cast<uint8_t>(c >> 8);
    }
    bool ok = link.put(b, len);
    waitfor(kEventSlice);
    return ok;
  }

  bool end() {
    link.trace('-', "---- [end of mail]");
    uint8_t b[3] = {kEot, 0, 0};
    size_t len = 2;
    // This choice must match sum_end in the receiver, which decides from it whether to read one
    // byte or two.
    if (!ctx.features.d || ctx.features.b1) {
      b[1] = static_cast<uint8_t>(-sum);
    } else {
      b[1] = static_cast<uint8_t>(crcthp.value & 0xFF);
      b[2] = static_cast<uint8_t>(crcthp.value >> 8);
      len = 3;
    }
    return link.put(b, len);
  }
};

// Title line, the text with CR line ends, Ctrl-Z.
bool tx_plain(fbb_link_t& link, const fbb_mail_text_t& mail, std::string& error) {
  link.trace('-', "---- [mail title]");
  std::string out = mail.title + "\r";
  for (size_t i = 0; i < mail.text.size(); ++i) {
    char c = mail.text[i];
    // The CR of a CR LF is skipped and the LF becomes the CR, so each pair leaves a single line
    // end.
    if (c == '\r' && i + 1 < mail.text.size() && mail.text[i + 1] == '\n') continue;
    out += c == '\n' ? '\r' : c;
  }
  if (!out.empty() && out.back() != '\r') out += '\r';
  out += static_cast<char>(kCtrlZ);
  out += '\r';
  link.trace('-', "---- [text file]");
  if (link.put(reinterpret_cast<const uint8_t*>(out.data()), out.size())) return true;
  error.clear();
  return false;
}

}  // namespace

bool fbb_tx_onemail(fbb_link_t& link, const fbb_transfer_ctx_t& ctx, const fbb_mail_text_t& mail,
                    uint32_t offset, std::string& error) {
  lastfunc("fbb:tx_onemail");
  if (!ctx.features.compressed) return tx_plain(link, mail, error);
  std::vector<uint8_t> packed;
  const auto* text = reinterpret_cast<const uint8_t*>(mail.text.data());
  lzh_result r = lzh_compress_buffer({text, mail.text.size()}, packed);
  if (r != lzh_result::ok) {
    // Nothing has gone out yet: the partner never sees a short file.
    trace(2, "fbb:tx_onemail", "compress: %s", lzh_result_text(r));
    error = "*** internal error sending mail";
    return false;
  }
  // The title is cut before it enters the CRC, since the receiver can only add the title it got in
  // the header.
  std::string title = mail.title.substr(0, kFbbTitle);
  crcfbb_t fcrc;
  if (ctx.features.d) fcrc.addbuf(title.data(), title.size());
  // The CRC covers the whole packed file even on a resume; the receiver adds the bytes it kept
  // before the new ones.
  fcrc.addbuf(packed.data(), packed.size());
  // A resume only with B1 and only inside the file; otherwise the whole file goes again, and
  // the header's offset 0 tells the receiver so.
  if (!ctx.features.b1 || offset < 6 || offset > packed.size() + 2) offset = 0;

  block_writer_t w(link, ctx);
  if (!w.header(title, offset)) return error.clear(), false;
  std::vector<uint8_t> prefix;
  if (ctx.features.b1) {
    prefix = {static_cast<uint8_t>(fcrc.value & 0xFF), static_cast<uint8_t>(fcrc.value >> 8)};
    // The length at the start of the packed data is repeated so that the receiver can compare it
    // with its fragment. The offset test above guarantees that these 4 bytes exist.
    if (offset != 0) prefix.insert(prefix.end(), packed.begin(), packed.begin() + 4);
  }
  link.trace('-', "---- [mail body]");
  // Offsets count the 2 CRC bytes in front of the packed data, so offset 897 continues at packed
  // byte 895.
  size_t pos = offset != 0 ? offset - 2 : 0;
  uint8_t block[kFbbBlock];
  // The prefix shares the first block with the data. It is tested as well because a resume at the
  // very end has no data left but must still send it.
  while (pos < packed.size() || !prefix.empty()) {
    size_t n = prefix.size();
    std::copy(prefix.begin(), prefix.end(), block);
    prefix.clear();
    size_t take = std::min(kFbbBlock - n, packed.size() - pos);
    std::copy_n(packed.data() + pos, take, block + n);
    pos += take;
    if (!w.data(block, n + take)) return error.clear(), false;
  }
  if (!w.end()) return error.clear(), false;
  return true;
}

}  // namespace velmora
