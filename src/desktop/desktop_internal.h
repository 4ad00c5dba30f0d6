// Shared between the desktop's own files: the mode, the pending desktop command and the
// screen set-up of the two console modes.
#pragma once

#include <cstdint>

#include "kernel/start_options.h"

namespace velmora {

struct desktop_state_t {
  bool headless = true;
  int pending = 0;          // pending desktop command: 1..40 F-key value or an Alt letter
  bool shift = false;       // shift state of the last key read
  bool dos_saved = false;   // the terminal's own screen is put away
  bool first_init = true;
  uint32_t next_periodic = 0;  // tick of the next periodic window-service pass
  uint32_t redraw_pause = 0;   // no full redraw before this tick
  uint32_t next_status = 0;    // tick of the next status-line update
  int last_letter_col = -1;
  start_options_t opts;
  void (*mailbox_start)() = nullptr;  // the program's mailbox start, run in the Sysop window
};
// The desktop's state, shared by its files.
desktop_state_t& desktop_state();

void headless_prepare();
bool terminal_prepare();   // false when the terminal cannot be used
void terminal_restore();
void install_window_services();
// Tells the newcomer that the Sysop window takes the console login.
void offer_console_login();

// Screen of the terminal mode.
void screeninit();
void screensave(int copy);
void screenrestore();
void saverstart();
void savercheck(int force);
void window_service();
int window_service_due_ms();  // ms until the window service has work, -1 when none

}  // namespace velmora
