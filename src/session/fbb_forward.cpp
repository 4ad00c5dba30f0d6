// The FBB batch protocol on a forward session: the link channel as its port, and the queues
// and the store as its mailbox. Installed as the session's batch protocol; runs after both
// SIDs offered F.
#include "session/fbb_forward.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "config/config.h"
#include "db/bid_db.h"
#include "forward/fbb_session.h"
#include "forward/fwd_hold.h"
#include "forward/fwd_queue.h"
#include "forward/lzh_huffman.h"
#include "forward/sid.h"
#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/l2.h"
#include "platform/fs.h"
#include "session/fwd_send.h"
#include "session/fwd_session.h"
#include "session/session.h"
#include "session/task_listing.h"
#include "store/accept.h"
#include "store/mail_ctx.h"
#include "store/send.h"
#include "util/callsign.h"
#include "util/mailname.h"
#include "util/time.h"

namespace velmora {
namespace {

constexpr const char* kDir = "fwd/fbb";
constexpr size_t kRearmBytes = 256;

// The session's link channel, byte for byte (the channel is transparent meanwhile).
class session_port_t final : public fbb_port_t {
 public:
  bool write(const uint8_t* data, size_t n) override {
    for (size_t i = 0; i < n; ++i) rawputc(data[i]);
    return true;
  }
  void flush() override { flushout(); }
  int read_byte() override {
    int c = l2_readbyte();
    // Every block re-arms the forward time-out as a line does.
    if (c >= 0 && ++count_ % kRearmBytes == 0 && cfg().fwdtimeout) t_setkilltime(cfg().fwdtimeout);
    return c;
  }
  void trace(char direction, std::string_view text) override {
    std::string t(text);
    if (direction == '-' && t.starts_with("---- ")) {
      fwdtrace("---- ", t.c_str() + 5, '-');
    } else {
      fwdtrace(t.c_str(), "", direction);
      if (direction == 'R') fwd_note_answer(t.c_str());
      if (direction == 'R' && cfg().fwdtimeout) t_setkilltime(cfg().fwdtimeout);
    }
  }

