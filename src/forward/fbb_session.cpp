// The FBB session state machine: proposing and sending our mails, reading, answering and
// receiving the partner's, and settling our batch once the partner's next turn shows that it
// arrived.
#include "forward/fbb_session.h"

#include "forward/fbb_fragment.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "util/time.h"

namespace velmora {
namespace {

// The usual cycle is propose, send, read, receive and back to propose. With nothing to offer,
// propose passes straight to read, and error writes one line before the session ends.
enum class state { propose, send, read, receive, end, error };

// Codes of reading the partner's block besides a count of accepted proposals.
enum class block_result { proposals, ff, fq, error };

// Runs one session. offers_ and answers_ belong to our block and live until the partner's next
// turn; slots_ belongs to the partner's block and lives until its mails are in. Their order must
// not change, since answers and mails are matched to proposals by position alone.
class machine_t {
 public:
  machine_t(fbb_link_t& link, fbb_mailbox_t& mb, const fbb_session_opts_t& o)
      : link_(link), mb_(mb), o_(o), f_(o.transfer.features) {}

  fbb_session_stats_t run() {
    lastfunc("fbb:fwdmachine");
    state s = o_.calling ? state::propose : state::read;
    while (s != state::end) {
      s = step(s);
      waitfor(kEventSlice);
    }
    // Offers are still here when the session broke before they were settled. Releasing them frees
    // their locks and leaves the mails queued.
    for (const fbb_offer_t& o : offers_) mb_.release(o);
    offers_.clear();
    link_.flush();
    return stats_;
  }

 private:
  state step(state s) {
    switch (s) {
      case state::propose:
        return propose();
      case state::send:
        return tx_mails() ? state::read : state::error;
      case state::read:
        return read();
      case state::receive:
        return rx_mails() ? state::propose : state::error;
      case state::error:
        link_.put_line("*** FBB forwarding error");
        return state::end;
      case state::end:
        break;
    }
    return state::end;
  }

  // Our turn: a block of proposals, else FF while the partner may still propose, else FQ: the
  // partner has said FF and waits for our answer now.
  state propose() {
    if (tx_proposal() > 0) return state::send;
    // A return of 0 also stands for a link lost while waiting for the answer; then neither FF nor
    // FQ is written.
    if (lost_) return state::end;
    if (partner_proposes_) {
      link_.put_line("FF");
      link_.flush();
      return state::read;
    }
    link_.put_line("FQ");
    link_.flush();
    stats_.clean = true;
    return state::end;
  }

  // Sends our block and waits for the answer line, which stays undecoded in answer_line_ for
  // tx_mails(). Returns the number of proposals, or 0 when there is nothing to offer or the link
  // is lost.
  int tx_proposal() {
    lastfunc("fbb:tx_proposal");
    answer_line_.clear();
    if (!mb_.pending()) return 0;
    mb_.collect(kFbbMaxProposals, offers_);
    if (offers_.empty()) return 0;
    fbb_block_check_t check(f_.d);
    for (fbb_offer_t& o : offers_) {
      if (o.proposal.at.empty()) o.proposal.at = o_.transfer.partner;
      std::string line = fbb_proposal_encode(o.proposal, f_);
      // The checksum covers the encoded lines in the order they are sent, so an empty address has
      // to be filled in before this point.
      check.add_line(line);
      link_.put_line(line);
    }
    link_.put_line(check.closing_line());
    link_.flush();
    if (!link_.get_line(answer_line_, kFbbAnswerLine)) {
      lost_ = true;
      return 0;
    }
    return static_cast<int>(offers_.size());
  }

