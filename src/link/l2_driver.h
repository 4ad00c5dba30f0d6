// The link-layer driver interface: every operation the mailbox needs from the thing that runs
// the AX.25 (or TCP) connections, and the records it hands over. Back ends implement it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

constexpr int kCallField = 7;  // six characters, blank padded, then the SSID byte (low 4 bits)
constexpr int kMaxDigis = 8;

using l2callfield_t = std::array<uint8_t, kCallField>;

// Frame types of l2frame_t::type.
enum : uint8_t {
  kFrameI = 1,
  kFrameRR = 2,
  kFrameRNR = 3,
  kFrameREJ = 4,
  kFrameSABM = 5,
  kFrameDISC = 6,
  kFrameDM = 7,
  kFrameUA = 8,
  kFrameFRMR = 9,
  kFrameUI = 10,
};

// One frame of the monitor, or the address block built for connecting and sending. In memory
// only: it never reaches a file or a wire in this form.
struct l2frame_t {
  l2callfield_t to{};    // addressed station
  l2callfield_t from{};  // sending station
  uint8_t ndigi = 0;     // digipeaters in the path
  uint8_t ndone = 0;     // digipeaters the frame has already passed
  uint8_t port = 0;      // radio port
  uint8_t own = 0;       // 1 in every block the program builds
  uint8_t pid = 0;
  uint8_t type = 0;     // kFrame*
  uint8_t command = 0;  // nonzero: command frame; 0: response
  uint8_t poll = 0;     // poll / final bit
  uint8_t nr = 0;
  uint8_t ns = 0;
  uint8_t dama = 0;
  uint8_t transmitted = 0;  // nonzero: sent by this station
  uint16_t infolen = 0;
  const uint8_t* info = nullptr;
  std::array<l2callfield_t, kMaxDigis> digi{};
};

// What a back end knows about one connection.
struct l2desc_t {
  l2callfield_t remote{};  // the far station
  l2callfield_t local{};   // own call it connected to
  uint8_t ndigi = 0;
  std::array<l2callfield_t, kMaxDigis> digi{};
  // A back end that names the way a station came in (not a digipeater path) puts it here;
  // the connect text then reads "CALL UPLINK".
  char uplink[10] = {};
  // The back end itself checked the station's password before offering the connection.
  bool verified = false;
};

// One block of received bytes; valid until it is given back with kCtlBlockDone.
struct l2block_t {
  uint16_t count = 0;
  const uint8_t* data = nullptr;
};

// Control codes of l2_driver::control.
enum : int {
  kCtlConnected = 1,     // issued right after connect on the new handle
  kCtlAccept = 2,        // accept a connection returned by listen
  kCtlRefuse = 3,        // refuse it
  kCtlDisconnect = 4,    // take a link down
  kCtlDropStale = 6,     // forget a link that find returned although it is down
  kCtlFlush = 7,         // send what is queued now
  kCtlBlockDone = 15,    // the current receive block is read; give it back
  kCtlSuspend = 18,      // an external program is about to run
  kCtlTransparent = 32,  // bytes pass untranslated from now on (binary transfers)
  kCtlText = 33,         // back to text: line ends for people
};

// Connection states reported by state(): low three bits.
enum : int { kLinkDown = 0, kLinkSetup = 3, kLinkUp = 5 };

// The monitor filter handed to monitor_start.
struct l2filter_t {
  uint16_t portmask = 0;
  uint8_t mode = 0;  // 3 on, 0 off
};

// Told by a back end when something a waiting task may want has happened; the channel code
// wakes the task that polls for it.
struct l2_notify_t {
  void (*data)(uint16_t handle) = nullptr;  // bytes arrived, room freed or state changed
  void (*incoming)() = nullptr;             // a connection waits to be listened for
};

// logind's round, where the back ends' poll() runs when they cannot say when it is due.
constexpr int kLogindPollMs = 66;

class l2_driver {
 public:
  virtual ~l2_driver() = default;

  virtual std::string_view kind() const = 0;  // "sim", "tcp", "agw"
  // Starts the back end (sockets, registrations); false when it cannot run.
  virtual bool open(const l2_notify_t& notify) = 0;
  virtual void release() = 0;
  virtual std::string version() const = 0;
  // What the sysop should know of the back end's own connections (an engine that cannot be
  // reached, the next try); empty when there is nothing to tell.
  virtual std::string status() const { return {}; }

  virtual int state(uint16_t handle) = 0;  // low three bits as in kLink*
  virtual const l2desc_t* descriptor(uint16_t handle) = 0;
  virtual uint16_t find(const l2frame_t& block) = 0;
  virtual l2block_t getblock(uint16_t handle) = 0;  // count 0: nothing arrived
  virtual bool room(uint16_t handle, unsigned bytes) = 0;
  virtual void putc(uint16_t handle, uint8_t c) = 0;
  virtual int control(int code, uint16_t handle) = 0;
  // True when this back end can connect to the block's destination at all.
  virtual bool reaches(const l2frame_t& block) = 0;
  virtual uint16_t connect(const l2frame_t& block) = 0;
  virtual void send_frame(const l2frame_t& block) = 0;
  virtual uint16_t listen(std::string_view call) = 0;

  virtual bool monitor_start(const l2filter_t& filter) = 0;
  virtual void monitor_stop() = 0;
  virtual bool monitor_running() = 0;
  virtual const l2frame_t* monitor_next() = 0;  // nullptr when none
  virtual void monitor_giveback() = 0;

  // Timers of the back end (login time-outs, retries); called every round of the daemon.
  virtual void poll() {}
  // Milliseconds until poll() has timed work (a time-out, a redial); -1 when only an event
  // that wakes logind (the incoming notice) brings work.
  virtual int poll_due_ms() { return kLogindPollMs; }
};

// --- Call fields and address blocks (shared by every back end) -------------------------------

// Turns a field into text: blanks and commas skipped, control characters as "^X", "-n" for
// an SSID above 0.
std::string l2_fieldtext(const l2callfield_t& field);
// Checks and converts a call sign text: one to six of A-Z and 0-9 (lower case is raised), an
// optional "-n" with n from 0 to 15. False for anything else; `out` is then untouched.
bool l2_textfield(std::string_view call, l2callfield_t& out);
// The checked call sign as text ("DL1ABC-7"), or "" when the text is no valid call.
std::string l2_cleancall(std::string_view call);
// Fills a block from a source call and a destination path ("DEST DIGI1 DIGI2", blanks or
// commas; a word "V" or "VIA" is skipped). False when a call is invalid or the path empty.
bool l2_address(l2frame_t& block, std::string_view source, std::string_view path);

}  // namespace velmora
