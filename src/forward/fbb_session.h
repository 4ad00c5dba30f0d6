// The FBB batch session after the SID exchange: both sides take turns proposing up to five
// mails (closed by "F>" and a checksum), answering with "FS", and sending the accepted mails;
// "FF" passes a turn with nothing to offer, "FQ" ends the session.
//
// The protocol meets the mailbox through fbb_mailbox_t: which mails to offer (locked while
// they are in a block), their texts, what became of them, the verdict on the partner's
// proposals and the storing of what arrives. Tests give it an in-memory mailbox.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "forward/fbb_link.h"
#include "forward/fbb_proposal.h"
#include "forward/fbb_transfer.h"

namespace velmora {

// One mail of our own block. `entry` is the mailbox's handle (a queue entry), opaque here.
struct fbb_offer_t {
  fbb_proposal_t proposal;
  std::string entry;
};

enum class fbb_load_result { ok, busy, gone };

class fbb_mailbox_t {
 public:
  // Whether anything waits for the partner.
  virtual bool pending() = 0;  // may wait
  // Up to `max` mails to offer, each locked for this session from now until it is settled or
  // released: locked mails are skipped for this round, mails gone are dropped from the queues.
  virtual void collect(int max, std::vector<fbb_offer_t>& out) = 0;  // may wait
  // Title and text (CR LF) of an accepted offer. `gone`: erased or missing meanwhile.
  virtual fbb_load_result load(const fbb_offer_t& offer, fbb_mail_text_t& out) = 0;  // may wait
  // The offer went out whole: `bytes` of text in `seconds` (at least 1), for the partner's
  // mail count and route quality.
  virtual void sent(const fbb_offer_t& offer, long bytes, long seconds) = 0;  // may wait
  // After the partner's next turn began: what the answer to the offer means for it.
  virtual void settle(const fbb_offer_t& offer, const fbb_answer_t& answer) = 0;  // may wait
  // The session ended before the offer was settled: it stays queued, its lock is freed.
  virtual void release(const fbb_offer_t& offer) = 0;
  // The verdict on a proposal of the partner: '+', '-', '=', 'R', 'H' or 'L'. A '+' or 'H'
  // reserves the BID for this session until `received` or `release_bid`.
  virtual char verdict(const fbb_proposal_t& p) = 0;  // may wait
  // Stores a received mail; false when it could not be stored.
  virtual bool store(const fbb_proposal_t& p, const fbb_mail_text_t& mail) = 0;  // may wait
  virtual void release_bid(const std::string& bid) = 0;

 protected:
  ~fbb_mailbox_t() = default;
};

struct fbb_session_opts_t {
  fbb_transfer_ctx_t transfer;  // partner's features and call, our mail size limit
  bool calling = false;         // we called: we propose first
  int64_t now = 0;              // for the age of fragments; 0 takes the clock
};

// What a session did, for the caller's statistics and tests.
struct fbb_session_stats_t {
  int sent = 0;        // mails sent
  int received = 0;    // mails received and stored
  bool clean = false;  // ended by FQ, not by an error or a lost link
};

// `fbb:fwdmachine`: runs the session to its end.
fbb_session_stats_t fbb_fwdmachine(fbb_link_t& link, fbb_mailbox_t& mailbox,
                                   const fbb_session_opts_t& opts);  // may wait

}  // namespace velmora