  bool tx_mails() {
    lastfunc("fbb:tx_mails");
    std::vector<fbb_answer_t> answers;
    // The decoder is told how many offers there are, and every result but ok leaves the method
    // here, because the loop below indexes the answers by offer.
    switch (fbb_answer_decode(answer_line_, static_cast<int>(offers_.size()), answers)) {
      case fbb_answer_result::ok:
        break;
      case fbb_answer_result::not_fs:
        return fail("*** received status prompt invalid");
      case fbb_answer_result::too_short:
        return fail("*** fbbstatus too short");
      case fbb_answer_result::bad_character:
        return fail("*** invalid fbbstatus character");
    }
    // Kept for settle(), which runs only after the partner's next turn. If a mail fails below,
    // settle() is not reached and run() releases the whole batch, including mails already sent.
    answers_ = answers;
    for (size_t i = 0; i < offers_.size(); ++i) {
      // An offer the partner does not want sent needs nothing now; settle() hands its answer to
      // the mailbox later.
      if (!answers[i].send()) continue;
      fbb_mail_text_t mail;
      if (mb_.load(offers_[i], mail) != fbb_load_result::ok) return fail("*** msg is erased");
      const fbb_proposal_t& p = offers_[i].proposal;
      trace(0, "fwd-tx", "$%s (%s%c%s < %s)", p.bid.c_str(), p.to.c_str(), p.at.empty() ? ' ' : '@',
            p.at.substr(0, p.at.find('.')).c_str(), p.from.c_str());
      std::string error;
      int64_t started = clock_now();
      if (!fbb_tx_onemail(link_, o_.transfer, mail, answers[i].offset, error)) {
        return fail(error.empty() ? "" : error.c_str());
      }
      mb_.sent(offers_[i], static_cast<long>(mail.text.size()),
               static_cast<long>(std::max<int64_t>(clock_now() - started, 1)));
      ++stats_.sent;
    }
    link_.flush();
    return true;
  }

  // The partner's next turn confirms that our batch arrived.
  void settle() {
    lastfunc("fbb:erase_forwarded");
    for (size_t i = 0; i < offers_.size() && i < answers_.size(); ++i) {
      mb_.settle(offers_[i], answers_[i]);
      waitfor(kEventSlice);
    }
    for (size_t i = answers_.size(); i < offers_.size(); ++i) mb_.release(offers_[i]);
    offers_.clear();
    answers_.clear();
  }

  state read() {
    block_result r = reply_proposal();
    // FF, FQ or a complete block shows that the partner is done with our previous batch. After an
    // error the batch stays unsettled and run() releases it. When the partner has the first turn,
    // there is nothing to settle yet.
    if (r != block_result::error) settle();
    switch (r) {
      case block_result::ff:
        // From now on an empty turn of ours ends the session with FQ instead of passing it with
        // FF, until the partner sends proposals again.
        partner_proposes_ = false;
        return state::propose;
      case block_result::fq:
        stats_.clean = true;
        return state::end;
      case block_result::error:
        return lost_ ? state::end : state::error;
      case block_result::proposals:
        partner_proposes_ = true;
        return state::receive;
    }
    return state::error;
  }

  // Judges each proposal as it arrives but sends the answers only after the line count and the
  // checksum have held. Accepted proposals wait in slots_ for rx_mails().
  block_result reply_proposal() {
    lastfunc("fbb:reply_proposal");
    slots_.clear();
    std::vector<fbb_answer_t> answers;
    fbb_block_check_t check(f_.d);
    for (int lines = 0;; ++lines) {
      std::string line;
      if (!link_.get_line(line, kFbbProposalLine)) {
        lost_ = true;
        return block_result::error;
      }
      // FF and FQ count only as the first line of a turn; further down they would be handled as
      // proposal lines.
      if (lines == 0 && line.starts_with("FF")) return block_result::ff;
      if (lines == 0 && line.starts_with("FQ")) return block_result::fq;
      if (line.starts_with("***")) return block_result::error;  // the partner gave up
      if (line.starts_with("F>")) {
        if (lines == 0) return refuse("*** empty proposal");
        fbb_block_check_t::verdict v = check.check(line);
        if (v == fbb_block_check_t::verdict::wrong) {
          return refuse(f_.d ? "*** proposal CRCthp error" : "*** proposal checksum error");
        }
        // A block closed without a checksum still passes, except with D1, where it is required.
        if (v == fbb_block_check_t::verdict::missing && f_.d1) return refuse("*** CRC missing");
        link_.put_line(fbb_answer_encode(answers));
        link_.flush();
        return block_result::proposals;
      }
      if (lines >= kFbbMaxProposals) return refuse("*** too many lines in proposal");
      check.add_line(line);
      answers.push_back(answer_for(line));
      waitfor(kEventSlice);
    }
  }

