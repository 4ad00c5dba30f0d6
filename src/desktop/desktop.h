// The console desktop: the first task, the window tasks it starts, and the console device.
// Without a terminal the console runs on standard input and output.
#pragma once

#include "kernel/start_options.h"

namespace velmora {

bool desktop_has_terminal();     // a terminal renderer is built in and usable
// `mailbox_start` brings the mailbox up: the Sysop window runs it before its console login.
void desktop_prepare(const start_options_t& o, void (*mailbox_start)());
void desktop_restore();
bool desktop_headless();         // no screen: console on standard input and output
void desktop_task(char* arg);    // the Desktop task
void desktop_sysop_loop();       // the Sysop window's console login loop
void console_task(char* arg);    // the Console window task: shows the trace ring
// List windows of the sysop commands: Users (flags 7, the title as argument) and Tasks
// (flags 3, option letters as argument for the task list).
void users_window(char* arg);
void tasks_window(char* arg);

// Reads a line typed at the console into `buf` (at most `max` characters and the terminator,
// no line end) and returns its length. On the screen the line editor runs in the task's window and the line
// is echoed there; headless the keys come from standard input and are not echoed. May wait.
int window_getline(char* buf, int max);


}  // namespace velmora
