// The mailbox side of the link layer: the channel table, the byte stream of a task's channel,
// outgoing connections, accepting incoming ones, UI frames and the version line.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "kernel/task.h"
#include "link/l2_driver.h"

namespace velmora {

constexpr int kChannels = 73;      // table entries; 0 is the console
constexpr int kUsedChannels = 70;  // numbers 1 to 70 carry links
constexpr int kMaxOwnCalls = 4;

enum : uint8_t {
  L2_FREE = 0,
  L2_CONNECTING = 2,
  L2_OUTGOING = 3,
  L2_SESSION = 4,
  L2_CLOSING = 5,
};

struct l2chan_t {
  uint16_t credit = 0;  // bytes that may still go to the driver before asking for room
  uint16_t handle = 0;  // driver connection, 0 = none
  uint8_t state = L2_FREE;
  uint8_t sent = 0;     // a byte was written since the last flush
  uint16_t rxpos = 0;   // read position in rxblock
  l2block_t rxblock{};  // count 0: none
  // The task that owns the channel; a kill of that task frees it in any state.
  int owner = -1;
  uint32_t owner_serial = 0;
  uint8_t cut = 0;        // the link gave no room for the link time-out: output is dropped
  uint8_t told_stop = 0;  // the far side has been told that the mailbox stops
};

struct l2state_t {
  bool present = false;                // a driver is there
  int kind = 0;                        // 0 none, 1 mini, other digi
  int channels = 0;                    // 0 without a driver, else 71
  l2filter_t filter;                   // monitor filter, set by `tnc trace`
  int sessions_limit = kUsedChannels;  // incoming sessions at most (link.vel "sessions")
  int timeout_ms = 120000;             // the link time-out (link.vel "timeout")
  std::array<l2chan_t, kChannels> chan{};
  std::array<uint8_t, kChannels> peekc{};
  std::array<uint8_t, kChannels> peeked{};
};

l2state_t& l2();

// --- Driver in force ----------------------------------------------------------------------------

// Tests hand in their own driver before init_tnc; nullptr returns to link.vel.
void l2_use_driver(l2_driver* driver);
l2_driver* l2_drv();  // nullptr without a driver

// Detects the driver (link.vel or the one handed in); returns the number of channels.
int init_tnc();
void l2_release();  // exit: stop the monitor, release the back ends

// --- Byte stream of the calling task's channel -----------------------------------------------

int l2_getc();        // byte, or -1 when nothing has arrived; may wait without a driver
int l2_inputready();  // 0 nothing, 13 a Return waits, 1 another byte waits
int l2_waitc();       // may wait
// The next byte of a binary transfer: waits for it, -1 once the link is down (a dead channel
// gives no Returns here, so a broken block is never read as data).
int l2_readbyte();  // may wait
// Reads a line into buf (room for limit+1 bytes). A negative limit with flag set ends the
// line at a semicolon as well. Flag 0 keeps the Return as a line feed.
void l2_getline(char* buf, int limit, int flag);  // may wait
void l2_drain();
unsigned l2_room();
// Waits while the link has no room; a link that gives none for the link time-out is cut
// (disconnection requested) and takes no more output.
void l2_putc(int c);  // may wait
void l2_flush();
std::string l2_peercall();
void l2_attach();  // the current task reads and writes its channel, and owns it
void l2_disconnect(int wait);  // may wait
void l2_newcalls();
void l2_suspend();
int l2_freebuffers();
// The back end checked this session's password (TCP): the login does not ask again.
bool l2_verified();
// Binary transfers: 1 turns line-end translation off on the task's channel, 0 on again.
void l2_transparent(int on);

// --- Connections ------------------------------------------------------------------------------

// 1 connected, 0 not. Both texts are upper-cased.
int makeconn(const char* owncall, const char* path);  // may wait
// Listens for a connection to `call` into channel `ch` (0 = refuse); `out` gets the connect
// text, empty when nothing came in.
void l2_accept(const char* call, int ch, std::string& out);
void l2_send_ui(const char* path, const char* text);
void l2_versionline();
std::string l2_versiontext();  // the same line as text
void l2_tnccmd(const char* arg);
// The answer of `tnc` as text, for the command and for tests.
std::string l2_tncanswer(const char* arg);

// Own link call signs that logind listens on (MYCALL, or the box call with -8 and -7).
int l2_owncalls(std::array<std::string, kMaxOwnCalls>& out);

// The connect text for a descriptor: "CALL", "CALL LAST FIRST" or "CALL UPLINK".
std::string l2_connecttext(const l2desc_t& d);

// Monitor lines of a frame, exactly as the monitor window shows them.
std::string l2_frametext(const l2frame_t& f);

// --- Tasks -----------------------------------------------------------------------------------

void logind(char* arg);

// Sets the kill hook of the kernel and the link device of the output.
void l2_install_hooks();
// The task logind starts per connection: the session layer's entry, handed in by the program
// at start (the link layer sits below the sessions). Without one no connection is taken.
void l2_set_session_entry(task_entry entry);
// How logind tells the convers users of the shut-down (from, to, text).
void l2_set_convers(void (*send)(const char* from, const char* to, const char* text));

}  // namespace velmora
