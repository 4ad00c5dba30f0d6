// The per-task state of task input and output: byte counts, paging, the stop of a listing,
// redirection into and out of files, the link's send-after fill and the activity that the
// task monitor filters by. A session record is one (the session layer derives its record
// from it); a task without one reads and writes without paging or counts.
#pragma once

#include <cstdint>
#include <cstdio>

namespace velmora {

struct task_io_t {
  uint32_t txbytes = 0, rxbytes = 0;
  uint16_t pagelines = 0;                 // lines written since the last input or paging prompt
  uint16_t abort = 0;                     // 0 running, 1 stop asked, 2 stop reported
  uint16_t quit = 0;                      // 1 end, 2 end and drop the link at once
  uint8_t nopaging = 0;                   // the user answered the paging prompt with C
  FILE* infile = nullptr;                 // input lines while indev is kDevFile
  FILE* outfile = nullptr;                // output while outdev is kDevFile
  uint8_t inrestore = 0, outrestore = 0;  // devices to return to when the file ends
  uint8_t linkfill = 0;                   // characters written to the link since the last flush
  uint16_t job = 0;                       // activity (kJob* of the session layer)
};

// What the output needs from the running session's user: the page length (0 = no paging),
// the send-after count on a link (0 = none) and the extra line ends (6 = none at all).
struct io_limits_t {
  int lines = 0;
  int paclen = 0;
  int lf = 6;
};

}  // namespace velmora
