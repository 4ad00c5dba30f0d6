// New mail files: every writer of a mail file (storing, transfer and copies, imports, and the
// time-named temporary files beside them) creates it here, under the next free name of its
// directory and exclusively, so an existing file is never opened for writing.
#pragma once

#include <string>

#include "kernel/files.h"
#include "util/mailname.h"

namespace velmora {

// Marks a new mail file as being stored from its creation until the mark goes (the store's
// end, or the unwind of a killed task): index rebuilds leave such a file to its writer.
class mailfile_mark {
 public:
  mailfile_mark() = default;
  ~mailfile_mark() { clear(); }
  mailfile_mark(const mailfile_mark&) = delete;
  mailfile_mark& operator=(const mailfile_mark&) = delete;
  void set(const std::string& path);
  void clear();

 private:
  std::string path_;
};

struct mailfile_t {
  guarded_file file;   // open in the mode asked for
  std::string path;    // directory and file name, lower case
  char name[8] = {};   // the 7-character name, upper case
  mailfile_mark mark;  // the file is being stored while this lives
};

// Creates a new file in `dir` (a directory below the home, with or without a trailing '/'):
// `wanted` (a 7-character name) when it is given and free, else the next name of the
// directory's own sequence, which follows every name the directory held when it was first
// used in this run, so names keep their arrival order across restarts. `suffix` follows the
// name in the file name (".imp"); `mode` is a guarded write mode ("lw+t", "sw+t", "swt"). A name
// that exists or is open is passed over for the next one. False with errno when no file could
// be created (EEXIST: no free name); `out` is written only on success (may wait).
[[nodiscard]] bool create_mailfile(const char* dir, const char* mode, mailfile_t& out,
                                   const char* wanted = nullptr, const char* suffix = "");

// True while the mail file `name` of directory `dir` is being stored (its mark lives).
[[nodiscard]] bool mailfile_storing(const char* dir, const char* name);

// Test hooks: the clock of the sequences (nullptr: clock_now), and forgetting every
// directory's sequence, as a restart does.
void mailfile_set_clock(vtime_t (*now)());
void mailfile_reset();

}  // namespace velmora
