// The simulated link back end. Its stations, links and frames live in one in-process table;
// tests script them through link/sim.h while the mailbox sees an ordinary driver.
#include "link/sim.h"

#include <deque>
#include <map>

#include "kernel/task.h"
#include "link/link_config.h"
#include "platform/clock.h"

namespace velmora::sim {

namespace {

constexpr int kCloseMs = 200;  // a disconnect takes this long
constexpr int kMaxFrames = 500;

// Ids start at 1, so 0 can mean "no link". An ended link stays in the table with its unread bytes
// and counters until reset().
struct link_t {
  l2desc_t desc;
  bool incoming = true;
  bool listened = false;
  // A connect from outside stays in set-up until the mailbox accepts or refuses it, because its
  // `until` remains 0. An outgoing one leaves set-up by time.
  int state = 0;       // kLinkDown / kLinkSetup / kLinkUp
  int64_t until = 0;   // end of set-up or take-down
  int after = 0;       // state when `until` is reached
  std::string rx;      // bytes from the far station, not yet handed out
  std::string block;   // the block handed out and not yet given back
  std::string sent;    // flushed bytes towards the far station
  std::string queued;  // written, not flushed
  bool room = true;
  bool transparent = false;
  std::map<int, int> controls;
};

struct frame_rec_t {
  l2frame_t f;
  std::string info;
};

struct sim_t {
  std::map<std::string, station_t> stations;
  std::map<int, link_t> links;
  int next = 1;
  l2_notify_t up;
  bool monitor = false;
  std::deque<frame_rec_t> frames;
  // The frame lent to the monitor lives here, outside the queue, so the pointer handed out stays
  // good while push_frame drops old entries.
  frame_rec_t lent;
  std::vector<ui_t> ui;
};
sim_t& S() {
  static sim_t s;
  return s;
}

int64_t now_ms() { return platform::clock().monotonic_ms(); }

// The map keeps its nodes in place, so the pointer survives new links being added; reset() ends
// it.
link_t* get(int h) {
  auto it = S().links.find(h);
  return it == S().links.end() ? nullptr : &it->second;
}

// Timed changes happen only when someone looks: state(), find() and up() call this, and no
// notification goes out. Other calls see the state last recorded, so a script calls up() on an
// outgoing link before type(). An `until` of 0 means no change is pending.
void advance(link_t& l) {
  if (l.until && now_ms() >= l.until) {
    l.state = l.after;
    l.until = 0;
  }
}

void notify(int h) {
  if (S().up.data) S().up.data(uint16_t(h));
}

void push_frame(const l2frame_t& f, std::string_view info) {
  auto& s = S();
  if (!s.monitor) return;
  // At the limit the oldest frame goes, so an unread monitor holds at most the latest 500.
  if (s.frames.size() >= size_t(kMaxFrames)) s.frames.pop_front();
  frame_rec_t r;
  r.f = f;
  r.info.assign(info);
  s.frames.push_back(std::move(r));
}

// A monitor copy of a frame on a link: from the far station (rx) or from the mailbox (tx).
void link_frame(const link_t& l, uint8_t type, bool tx, std::string_view info = {}) {
  l2frame_t f;
  f.from = tx ? l.desc.local : l.desc.remote;
  f.to = tx ? l.desc.remote : l.desc.local;
  f.ndigi = l.desc.ndigi;
  // A frame from the far station has passed all its digipeaters, so each counts as done; one just
  // leaving the mailbox has passed none.
  f.ndone = tx ? 0 : l.desc.ndigi;
  f.digi = l.desc.digi;
  f.type = type;
  f.command = type != kFrameUA && type != kFrameDM;
  f.poll = type == kFrameSABM || type == kFrameDISC || type == kFrameUA || type == kFrameDM;
  f.pid = type == kFrameI ? 0xF0 : 0;
  f.transmitted = tx;
  push_frame(f, info);
}

void flush(link_t& l) {
  if (l.queued.empty()) return;
  link_frame(l, kFrameI, true, l.queued);
  l.sent += l.queued;
  l.queued.clear();
}

void take_down(int h, link_t& l, bool orderly) {
  if (orderly) link_frame(l, kFrameDISC, false);
  l.state = kLinkDown;
  // Clearing the timer keeps a link that was still in set-up from coming up later through
  // advance(). Received bytes are kept, and getblock() hands them out even when the link is down.
  l.until = 0;
  notify(h);
}

class sim_driver final : public l2_driver {
 public:
  std::string_view kind() const override { return "sim"; }
  bool open(const l2_notify_t& n) override {
    S().up = n;
    return true;
  }
  void release() override { S().up = l2_notify_t{}; }
  std::string version() const override { return "sim"; }

