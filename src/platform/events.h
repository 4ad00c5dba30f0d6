// The main loop's sleep: poll() on the descriptors of the link back ends and the terminal,
// woken early by signals or by another thread through a self-pipe.
#pragma once

namespace velmora::platform {

using fd_callback = void (*)(int fd, short revents, void* arg);

enum : short { kPollIn = 0x001, kPollOut = 0x004, kPollErr = 0x008, kPollHup = 0x010 };

void watch_fd(int fd, short events, fd_callback cb, void* arg);
void watch_events(int fd, short events);  // change the events of a watched descriptor
void unwatch_fd(int fd);
// Sleeps up to timeout_ms (-1 for ever) until a watched descriptor is ready or the loop is woken;
// runs the callbacks of the ready descriptors. Returns how many callbacks ran.
int wait_events(int timeout_ms);
void wake_loop();  // async-signal-safe and thread-safe

// SIGTERM, and SIGINT when `sigint_stops`, request the orderly stop; SIGPIPE is ignored.
void install_signals(bool sigint_stops);
int take_stop_signal();  // the signal that asked for a stop, once; 0 when none

}  // namespace velmora::platform

namespace velmora::platform {
// Calls `on_overflow` (on an alternate stack) when a coroutine runs into its guard page.
void install_stack_fault_handler(void (*on_overflow)());
}  // namespace velmora::platform
