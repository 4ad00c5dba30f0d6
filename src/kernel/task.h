// The cooperative task kernel: task records, the ready list and the calls every task uses to
// wait, sleep, lock itself against switches and end. One OS thread runs the kernel and all tasks.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace velmora {

struct session_t;
struct window_t;
struct user_t;
struct monitor_ring_t;
struct task_io_t;
struct io_limits_t;

constexpr int kMaxTasks = 80;     // slots of tasktab; a task's id is its slot
constexpr int kKeyRing = 32;      // key ring size; it holds at most 31 keys
constexpr int kTaskNameLen = 16;  // name, up to 15 characters
constexpr int kCommandLen = 60;   // current command, up to 59 characters
constexpr int kFuncNameLen = 40;  // last function entered, up to 39 characters
constexpr unsigned kTickMs = 55;  // one kernel tick
// The longest delay (about half an hour, within the signed 16-bit tick difference). A task
// that sleeps until something wakes it (t_wake, a stop request) waits this long at most.
constexpr unsigned kSleepMaxMs = 30u * 60u * 1000u;

// What a task waits for.
enum : uint16_t {
  kEventNone = 0,
  kEventSlice = 1,  // ready at its next turn
  kEventFork = 2,   // request form of kEventSlice
  kEventDelay = 3,  // sleeps until `tick`
  kEventKey = 4,    // waits for a key in `keyq`
};

// Device codes of indev/outdev.
enum : uint16_t { kDevNone = 0, kDevConsole = 1, kDevLink = 3, kDevFile = 5 };

// t_fork flags.
enum : uint16_t {
  kForkSession = 0x01,  // the task gets a session record
  kForkWindow = 0x02,   // the task gets its own console window
  kForkFocus = 0x04,    // its window takes the keyboard focus
  kForkBackground = 0x08,
  kForkNoLogout = 0x10,  // no logout when killed; with kForkSession: copy the caller's session
};

using task_entry = void (*)(char* arg);

struct task_context_t;  // saved registers, defined by the kernel

struct task_t {
  uint16_t event = 0;  // kEvent*
  uint16_t tid = 0;    // slot number
  uint16_t port = 0;   // link channel served, 0 = none
  uint16_t lock = 0;   // while above 0 the task is never switched out
  uint16_t indev = 0;  // kDev*
  uint16_t outdev = 0;
  monitor_ring_t* monbuf = nullptr;  // ring of another task's MONITOR, or none
  uint16_t dly = 0;                  // ms of the current or last delay
  uint16_t tick = 0;                 // low tick word: start of slice, or end of delay
  uint32_t cputicks = 0;             // processor time used, in ticks
  uint16_t forkflags = 0;
  int32_t created = 0;    // clock_raw at creation
  int32_t lastinput = 0;  // clock_now of the last input line
  int32_t killtime = 0;   // inactivity kill time, 0 = none
  int32_t warntime = 0;   // inactivity warning time, 0 = none
  uint16_t warned = 0;
  std::array<uint16_t, kKeyRing> keyq{};  // BIOS key words: char low, scan code high
  uint16_t keyin = 0, keyout = 0;
  window_t* window = nullptr;
  session_t* session = nullptr;
  task_io_t* io = nullptr;  // the I/O state of the session, or none
  char name[kTaskNameLen] = {};
  char command[kCommandLen] = {};
  char funcname[kFuncNameLen] = {};
  char downlink[10] = {};
  user_t* user = nullptr;  // the user record embedded in the session, or none
  // Below: Linux mapping of the DOS stack and saved registers.
  task_context_t* context = nullptr;
  char* stack_base = nullptr;  // lowest usable byte of the task's own stack
  size_t stack_size = 0;
  bool kill_requested = false;  // resumed only to unwind its stack
  bool launched = false;
  uint32_t serial = 0;  // distinguishes successive tasks of one slot
  task_entry entry = nullptr;
  char* arg = nullptr;  // the argument text, task memory "parm"
};

// --- Creating and ending tasks ---------------------------------------------------------------

// Requests a task and returns after it has run up to its first wait. Returns its id, or -1
// when all slots are taken. `text` is copied for the task; its first 15 characters name it.
int t_fork(uint16_t flags, uint16_t port, task_entry entry, const char* text);  // may wait
// Ends the running task: it is killed by the main loop at the end of the round. Returns only
// when no task runs (main loop).
void t_exit();
// Kills a waiting task; 1 when it was found in the ready list and killed.
int killtask(int tid, int how);
int killport(int port);
int taskport0(int port);

