// The console desktop: the first task, the window tasks it starts, and the console device.
// Without a terminal the console runs on standard input and output.
#pragma once

#include "kernel/startup.h"

namespace velmora {

bool desktop_has_terminal();     // a terminal renderer is built in and usable
void desktop_prepare(const start_options_t& o);
void desktop_restore();
bool desktop_headless();         // no screen: console on standard input and output
void desktop_task(char* arg);    // the Desktop task
void desktop_sysop_loop();       // the Sysop window's console login loop
void console_task(char* arg);    // the Console window task: shows the trace ring

// Reads a line typed at the console into `buf` (at most max - 1 characters, no line end) and
// returns its length. On the screen the line editor runs in the task's window and the line
// is echoed there; headless the keys come from standard input and are not echoed. May wait.
int window_getline(char* buf, int max);

// What the session layer supplies to the console windows. Until it is installed the Sysop
// window offers a plain line prompt that only echoes.
struct console_session_t {
  void (*sysop_login)() = nullptr;               // one console login and session (Sysop window)
  void (*login_window)(const char* text) = nullptr;  // the desktop's Login: "call [connected]"
};
void set_console_session(const console_session_t& s);

}  // namespace velmora
