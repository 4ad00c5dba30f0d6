// link.vel and the facade: one driver in front of every configured back end. A handle of the
// facade carries the back end's number in its top four bits.
#include "link/link_config.h"

#include <cctype>
#include <cstdio>
#include <sstream>

#include "kernel/trace.h"
#include "platform/fs.h"

namespace velmora {

namespace {

// Turns the text of the link settings into a configuration, builds the chosen back ends from it
// and puts a facade in front of them. A call on the facade that carries a handle goes to the one
// back end the handle names; calls without a handle ask the back ends in turn or go to all of
// them. Notices travel the other way through plain functions, one per slot, which add the slot to
// the handle before passing it up. Slots are settled while the facade opens, so it must be opened
// before handles are used.
constexpr const char* kDefault =
    "# link.vel: the link back ends of this station, one setting per line.\n"
    "# Words are separated by blanks; '#' starts a comment. A back end runs when any of its\n"
    "# lines is present.\n"
    "#\n"
    "# sessions N              incoming sessions at most (1 to 70, default 70); more are\n"
    "#                         refused politely\n"
    "# timeout SECONDS         a link that takes no output for this long is cut\n"
    "#                         (default 120)\n"
    "# tcp                     users and partners over TCP (telnet), on 127.0.0.1:6300\n"
    "# tcp listen HOST:PORT    where TCP users connect\n"
    "# tcp route CALL HOST:PORT [PASSWORD]\n"
    "#                         outgoing connects to CALL go there; PASSWORD answers the far\n"
    "#                         side's \"Password:\" prompt (keep this file private)\n"
    "# agw                     an AGW packet engine (a software TNC) on 127.0.0.1:8000\n"
    "# agw server HOST:PORT    where the packet engine listens\n"
    "# agw radio N             radio port of the packet engine (default 0)\n"
    "# sim                     simulated stations (for tests)\n"
    "\n";

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

bool parse_hostport(const std::string& s, std::string& host, int& port) {
  auto colon = s.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= s.size()) return false;
  int p = 0;
  for (size_t i = colon + 1; i < s.size(); ++i) {
    if (!isdigit(static_cast<unsigned char>(s[i]))) return false;
    p = p * 10 + (s[i] - '0');
    // Checked after each digit, so p cannot overflow however long the digit string is.
    if (p > 65535) return false;
  }
  if (p == 0) return false;
  host = s.substr(0, colon);
  port = p;
  return true;
}

// A decimal number of at most five digits, or -1.
int small_number(const std::string& s) {
  if (s.empty() || s.size() > 5) return -1;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Returns "" when the line is good, else why not.
std::string parse_line(const std::vector<std::string>& w, link_config_t& c) {
  const std::string& k = w[0];
  if (k == "sessions") {
    if (w.size() != 2) return "sessions needs a number";
    int n = small_number(w[1]);
    // The -1 that small_number gives for bad text falls below the lower bound, so this one test
    // covers both cases.
    if (n < 1 || n > 70) return "sessions must be 1 to 70";
    c.sessions = n;
  } else if (k == "timeout") {
    if (w.size() != 2) return "timeout needs a number of seconds";
    int n = small_number(w[1]);
    if (n < 1 || n > 86400) return "timeout must be 1 to 86400 seconds";
    // At most 86400 * 1000 = 86,400,000, which fits an int.
    c.timeout_ms = n * 1000;
  } else if (k == "sim") {
    c.sim = true;
  } else if (k == "tcp") {
    // Set before the rest of the line is looked at: a bare "tcp" is enough, and a line rejected
    // further down still turns the back end on, with the address it had.
    c.tcp = true;
    if (w.size() == 1) return "";
    if (w[1] == "listen" && w.size() == 3) {
      if (!parse_hostport(w[2], c.tcp_host, c.tcp_port)) return "bad HOST:PORT";
    } else if (w[1] == "route" && (w.size() == 4 || w.size() == 5)) {
      tcp_route_t r;
      // Stored in cleaned form, so "dl1abc-07" in the file becomes the route call "DL1ABC-7".
      r.call = l2_cleancall(w[2]);
      if (r.call.empty()) return "bad call sign";
      if (!parse_hostport(w[3], r.host, r.port)) return "bad HOST:PORT";
      if (w.size() == 5) r.password = w[4];
      c.routes.push_back(r);
    } else {
      return "unknown tcp setting";
    }
  } else if (k == "agw") {
    c.agw = true;
    if (w.size() == 1) return "";
    if (w[1] == "server" && w.size() == 3) {
      if (!parse_hostport(w[2], c.agw_host, c.agw_port)) return "bad HOST:PORT";
    } else if (w[1] == "radio" && w.size() == 3) {
      int n = small_number(w[2]);
      if (n < 0 || n > 255) return "bad radio port";
      c.agw_radio = n;
    } else {
      return "unknown agw setting";
    }
  } else {
    return "unknown setting";
  }
  return "";
}

}  // namespace

// Without demo each line of the result is a comment or blank, so parsing it turns no back end on
// and make_link_facade returns nullptr.
std::string default_link_config(bool demo) {
  std::string text = kDefault;
  // The demo station takes TCP users at once; any other new station starts without a link
  // until its sysop chooses one.
  text += demo ? "tcp listen 127.0.0.1:6300\n" : "# tcp listen 127.0.0.1:6300\n";
  text += "# agw server 127.0.0.1:8000\n";
  return text;
}

void parse_link_config(const std::string& text, link_config_t& out,
                       std::vector<std::string>* errors) {
  // Parsing starts from the defaults and replaces `out` as a whole at the end; settings that `out`
  // held before do not survive.
  link_config_t c;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Blank and comment lines count too, so the number in an error matches the line in an editor.
    ++number;
    auto hash = line.find('#');
    // A '#' cuts the line even inside a word, so no value, a route password included, can contain
    // one.
    if (hash != std::string::npos) line.resize(hash);
    auto w = split(line);
    if (w.empty()) continue;
    std::string why = parse_line(w, c);
    if (!why.empty() && errors) errors->push_back("line " + std::to_string(number) + ": " + why);
  }
  out = c;
}