  int state(uint16_t h) override {
    link_t* l = get(h);
    if (!l) return 0;
    advance(*l);
    return l->state;
  }
  const l2desc_t* descriptor(uint16_t h) override {
    link_t* l = get(h);
    return l ? &l->desc : nullptr;
  }
  uint16_t find(const l2frame_t& b) override {
    for (auto& [h, l] : S().links) {
      advance(l);
      // A link still in set-up matches too, so a connect in progress is found as well as a
      // finished one.
      if (!l.incoming && l.state != kLinkDown && l.desc.local == b.from && l.desc.remote == b.to)
        return uint16_t(h);
    }
    return 0;
  }
  l2block_t getblock(uint16_t h) override {
    link_t* l = get(h);
    if (!l || l->rx.empty()) return {};
    // Blocks of at most 256 bytes, as a radio link delivers them.
    size_t n = std::min<size_t>(l->rx.size(), 256);
    // The bytes move into the link's own buffer because the returned pointer refers to it. It
    // holds until kCtlBlockDone or the next getblock() on this link; with 300 bytes waiting, the
    // first call gives 256 and the second 44.
    l->block = l->rx.substr(0, n);
    l->rx.erase(0, n);
    return l2block_t{uint16_t(n), reinterpret_cast<const uint8_t*>(l->block.data())};
  }
  bool room(uint16_t h, unsigned) override {
    link_t* l = get(h);
    return l && l->room && l->state == kLinkUp;
  }
  void putc(uint16_t h, uint8_t c) override {
    link_t* l = get(h);
    if (!l || l->state != kLinkUp) return;
    l->queued += char(c);
    // A long text goes out in frames of 256 bytes: after 600 bytes two frames have left and 88
    // bytes wait for kCtlFlush or a disconnect.
    if (l->queued.size() >= 256) flush(*l);
  }
  int control(int code, uint16_t h) override {
    link_t* l = get(h);
    if (!l) return 0;
    // Counted before the code is looked at, so control_count() also sees codes that have no effect
    // here.
    l->controls[code]++;
    switch (code) {
      case kCtlAccept:
        if (l->state == kLinkSetup) {
          l->state = kLinkUp;
          link_frame(*l, kFrameUA, true);
        }
        break;
      case kCtlRefuse:
        link_frame(*l, kFrameDM, true);
        l->state = kLinkDown;
        break;
      case kCtlDisconnect:
        // Flushing first puts the last text ahead of the DISC frame, and take() can still fetch it
        // after the link is down.
        flush(*l);
        if (l->state != kLinkDown) {
          link_frame(*l, kFrameDISC, true);
          // During the take-down the link is no longer up, so putc() and type() drop their bytes.
          // If the disconnect comes at 1000 ms, state() reports down from 1200 ms on.
          l->state = kLinkSetup;
          l->until = now_ms() + kCloseMs;
          l->after = kLinkDown;
        }
        break;
      case kCtlDropStale:
        l->state = kLinkDown;
        break;
      case kCtlFlush:
        flush(*l);
        break;
      case kCtlBlockDone:
        l->block.clear();
        break;
      case kCtlTransparent:
        l->transparent = true;
        break;
      case kCtlText:
        l->transparent = false;
        break;
      default:
        break;
    }
    return 1;
  }
  bool reaches(const l2frame_t& b) override { return S().stations.count(l2_fieldtext(b.to)) > 0; }
  uint16_t connect(const l2frame_t& b) override {
    auto it = S().stations.find(l2_fieldtext(b.to));
    if (it == S().stations.end()) return 0;
    int h = S().next++;
    link_t& l = S().links[h];
    l.incoming = false;
    // Marked as handed out, since the caller gets the handle directly and listen() has nothing to
    // offer.
    l.listened = true;
    l.desc.remote = b.to;
    l.desc.local = b.from;
    l.desc.ndigi = b.ndigi;
    l.desc.digi = b.digi;
    l.state = kLinkSetup;
    l.until = now_ms() + it->second.setup_ms;
    // The outcome is fixed now and takes effect when the time is over: with the default 500 ms, a
    // connect at 1000 ms is up, or refused, from 1500 ms on.
    l.after = it->second.refuse ? kLinkDown : kLinkUp;
    link_frame(l, kFrameSABM, true);
    return uint16_t(h);
  }
  void send_frame(const l2frame_t& b) override {
    ui_t u;
    u.from = l2_fieldtext(b.from);
    u.to = l2_fieldtext(b.to);
    u.text.assign(reinterpret_cast<const char*>(b.info), b.infolen);
    // Kept whether or not the monitor runs, so sent_ui() has it even when push_frame drops its
    // copy.
    S().ui.push_back(u);
    push_frame(b, u.text);
  }
  uint16_t listen(std::string_view call) override {
    for (auto& [h, l] : S().links) {
      if (l.incoming && !l.listened && l.state == kLinkSetup &&
          l2_fieldtext(l.desc.local) == call) {
        // The mark makes sure that a waiting connect is handed out only once, although it stays in
        // set-up until it is accepted.
        l.listened = true;
        return uint16_t(h);
      }
    }
    return 0;
  }
  bool monitor_start(const l2filter_t&) override {
    S().monitor = true;
    return true;
  }
  void monitor_stop() override { S().monitor = false; }
  bool monitor_running() override { return S().monitor; }
  const l2frame_t* monitor_next() override {
    auto& s = S();
    if (s.frames.empty()) return nullptr;
    s.lent = std::move(s.frames.front());
    s.frames.pop_front();
    // The pointer is set only after the move, because a short string keeps its bytes inside the
    // object and they change address with it.
    s.lent.f.info = reinterpret_cast<const uint8_t*>(s.lent.info.data());
    s.lent.f.infolen = uint16_t(s.lent.info.size());
    return &s.lent.f;
  }
  void monitor_giveback() override { S().lent = frame_rec_t{}; }
};

}  // namespace

// The driver's callbacks outlive the reset, so a mailbox that is already open still hears of new
// links. Ids begin at 1 again, so old ones must not be used.
void reset() {
  auto up = S().up;
  S() = sim_t{};
  S().up = up;
}

void add_station(std::string_view call, const station_t& how) {
  // Stored in the cleaned form, since reaches() and connect() look the station up by the text of
  // the address field.
  S().stations[l2_cleancall(call)] = how;
}

int connect_in(std::string_view from, std::string_view to, const std::vector<std::string>& digis) {
  l2desc_t d;
  // All texts are checked before an id is taken, so a refused call leaves no link and no frame
  // behind.
  if (!l2_textfield(from, d.remote) || !l2_textfield(to, d.local)) return 0;
  if (digis.size() > size_t(kMaxDigis)) return 0;
  for (size_t k = 0; k < digis.size(); ++k) {
    if (!l2_textfield(digis[k], d.digi[k])) return 0;
  }
  d.ndigi = uint8_t(digis.size());
  int h = S().next++;
  link_t& l = S().links[h];
  l.desc = d;
  l.state = kLinkSetup;
  link_frame(l, kFrameSABM, false);
  if (S().up.incoming) S().up.incoming();
  return h;
}

void type(int link, std::string_view bytes) {
  link_t* l = get(link);
  if (!l || l->state != kLinkUp) return;
  l->rx.append(bytes);
  link_frame(*l, kFrameI, false, bytes);
  notify(link);
}

std::string take(int link) {
  link_t* l = get(link);
  if (!l) return "";
  std::string out;
  out.swap(l->sent);
  return out;
}

std::string pending(int link) {
  link_t* l = get(link);
  return l ? l->queued : "";
}

bool up(int link) {
  link_t* l = get(link);
  if (!l) return false;
  advance(*l);
  return l->state == kLinkUp;
}

bool exists(int link) { return get(link) != nullptr; }

void disconnect(int link) {
  if (link_t* l = get(link)) take_down(link, *l, true);
}

void drop(int link) {
  if (link_t* l = get(link)) take_down(link, *l, false);
}

void set_room(int link, bool room) {
  if (link_t* l = get(link)) {
    l->room = room;
    // A writer may be waiting for room, so its side is told when there is some again.
    if (room) notify(link);
  }
}

int outgoing(std::string_view call) {
  int found = 0;
  for (auto& [h, l] : S().links) {
    // The map runs in rising id order, so the last match is the latest connect, even if that link
    // has ended.
    if (!l.incoming && l2_fieldtext(l.desc.remote) == call) found = h;
  }
  return found;
}

std::string local_call(int link) {
  link_t* l = get(link);
  return l ? l2_fieldtext(l->desc.local) : "";
}

int control_count(int link, int code) {
  link_t* l = get(link);
  if (!l) return 0;
  auto it = l->controls.find(code);
  return it == l->controls.end() ? 0 : it->second;
}

void frame(const l2frame_t& f, std::string_view info) { push_frame(f, info); }

std::vector<ui_t> sent_ui() { return S().ui; }

bool wait_for(int link, std::string_view text, std::string& seen, int timeout_ms) {
  int64_t end = now_ms() + timeout_ms;
  for (;;) {
    // take() empties the link's buffer, so the search runs over all of `seen`: a text split
    // between two looks is found, and one already there on entry counts at once. The look comes
    // before the time check, so a time-out of 0 still looks once.
    seen += take(link);
    if (seen.find(text) != std::string::npos) return true;
    if (now_ms() >= end) return false;
    // The delay lets the other kernel tasks run, and the mailbox's answer comes from them.
    wdelay(55);
  }
}

}  // namespace velmora::sim

namespace velmora {
// The driver object holds no state of its own; the scripting functions reach its links through the
// shared table without needing the object.
std::unique_ptr<l2_driver> make_sim_driver() { return std::make_unique<sim::sim_driver>(); }
}  // namespace velmora
