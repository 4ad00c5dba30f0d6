// In-memory fixtures of the FBB protocol tests: a pipe pair between two kernel tasks, a port
// that can cut the link after a given number of bytes, and a mailbox of plain vectors.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "forward/fbb_session.h"
#include "kernel/task.h"

namespace velmora::fbbtest {

struct pipe_t {
  std::deque<uint8_t> bytes;
  bool closed = false;
};

// One end of a connection. Reading waits for the other task; a closed pipe, a cut, or
// `idle_rounds` turns without a byte end the read with -1, as the forward time-out would.
class mem_port_t final : public fbb_port_t {
 public:
  mem_port_t(pipe_t& in, pipe_t& out) : in_(in), out_(out) {}
  bool write(const uint8_t* data, size_t n) override {
    if (out_.closed) return false;
    for (size_t i = 0; i < n; ++i) {
      if (cut_after_ >= 0 && written_ >= static_cast<uint64_t>(cut_after_)) {
        cut();
        return false;
      }
      out_.bytes.push_back(data[i]);
      ++written_;
    }
    return true;
  }
  void flush() override {}
  int read_byte() override {
    for (int idle = 0; in_.bytes.empty(); ++idle) {
      if (in_.closed || out_.closed || idle > idle_rounds) return -1;
      wdelay(0);  // a time slice alone would not switch: the test clock stands still
    }
    int c = in_.bytes.front();
    in_.bytes.pop_front();
    return c;
  }
  void trace(char direction, std::string_view text) override {
    if (direction != '-') lines.push_back(std::string(1, direction) + std::string(text));
  }
  // Drops the link once `n` bytes have gone out from this end.
  void cut_after(long n) { cut_after_ = n; }
  void cut() {
    out_.closed = true;
    in_.closed = true;
  }
  std::vector<std::string> lines;  // lines sent (S...) and received (R...)
  int idle_rounds = 20000;

 private:
  pipe_t& in_;
  pipe_t& out_;
  long cut_after_ = -1;
  uint64_t written_ = 0;
};

// A mail of the fixture mailbox.
struct mem_mail_t {
  fbb_proposal_t proposal;
  fbb_mail_text_t text;
};

class mem_mailbox_t final : public fbb_mailbox_t {
 public:
  bool pending() override { return next_ < outgoing.size(); }
  void collect(int max, std::vector<fbb_offer_t>& out) override {
    while (next_ < outgoing.size() && static_cast<int>(out.size()) < max) {
      out.push_back({outgoing[next_].proposal, std::to_string(next_)});
      locked.insert(next_++);
    }
  }
  fbb_load_result load(const fbb_offer_t& o, fbb_mail_text_t& out) override {
    size_t i = std::stoul(o.entry);
    if (erased.count(i)) return fbb_load_result::gone;
    out = outgoing[i].text;
    return fbb_load_result::ok;
  }
  void sent(const fbb_offer_t& o, long bytes, long seconds) override {
    sent_bytes[o.proposal.bid] = bytes;
    EXPECT_GE(seconds, 1);
  }
  void settle(const fbb_offer_t& o, const fbb_answer_t& a) override {
    settled[o.proposal.bid] = a.code;
    locked.erase(std::stoul(o.entry));
  }
  void release(const fbb_offer_t& o) override {
    released.push_back(o.proposal.bid);
    locked.erase(std::stoul(o.entry));
  }
  char verdict(const fbb_proposal_t& p) override {
    if (known.count(p.bid)) return '-';
    if (reserved.count(p.bid)) return '=';
    reserved.insert(p.bid);
    return '+';
  }
  bool store(const fbb_proposal_t& p, const fbb_mail_text_t& m) override {
    if (store_fails.count(p.bid)) return false;
    stored.push_back({p, m});
    known.insert(p.bid);
    return true;
  }
  void release_bid(const std::string& bid) override { reserved.erase(bid); }

  void add(const std::string& bid, const std::string& title, const std::string& text,
           char type = 'P', const std::string& to = "N1ABC") {
    mem_mail_t m;
    m.proposal.type = type;
    m.proposal.from = "N0CALL";
    m.proposal.at = "N0BBS";
    m.proposal.to = to;
    m.proposal.bid = bid;
    m.proposal.size = static_cast<uint32_t>(text.size());
    m.text = {title, text};
    outgoing.push_back(m);
  }

  std::vector<mem_mail_t> outgoing;
  std::vector<mem_mail_t> stored;
  std::set<std::string> known;
  std::set<std::string> reserved;
  std::set<size_t> erased;
  std::set<std::string> store_fails;  // BIDs whose storing fails (a full disk)
  std::set<size_t> locked;
  std::map<std::string, char> settled;
  std::map<std::string, long> sent_bytes;  // text bytes of each mail sent whole
  std::vector<std::string> released;

 private:
  size_t next_ = 0;
};

}  // namespace velmora::fbbtest