bool read_link_config(const char* file, link_config_t& out, bool demo) {
  // `demo` matters only when the file is missing; an existing file is read as it is and its mode
  // is left alone. A newly written file is then opened and parsed like any other.
  if (!platform::exists(file)) {
    FILE* f = platform::open_stream(file, "wt");
    if (!f) {
      trace(kTraceError, "link.vel", "create %s: %s", file,
            platform::error_text(platform::last_errno()));
      return false;
    }
    fputs(default_link_config(demo).c_str(), f);
    fclose(f);
    platform::set_mode(file, 0600);  // may come to hold route passwords
  }
  FILE* f = platform::open_stream(file, "rt");
  if (!f) {
    trace(kTraceError, "link.vel", "open %s: %s", file,
          platform::error_text(platform::last_errno()));
    return false;
  }
  std::string text;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  std::vector<std::string> errors;
  parse_link_config(text, out, &errors);
  // Bad lines are only traced: the function still returns true, with what the good lines set.
  for (const auto& e : errors) trace(kTraceError, "link.vel", "%s", e.c_str());
  return true;
}

// --- Facade -------------------------------------------------------------------------------------

namespace {

// A slot number plus one must fit the top four bits of a handle, which limits this to 15. Raising
// it also needs more entries in kDataFrom, as missing ones would be null pointers.
constexpr int kMaxBackends = 4;
constexpr uint16_t kLocalMask = 0x0fff;

struct facade_state_t {
  l2_notify_t up;
};
// Kept outside the facade because the notice functions are plain pointers that carry no object.
// All facades share it, and the one opened last sets where notices go.
facade_state_t& fs() {
  static facade_state_t s;
  return s;
}

// The slot is a template argument because a back end passes only its own handle. Slot 1 with
// handle 5 gives (2 << 12) | 5 = 0x2005, the same value wrap() makes for that connection.
template <int I>
void data_from(uint16_t h) {
  if (fs().up.data) fs().up.data(uint16_t(((I + 1) << 12) | (h & kLocalMask)));
}
void incoming_from() {
  if (fs().up.incoming) fs().up.incoming();
}
constexpr void (*kDataFrom[kMaxBackends])(uint16_t) = {data_from<0>, data_from<1>, data_from<2>,
                                                       data_from<3>};

class facade final : public l2_driver {
 public:
  explicit facade(std::vector<std::unique_ptr<l2_driver>> b) : all_(std::move(b)) {
    // Back ends beyond the fourth are destroyed here; no notice function exists for them.
    if (all_.size() > size_t(kMaxBackends)) all_.resize(kMaxBackends);
  }
  std::string_view kind() const override { return "facade"; }