// --- Waiting -----------------------------------------------------------------------------------

// 1 when it returned without a switch, 0 after the task was switched out and resumed.
int waitfor(int event);  // may wait
// 1 when it returned without sleeping (no task, or locked), 0 after the sleep. Longer delays
// than kSleepMaxMs are cut to it.
int wdelay(unsigned ms);  // may wait
void t_lock();
void t_unlock(bool clear = false);

// Keys of the running task's ring.
int t_kbhit();
int t_getkey();  // may wait
// Puts a key into a task's ring; false when the ring is full (the key is lost).
bool t_putkey(int tid, uint16_t key);

// Wakes a task that sleeps in wdelay at once (an awaited event arrived); no effect otherwise.
// A stop request wakes every sleeping task, so that each loop sees it.
void t_wake(int tid);

// --- Names and bookkeeping -----------------------------------------------------------------------

int t_tid();
std::string_view t_name(int tid);
task_t* t_task(int tid);  // record of a used slot, or nullptr
// `name` must live for the whole run (a literal): the watchdog reads it from its own thread.
void lastfunc(const char* name);
void lastcmd(const char* text);

// --- Kernel state for listings and diagnostics -------------------------------------------------

uint32_t ticks();                 // the tick counter (55 ms of CLOCK_MONOTONIC)
char status_letter();             // last activity letter
int kernel_tjob();                // the kernel's state code
int lowest_free_stack();          // smallest untouched stack seen in a dead task, in bytes
int stack_used(const task_t& t);  // bytes of its stack a task has touched
int stack_limit();                // bytes of stack every task has
int ready_count();
int ready_at(int pos);  // id at position pos (0 = front) of the ready list

// --- Main loop -----------------------------------------------------------------------------------

// Runs the kernel until the final stop; `first` is the first task (the desktop).
void maintask(task_entry first, const char* first_name);

// Upward seam of the kernel: what the main loop calls between task turns (the desktop's
// window service, keyboard poll, idle wait). Each is optional.
struct kernel_hooks_t {
  void (*window_service)() = nullptr;
  bool (*keyboard_poll)() = nullptr;  // returns true for the program-exit key
  void (*periodic)() = nullptr;       // called about once a second from the main loop
  // Milliseconds until the window service has work again (a changed window waiting for its
  // periodic pass, a full redraw after its pause); -1 when none. Bounds the idle sleep.
  int (*idle_limit_ms)() = nullptr;
};
void set_kernel_hooks(const kernel_hooks_t& hooks);
// The hooks and services installed so far: a subsystem changes only its own fields.
kernel_hooks_t kernel_hooks();

// Upward seam of the kernel: what the session layer supplies to task creation and the kill
// (session records, their I/O state and user record, output limits, logout). Each is
// optional.
struct task_services_t {
  // Creates the session record of a new task (flag 1), a copy of `parent` when given.
  session_t* (*session_create)(task_t* task, const session_t* parent) = nullptr;
  void (*session_destroy)(task_t* task) = nullptr;
  user_t* (*session_user)(session_t* s) = nullptr;
  task_io_t* (*session_io)(session_t* s) = nullptr;
  // The running session's output limits (kernel/output.h obeys them); none without it.
  io_limits_t (*io_limits)() = nullptr;
  // Logs the killed task's user out (the task is current while it runs).
  void (*logout)(int how) = nullptr;
  window_t* (*window_create)(task_t* task) = nullptr;
  void (*window_close)(task_t* task) = nullptr;
  void (*window_store)(task_t* task) = nullptr;  // keep the drawing state before a switch
  void (*disconnect)(int port) = nullptr;        // the link layer drops a channel
};
void set_task_services(const task_services_t& services);
task_services_t task_services();

// Keyboard focus: the task whose window receives typed keys.
int focus_tid();
void set_focus(int tid);

// Process-wide stop state.
struct stop_state_t {
  bool stopreq = false;      // stop requested; every task loop ends when it sees it
  const char* stopmsg = "";  // reason of the stop
  bool stopped = false;      // final stop: trace writes nothing more, main loop returns
  bool restart = false;      // after the stop the program starts itself again (SHUTDOWN -R)
  char fatalmsg[59] = {};    // message of a fatal error, printed at exit
  int32_t starttime = 0;     // when the mailbox start finished
};
stop_state_t& stopstate();
void stopreq(const char* reason);

}  // namespace velmora