 private:
  uint64_t count_ = 0;
};

std::string upper(std::string s) {
  for (auto& c : s) c = char(toupper(static_cast<unsigned char>(c)));
  return s;
}

// One line of a binary stream without its CR LF; false at the end.
bool read_line(FILE* f, std::string& out) {
  out.clear();
  int c;
  bool any = false;
  while ((c = fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    out += char(c);
  }
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return any;
}

// An offered mail as the mailbox keeps it from the block to its settling.
struct held_t {
  header_t hdr;
  std::string mailpath;
  bool locked = false;  // the named lock on the mail path (personal mails)
  bool mline = false;   // an E/M line of the m-queue: no mail file
};

class queue_mailbox_t final : public fbb_mailbox_t {
 public:
  ~queue_mailbox_t() {
    for (auto& [entry, h] : held_)
      if (h.locked) unlock(h.mailpath.c_str());
  }

  bool pending() override { return chkforward(cur_session()->call) != 0 && !busy_elsewhere(); }

  void collect(int max, std::vector<fbb_offer_t>& out) override {
    lastfunc("fbb:tx_proposal");
    session_t* s = cur_session();
    std::string call = s->call;
    bool listed = s->fwd == kFwdPartner;
    const char* kinds = listed ? "uim" : "c";
    for (const char* k = kinds; *k && static_cast<int>(out.size()) < max; ++k) {
      if (listed && *k == 'i' && !isforwardtime(call.c_str(), 1)) continue;
      if (*k == 'm' && !mqueue_due(call.c_str())) continue;
      std::vector<std::string> got;
      (void)getfwdlistentry(call.c_str(), *k, max, got);
      for (const std::string& e : got) {
        if (static_cast<int>(out.size()) >= max) break;
        if (fwd_skipped(e.c_str()) || held_.count(e)) continue;
        fbb_offer_t o;
        if (take(e, o)) out.push_back(std::move(o));
        waitfor(kEventSlice);
      }
    }
  }

  fbb_load_result load(const fbb_offer_t& o, fbb_mail_text_t& out) override {
    auto it = held_.find(o.entry);
    if (it == held_.end()) return fbb_load_result::gone;
    if (it->second.mline) {
      out = {it->second.hdr.title, kMqueueMailText};
      return fbb_load_result::ok;
    }
    guarded_file f(it->second.mailpath.c_str(), "srb");
    if (!f) return fbb_load_result::gone;
    std::string l1, l2, l3, title;
    read_line(f.get(), l1);
    read_line(f.get(), l2);
    if (!l2.empty() && l2[0] == '*') return fbb_load_result::gone;
    read_line(f.get(), l3);
    if (!read_line(f.get(), title)) return fbb_load_result::gone;
    while (!title.empty() && title.back() == ' ') title.pop_back();
    long start = std::ftell(f.get());
    std::string text;
    for (int c; (c = fgetc(f.get())) != EOF;) text += static_cast<char>(c);
    out = {title.substr(0, 80), wire_text(std::move(text), it->second.hdr.binstart - start)};
    count_sent(o.entry, it->second);
    return fbb_load_result::ok;
  }

  // Counted as the line protocol counts a sent mail, with the same route-quality step (an
  // E/M line counts in neither, as with the line protocol).
  void sent(const fbb_offer_t& o, long bytes, long seconds) override {
    auto it = held_.find(o.entry);
    if (it == held_.end() || it->second.mline) return;
    fwdpartner_t* p = fwd_partner();
    p->mailtx++;
    quality_update(*p, bytes, seconds);
  }

  void settle(const fbb_offer_t& o, const fbb_answer_t& a) override {
    auto it = held_.find(o.entry);
    if (it == held_.end()) return;
    session_t* s = cur_session();
    std::string call = s->call;
    bool listed = s->fwd == kFwdPartner;
    if (a.later()) {
      fwd_skip_mail(o.entry.c_str());  // stays queued for the next session
    } else if (it->second.mline) {
      (void)delfwdlistentry(call.c_str(), o.entry.c_str());  // sent, or not wanted there
    } else if (setfullpath(o.entry.c_str())) {
      mctx().hdr = it->second.hdr;
      if (a.refused()) {
        fwdproc_reply('-');
      } else if (a.rejected()) {
        fwdproc_reply('R');
      } else {
        fwdproc_reply('+');
        ++s->txmails;
      }
      if (listed) (void)delfwdlistentry(call.c_str(), o.entry.c_str());
      if (!listed) fwd_skip_mail(o.entry.c_str());
    }
    drop(it);
  }

  void release(const fbb_offer_t& o) override {
    auto it = held_.find(o.entry);
    if (it != held_.end()) drop(it);
  }

  char verdict(const fbb_proposal_t& p) override {
    lastfunc("fbb:reply_proposal");
    if (tmpbid_find(p.bid.c_str())) return kReceiving;
    if (!prepare(p)) return 'E';
    std::string reason;
    char v = wantmail(&reason);
    if (v != kAccept && v != 'H') {
      trace(kTraceRoutine, "fbb:reply_proposal", "$%s %c %s", p.bid.c_str(), v, reason.c_str());
      return v;
    }
    int slot = free_slot();
    if (slot < 0) return kLater;
    tmpbid_set(slot, p.bid.c_str());
    slots_[p.bid] = slot;
    return v;
  }

  bool store(const fbb_proposal_t& p, const fbb_mail_text_t& m) override {
    lastfunc("fbb:rx_mails");
    release_bid(p.bid);  // the store reserves it again while it writes the mail
    fwd_partner()->mailrx++;
    return save(p, m);
  }

  void release_bid(const std::string& bid) override {
    auto it = slots_.find(bid);
    if (it == slots_.end()) return;
    tmpbid_clear(it->second);
    slots_.erase(it);
  }

 private:
  static bool busy_elsewhere() { return fwd_busy(cur_session()->call); }

  // Checks an entry and takes it into the block, under the mail's lock when it is personal;
  // a locked mail is left for another round, a missing or refused one leaves the queue.
  bool take(const std::string& entry, fbb_offer_t& o) {
    if (is_mqueue_entry(entry)) return take_mline(entry, o);
    session_t* s = cur_session();
    std::string call = s->call;
    if (!setfullpath(entry.c_str())) {
      trace(kTraceRoutine, "fbb:tx_proposal", "dir %s", entry.substr(0, entry.find('/')).c_str());
      (void)delfwdlistentry(call.c_str(), entry.c_str());
      return false;
    }
    mail_ctx_t& m = mctx();
    for (char* c = m.mailpath; *c; ++c) *c = char(tolower(static_cast<unsigned char>(*c)));
    std::string path = m.mailpath;
    FILE* raw = s_fopen(path.c_str(), "srb");
    if (!raw) {
      if (!last_open_busy() && !platform::exists(path.c_str())) {
        trace(kTraceRoutine, "fbb:tx_proposal", "fwd del: %s", entry.c_str());
        (void)delfwdlistentry(call.c_str(), entry.c_str());
      }
      return false;  // busy: skipped this round
    }
    if (!scanheader(raw, *fwd_partner(), fwd_peer_current())) {
      markfwd(path.c_str(), call.c_str());
      (void)delfwdlistentry(call.c_str(), entry.c_str());
      return false;
    }
    held_t h;
    h.hdr = m.hdr;
    h.mailpath = path;
    if (destkind(h.hdr.at) == 1) {
      if (lock(path.c_str()) != 1) return false;  // another session sends it now
      h.locked = true;
    }
    if (!h.hdr.bid[0]) {
      snprintf(h.hdr.bid, sizeof h.hdr.bid, "%s", newbid());
      trace(kTraceNote, "fbb:tx_proposal", "gen newbid $%s %s>%s", h.hdr.bid, h.hdr.from, h.hdr.to);
    }
    o.entry = entry;
    o.proposal.type = h.hdr.type == 'A' && !sid_has(s->sid, 'A') ? 'P' : h.hdr.type;
    o.proposal.from = h.hdr.from;
    o.proposal.to = h.hdr.to;
    o.proposal.at = s->fwd == kFwdPartner ? h.hdr.at : "";
    o.proposal.bid = h.hdr.bid;
    // The size the receiver holds us to: the whole file (a binary part's header counts only
    // the part), never less than the header's.
    int64_t file = platform::file_size(path.c_str());
    o.proposal.size =
        static_cast<uint32_t>(std::max<int64_t>(std::max<int64_t>(h.hdr.size, file), 0));
    o.proposal.lifereq = h.hdr.lifereq;
    held_[entry] = h;
    return true;
  }

  // An E/M line goes as a small bulletin of its own; one without a destination is dropped.
  bool take_mline(const std::string& entry, fbb_offer_t& o) {
    session_t* s = cur_session();
    held_t h;
    h.mline = true;
    if (!mqueue_mail(entry, h.hdr) || !h.hdr.bid[0]) {
      trace(kTraceRoutine, "fbb:tx_proposal", "trash: %s", entry.c_str());
      (void)delfwdlistentry(s->call, entry.c_str());
      return false;
    }
    o.entry = entry;
    o.proposal.type = h.hdr.type;
    o.proposal.from = h.hdr.from;
    o.proposal.to = h.hdr.to;
    o.proposal.at = h.hdr.at;
    o.proposal.bid = h.hdr.bid;
    o.proposal.size = static_cast<uint32_t>(h.hdr.size);
    held_[entry] = h;
    return true;
  }

  // The text as it travels: a binary part is stored behind its "#BIN#" line padded to 80
  // bytes; on the wire the line ends with CR LF and the bytes follow it at once.
  static std::string wire_text(std::string text, long binary_at) {
    constexpr size_t kBinHead = 80;
    if (binary_at <= 0 || static_cast<size_t>(binary_at) + kBinHead > text.size()) return text;
    size_t at = static_cast<size_t>(binary_at);
    std::string head = text.substr(at, kBinHead);
    head.resize(std::min(head.find_first_of(std::string("\n\0", 2)), head.size()));
    std::string out = text.substr(0, at) + head + "\r\n";
    out.append(text, at + kBinHead, std::string::npos);
    return out;
  }

  // A personal mail counts one more send in its flags as it goes out.
  static void count_sent(const std::string& entry, held_t& h) {
    if (h.hdr.type == 'B' || !setfullpath(entry.c_str())) return;
    count_send(h.hdr);
    mctx().hdr = h.hdr;
    writemailflags();
  }

  void drop(std::map<std::string, held_t>::iterator it) {
    if (it->second.locked) unlock(it->second.mailpath.c_str());
    held_.erase(it);
  }

  int free_slot() const {
    for (int i = 0; i < kTmpBids; ++i) {
      bool used = false;
      for (const auto& [b, n] : slots_) used = used || n == i;
      if (!used) return i;
    }
    return -1;
  }

  // The send line of a proposal, as the store's dialogue reads it after the type word.
  static std::string send_line(const fbb_proposal_t& p) {
    std::string l = p.to;
    // An address whose first part is this mailbox is no address here.
    std::string first = upper(p.at.substr(0, p.at.find('.')));
    if (!p.at.empty() && first != upper(cfg().boxcall)) l += " @ " + p.at;
    l += " < " + p.from + " $" + p.bid;
    if (p.lifereq) l += " # " + std::to_string(p.lifereq);
    return l;
  }

  // The store's header of a proposal, prepared as the store's dialogue prepares it.
  static bool prepare(const fbb_proposal_t& p) {
    mail_ctx_t& m = mctx();
    m.hdr = header_t{};
    m.hdr.type = p.type;
    if (!mbsend_parse(send_line(p).c_str(), kParseSend)) return false;
    update_mail();
    if (!m.hdr.usermail) {
      int cvlife = 0;
      convert(m.hdr.origto, cvlife);
      if (cvlife > 0) m.hdr.lifetime = int16_t(cvlife);
      mail_lifetime(0);
    }
    return true;
  }

  // What the store's dialogue reads for a received mail: the title and the text lines ended
  // by a line feed, then Ctrl-Z; a binary part ("#BIN#" line and the bytes after it) is kept
  // byte for byte, as the dialogue reads its announced length raw.
  static std::string reception_text(const fbb_mail_text_t& mail) {
    std::string out = mail.title + "\n";
    const std::string& t = mail.text;
    size_t pos = 0;
    while (pos < t.size()) {
      size_t eol = t.find('\n', pos);
      size_t end = eol == std::string::npos ? t.size() : eol;
      std::string_view line(t.data() + pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      out.append(line);
      out += '\n';
      pos = end + 1;
      if (line.starts_with("#BIN#")) {
        if (pos < t.size()) out.append(t, pos, std::string::npos);
        return out;
      }
    }
    return out + "\x1a\n";
  }

  // Hands the received mail to the store's dialogue as if the partner had sent it in ASCII:
  // its send line, then title and text from a file; the dialogue's answers go nowhere.
  static bool save(const fbb_proposal_t& p, const fbb_mail_text_t& mail) {
    // The next name of the station's sequence: sessions that receive side by side in the same
    // second must not write and then delete each other's file.
    std::string name = std::string(kDir) + "/" + std::string(time2fname(0)) + ".fbb";
    for (auto& c : name) c = char(tolower(static_cast<unsigned char>(c)));
    {
      guarded_file f(name.c_str(), "lwb");
      if (!f) {
        trace(kTraceError, "fbb:rx_mails", "fopen %s", name.c_str());
        return false;
      }
      std::string body = reception_text(mail);
      if (fwrite(body.data(), 1, body.size(), f.get()) != body.size() || f.close() != 0) {
        trace(kTraceError, "fbb:rx_mails", "write %s", name.c_str());
        (void)platform::remove_file(name.c_str());
        return false;
      }
    }
    session_t* s = cur_session();
    task_t* t = current().task;
    FILE* in = s_fopen(name.c_str(), "lrb");
    if (!in) return false;
    s_fsetopt(in, kOptCloseDelete);  // also when the task is killed meanwhile
    uint32_t rx = s->rxbytes, tx = s->txbytes;
    s->infile = in;
    s->inrestore = kDevLink;
    t->indev = kDevFile;
    t->outdev = kDevNone;
    mail_ctx_t& m = mctx();
    s->partner_e = false;
    // A binary part comes with the mail in a batch (its CRC is checked as it is stored).
    bool bin_ok = s->bin_ok;
    s->bin_ok = true;
    m.hdr = header_t{};
    m.hdr.type = p.type;
    lastcmd("fwd-rx: update");
    int stored = mbsend(send_line(p).c_str(), true);
    s = cur_session();
    t = current().task;
    if (s->infile) {
      s_fclose(s->infile);
      s->infile = nullptr;
    }
    t->indev = kDevLink;
    t->outdev = kDevLink;
    s->bin_ok = bin_ok;
    s->rxbytes = rx;
    s->txbytes = tx;
    lastcmd("fwd-rx: saved");
    return stored != 0;
  }

  std::map<std::string, held_t> held_;  // entries in our block, until settled
  std::map<std::string, int> slots_;    // BIDs accepted from the partner: their tmpbid slot
};

fbb_features_t session_features(uint32_t options) {
  fbb_features_t f;
  f.compressed = sid_has(options, 'B');
  f.b1 = f.compressed && (options & kSidBinary1) != 0;
  f.d = sid_has(options, 'D');
  f.d1 = f.d && (options & kSidDigitD) != 0;
  return f;
}

}  // namespace

void fbb_forward(bool outgoing) {
  lastfunc("fbb:fwdmachine");
  session_t* s = cur_session();
  if (!s) return;
  (void)platform::make_dir(kDir);
  fbb_session_opts_t opts;
  opts.transfer.features = session_features(s->sid);
  opts.transfer.partner = upper(s->call);
  opts.transfer.max_text = kLzhMaxText;
  opts.calling = outgoing;
  lastcmd("fwd: start");
  l2_transparent(1);
  session_port_t port;
  fbb_link_t link(port);
  queue_mailbox_t mailbox;
  fbb_session_stats_t st = fbb_fwdmachine(link, mailbox, opts);
  flushout();
  l2_transparent(0);
  // Mails stored while the session ran found it busy and started no connection of their
  // own; the session ended with FQ at once, so their connection starts now.
  if (st.clean && chkforward(opts.transfer.partner.c_str())) {
    fwd_connect_job(opts.transfer.partner.c_str());
  }
  trace(kTraceRoutine, "fbb:fwdmachine", "%s: %d sent, %d received%s",
        opts.transfer.partner.c_str(), st.sent, st.received, st.clean ? "" : ", broken");
  lastcmd("fwd: terminating");
}

}  // namespace velmora