  bool open(const l2_notify_t& notify) override {
    // Set before any back end is opened, so that a notice sent during its open() already finds its
    // target.
    fs().up = notify;
    std::vector<std::unique_ptr<l2_driver>> running;
    for (size_t i = 0; i < all_.size(); ++i) {
      l2_notify_t n;
      // The slot is the position among the back ends that run, not the configured one. If the
      // first fails and the second starts, the second gets slot 0 and its handles begin with 1,
      // matching its index once `running` replaces all_.
      n.data = kDataFrom[running.size()];
      n.incoming = incoming_from;
      if (all_[i]->open(n)) {
        running.push_back(std::move(all_[i]));
      } else {
        std::string k(all_[i]->kind());
        trace(kTraceError, "link", "%s not started", k.c_str());
      }
    }
    // Back ends that did not start are destroyed with the old list. If none started, the list is
    // empty and the loops below simply find nothing.
    all_ = std::move(running);
    return !all_.empty();
  }
  void release() override {
    for (auto& b : all_) b->release();
  }
  std::string version() const override {
    std::string v = "1.0 (";
    for (size_t i = 0; i < all_.size(); ++i) {
      if (i) v += ' ';
      v += all_[i]->kind();
    }
    return v + ")";
  }
  std::string status() const override {
    std::string out;
    for (const auto& b : all_) {
      std::string s = b->status();
      if (!s.empty()) out += "  " + std::string(b->kind()) + ": " + s + "\n";
    }
    return out;
  }
  int state(uint16_t h) override {
    auto* b = of(h);
    // A handle that names no running back end reads as a link that is down (kLinkDown is 0); the
    // other calls likewise answer with null, an empty block or no room.
    return b ? b->state(h & kLocalMask) : 0;
  }
  const l2desc_t* descriptor(uint16_t h) override {
    auto* b = of(h);
    return b ? b->descriptor(h & kLocalMask) : nullptr;
  }
  uint16_t find(const l2frame_t& block) override {
    for (size_t i = 0; i < all_.size(); ++i) {
      // The first back end that knows the link wins, in slot order.
      if (uint16_t h = all_[i]->find(block)) return wrap(i, h);
    }
    return 0;
  }
  l2block_t getblock(uint16_t h) override {
    auto* b = of(h);
    return b ? b->getblock(h & kLocalMask) : l2block_t{};
  }
  bool room(uint16_t h, unsigned bytes) override {
    auto* b = of(h);
    return b && b->room(h & kLocalMask, bytes);
  }
  void putc(uint16_t h, uint8_t c) override {
    if (auto* b = of(h)) b->putc(h & kLocalMask, c);
  }
  int control(int code, uint16_t h) override {
    auto* b = of(h);
    return b ? b->control(code, h & kLocalMask) : 0;
  }
  bool reaches(const l2frame_t& block) override {
    for (auto& b : all_)
      if (b->reaches(block)) return true;
    return false;
  }
  uint16_t connect(const l2frame_t& block) override {
    for (size_t i = 0; i < all_.size(); ++i) {
      // Only the first back end that reaches the destination is tried; if its connect fails, the
      // result is 0 and later ones are not asked.
      if (all_[i]->reaches(block)) {
        uint16_t h = all_[i]->connect(block);
        return h ? wrap(i, h) : 0;
      }
    }
    return 0;
  }
  void send_frame(const l2frame_t& block) override {
    for (auto& b : all_) b->send_frame(block);
  }
  uint16_t listen(std::string_view call) override {
    // Start with the back end after the one served last, so that none starves another.
    for (size_t k = 0; k < all_.size(); ++k) {
      // With three back ends and slot 2 served last, next_listen_ is 3 and the search runs 0, 1,
      // 2. An empty list never enters the loop, so there is no division by zero.
      size_t i = (next_listen_ + k) % all_.size();
      if (uint16_t h = all_[i]->listen(call)) {
        next_listen_ = i + 1;
        return wrap(i, h);
      }
    }
    return 0;
  }
  bool monitor_start(const l2filter_t& f) override {
    bool any = false;
    // The call stands left of the ||, so each back end is started; the other way round, the first
    // success would keep the rest from being called.
    for (auto& b : all_) any = b->monitor_start(f) || any;
    return any;
  }
  void monitor_stop() override {
    for (auto& b : all_) b->monitor_stop();
  }
  bool monitor_running() override {
    for (auto& b : all_)
      if (b->monitor_running()) return true;
    return false;
  }
  const l2frame_t* monitor_next() override {
    for (size_t k = 0; k < all_.size(); ++k) {
      size_t i = (next_monitor_ + k) % all_.size();
      if (const l2frame_t* f = all_[i]->monitor_next()) {
        // Remembers whose frame is out, so that monitor_giveback() reaches the same back end.
        // There is room for one lender only: a frame must be given back before the next is
        // fetched.
        lent_ = int(i);
        next_monitor_ = i + 1;
        return f;
      }
    }
    return nullptr;
  }
  void monitor_giveback() override {
    if (lent_ >= 0 && size_t(lent_) < all_.size()) all_[size_t(lent_)]->monitor_giveback();
    // Cleared so that a second give-back, or one with no frame out, does nothing.
    lent_ = -1;
  }
  void poll() override {
    for (auto& b : all_) b->poll();
  }
  int poll_due_ms() override {
    int due = -1;
    for (auto& b : all_) {
      int d = b->poll_due_ms();
      // The earliest time wins and -1 is passed over: 500, -1 and 66 give 66. The result stays -1
      // only if no back end has timed work.
      if (d >= 0 && (due < 0 || d < due)) due = d;
    }
    return due;
  }