  // Every proposal line gets exactly one answer, even an unreadable one, but only an accepted one
  // leaves a slot, because rx_mails() reads one mail per slot.
  fbb_answer_t answer_for(const std::string& line) {
    fbb_answer_t a;
    fbb_rx_slot_t slot;
    if (!fbb_proposal_decode(line, slot.proposal)) return a.code = 'E', a;
    for (const fbb_rx_slot_t& s : slots_) {
      if (s.proposal.bid == slot.proposal.bid) return a.code = '-', a;  // twice in one block
    }
    a.code = mb_.verdict(slot.proposal);
    if (a.code != '+' && a.code != 'H') return a;
    if (f_.b1) {
      int64_t now = o_.now != 0 ? o_.now : clock_now();
      slot.resume = fbb_check_fragment(o_.transfer.partner, slot.proposal.bid, now);
      // A fragment left by an earlier broken transfer turns the answer into '!' with its offset.
      // The slot keeps the same offset, so that the receiver goes on where the partner was told to
      // start.
      if (slot.resume.offset != 0) {
        a.code = '!';
        a.offset = slot.resume.offset;
      }
    }
    slots_.push_back(std::move(slot));
    return a;
  }

  // Receives one mail per slot, in slot order. A BID stays reserved until its mail is stored.
  bool rx_mails() {
    for (size_t i = 0; i < slots_.size(); ++i) {
      const fbb_proposal_t& p = slots_[i].proposal;
      trace(0, "fwd-rx", "$%s (%s%c%s < %s)", p.bid.c_str(), p.to.c_str(), p.at.empty() ? ' ' : '@',
            p.at.substr(0, p.at.find('.')).c_str(), p.from.c_str());
      fbb_mail_text_t mail;
      std::string error;
      bool ok = fbb_rx_onemail(link_, o_.transfer, slots_[i], mail, error);
      if (ok && !mb_.store(p, mail)) {
        // The partner settles its batch when our next turn begins: it must not begin, or a
        // mail we do not have would count as delivered. The error ends the session and the
        // partner keeps the whole batch queued.
        trace(kTraceError, "fbb:rx_mails", "$%s from %s not stored", p.bid.c_str(),
              o_.transfer.partner.c_str());
        ok = false;
        error = "*** mail not stored";
      } else if (ok) {
        ++stats_.received;
      }
      if (!ok) {
        // The mails before i gave up their reservations at the end of their own rounds, so the
        // release starts at the one that failed.
        for (size_t k = i; k < slots_.size(); ++k) mb_.release_bid(slots_[k].proposal.bid);
        slots_.clear();
        return fail(error.c_str());
      }
      mb_.release_bid(p.bid);
      waitfor(kEventSlice);
    }
    slots_.clear();
    return true;
  }

  // Writes the reason for the partner unless it is empty, as it is when the link went down. The
  // constant false lets callers return the call directly.
  bool fail(const char* line) {
    if (*line) link_.put_line(line);
    return false;
  }
  // No mail of a refused block will follow, so the BIDs reserved for its accepted proposals are
  // freed before the error is reported.
  block_result refuse(const char* line) {
    for (const fbb_rx_slot_t& s : slots_) mb_.release_bid(s.proposal.bid);
    slots_.clear();
    fail(line);
    return block_result::error;
  }

  fbb_link_t& link_;
  fbb_mailbox_t& mb_;
  // Both o_ and f_ refer to the caller's options, which must outlive the machine; in
  // fbb_fwdmachine() it lives for a single expression.
  const fbb_session_opts_t& o_;
  const fbb_features_t& f_;
  std::vector<fbb_offer_t> offers_;    // our block, until settled
  std::vector<fbb_answer_t> answers_;  // the partner's answers to it
  std::string answer_line_;
  std::vector<fbb_rx_slot_t> slots_;  // the partner's proposals we accepted
  bool partner_proposes_ = true;      // the partner has not said FF
  bool lost_ = false;                 // the link went down: nothing more to send
  fbb_session_stats_t stats_;
};

}  // namespace

fbb_session_stats_t fbb_fwdmachine(fbb_link_t& link, fbb_mailbox_t& mailbox,
                                   const fbb_session_opts_t& opts) {
  return machine_t(link, mailbox, opts).run();
}

}  // namespace velmora
