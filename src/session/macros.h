// The '%' macros of prompts, text files and beacons: one letter stands for a value of the
// station, the session or the user.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/time.h"

namespace velmora {

constexpr const char* kVersionText = "1.06b53";
constexpr size_t kMacroOut = 80;  // expandmacros writes at most this many characters

// What the macros need from the session, the user record and the other subsystems. The
// session layer fills it; values that this module can read itself (date, time, box call,
// check-list size, uptime, the running task's processor time, version) are not in it.
struct macro_values_t {
  int avg_load = 0;           // a: average processor load of the last 8 samples
  const char* board = "";     // b: the session's current board
  const char* call = "";      // c: the user's call sign
  uint32_t check_count = 0;   // e: the number the check-list listing returned
  int link_free_buffers = 0;  // f: the link layer's free buffers (shown divided by 3)
  int helplevel = 0;          // h
  vtime_t logintime = 0;      // i
  bool sysop = false;         // j
  vtime_t lastlogin = 0;      // l: 0 when the user never logged in before
  const char* mybbs = "";     // n: the user's home mailbox
  int logins = 0;             // o: logged-in users
  long free_kb = 0;           // s: free memory in kilobytes
  long bytes = 0;             // w: bytes received plus bytes sent in this session
};

// Writes the text of one macro letter into `out` (at most cap - 1 characters); its length.
size_t chartomakro(char letter, const macro_values_t& values, char* out, size_t cap);
// Copies `text` into `out` (at least kMacroOut + 1 bytes) with every '%' letter replaced.
// At most 80 characters; a macro is added only when the output stays within 79.
void expandmacros(const char* text, char* out, const macro_values_t& values);

}  // namespace velmora