 private:
  l2_driver* of(uint16_t h) {
    size_t i = size_t(h >> 12);
    // Handle 0 means no connection and fails the first test. With two back ends, 0x2005 leads to
    // all_[1], while 0x3005 gives nullptr.
    if (i == 0 || i > all_.size() || (h & kLocalMask) == 0) return nullptr;
    return all_[i - 1].get();
  }
  // The inverse of of(). Only the low 12 bits of a back end's handle survive, so back ends must
  // keep their handles within 1 to 4095.
  static uint16_t wrap(size_t i, uint16_t h) {
    return uint16_t(((i + 1) << 12) | (h & kLocalMask));
  }

  std::vector<std::unique_ptr<l2_driver>> all_;
  size_t next_listen_ = 0;
  size_t next_monitor_ = 0;
  int lent_ = -1;
};

}  // namespace

l2_driver* make_facade(std::vector<std::unique_ptr<l2_driver>> backends) {
  // Kept for the whole run: a driver in force is released before it is replaced, never
  // destroyed under the channel code.
  static std::vector<std::unique_ptr<l2_driver>> made;
  made.push_back(std::make_unique<facade>(std::move(backends)));
  return made.back().get();
}

// The order here sets the slots, and with them which back end is asked first when several could
// find or connect the same station: sim, then tcp, then agw.
l2_driver* make_link_facade(const link_config_t& conf) {
  std::vector<std::unique_ptr<l2_driver>> b;
  if (conf.sim) b.push_back(make_sim_driver());
  if (conf.tcp) b.push_back(make_tcp_driver(conf));
  if (conf.agw) b.push_back(make_agw_driver(conf));
  // Returns nullptr rather than an empty facade, so the caller can tell that no link is
  // configured.
  if (b.empty()) return nullptr;
  return make_facade(std::move(b));
}

}  // namespace velmora
