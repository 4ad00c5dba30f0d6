// One mail of an FBB batch on the wire: as title line and text ended by Ctrl-Z for a partner
// without B, else compressed as a block stream:
//   header  0x01 len title 0x00 offset-text 0x00    offset "%6lu", len = both texts + 2
//   data    0x02 len bytes [CRCfbb of the block]    len 0 means 256; the block CRC with B1+D1
//   end     0x04 checksum                            negated byte sum, or CRCthp (D without B1)
// With B1 the data begin with the CRCfbb of the compressed file (2 bytes, low first); a resumed
// transfer (offset > 0) follows it with the file's 4 length bytes and goes on at offset - 2.
#pragma once

#include <cstdint>
#include <string>

#include "forward/fbb_fragment.h"
#include "forward/fbb_link.h"
#include "forward/fbb_proposal.h"

namespace velmora {

constexpr size_t kFbbBlock = 256;         // data bytes per block, at most
constexpr uint32_t kFbbSizeSlack = 2048;  // routing and header lines the sender may add
constexpr size_t kFbbTitle = 79;          // longest title kept

// What a transfer in one direction needs to know beside the link.
struct fbb_transfer_ctx_t {
  fbb_features_t features;
  std::string partner;           // call of the partner, names its fragments
  uint32_t max_text = 80000000;  // the station's largest mail
  bool block_crc() const { return features.b1 && features.d1; }
};

// A mail as it travels: its title and its text with CR LF line ends.
struct fbb_mail_text_t {
  std::string title;
  std::string text;
};

// Sends one accepted mail, from transfer offset `offset` (compressed, B1 only). The text is
// compressed before anything is sent, so a compression failure sends nothing. False with the
// reason in `error` (a line for the partner, or empty when the link went down).
[[nodiscard]] bool fbb_tx_onemail(fbb_link_t& link, const fbb_transfer_ctx_t& ctx,
                                  const fbb_mail_text_t& mail, uint32_t offset,
                                  std::string& error);  // may wait

// What the receiving side offered for one accepted proposal.
struct fbb_rx_slot_t {
  fbb_proposal_t proposal;
  fbb_resume_t resume;  // the fragment and offset we asked for, offset 0 for none
};

// Receives one mail of the batch into `out`. False with the line to send the partner in
// `error` (empty when the link went down). With B1 a transfer broken during the data blocks
// leaves its fragment for a later resumption; every other failure deletes it.
[[nodiscard]] bool fbb_rx_onemail(fbb_link_t& link, const fbb_transfer_ctx_t& ctx,
                                  const fbb_rx_slot_t& slot, fbb_mail_text_t& out,
                                  std::string& error);  // may wait

}  // namespace velmora
