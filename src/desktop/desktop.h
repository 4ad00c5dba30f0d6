// The console desktop: the first task, the window tasks it starts, and the console device.
// Without a terminal the console runs on standard input and output.
#pragma once

#include "kernel/startup.h"

namespace velmora {

bool desktop_has_terminal();     // a terminal renderer is built in and usable
void desktop_prepare(const start_options_t& o);
void desktop_restore();
void desktop_task(char* arg);    // the Desktop task
void desktop_sysop_loop();       // the Sysop window's console login loop
void console_task(char* arg);    // the Console window task: shows the trace ring

}  // namespace velmora
