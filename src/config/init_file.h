// The mailbox configuration file init.vel: the line parser shared by the file and the sysop's
// command line, the reading at start-up and the save in the file's fixed, commented layout.
#pragma once

#include <cstdint>

namespace velmora {

constexpr const char* kInitFile = "init.vel";
constexpr const char* kInitNew = "init.$$$";
constexpr const char* kInitBackup = "init.bak";
constexpr const char* kInitReplacement = "vel.ini";  // replaces init.vel when it is newer
constexpr int kInitLineLen = 254;                    // longest line read from the file

// Parses one line "key value" (also "key=value") and applies it to the configuration. `line`
// may be changed. `fromfile` is 1 for a line of the file (comments after ';' are cut, control
// characters become blanks), 0 for a sysop's command line. Returns 0 when the first word is no
// key; 1 otherwise, also for blank, comment and section lines and a key without value.
// Does not wait.
[[nodiscard]] int mbinitbef(char* line, int fromfile);

// Resets the configuration to its defaults, lets a newer vel.ini replace init.vel, reads
// init.vel, saves it again and completes the MYCALL list. A missing file leaves the defaults.
void mbinitread();  // may wait

// STIMEOFFSET and SUMMERTIME of a new init.vel, from the host's time zone at `utc`: the
// standard offset in whole hours, and summer time 1 only for a northern zone that moves one
// hour in summer (the station's rule has the northern dates). False, values untouched, when
// the zone is unknown.
[[nodiscard]] bool host_zone_defaults(int64_t utc, int16_t& stimeoffset, int16_t& summertime);

// Writes init.vel from the record through init.$$$, keeping the previous file as init.bak.
// Refused while the box call is invalid and init.vel exists. 0 when written, -1 when not; a
// failed save leaves init.vel and init.bak as they were.
int mbparsave();  // may wait

// The directory maker that USERPATH and INFOPATH call; tests and the fuzz target replace it so
// that parsing creates nothing. nullptr restores the real one.
using config_mkdir_fn = int (*)(const char* path);
void set_config_mkdir(config_mkdir_fn fn);

// Enters this mailbox's own routing line into the H-address database after every reading and
// saving of the configuration; the database installs it.
void set_config_own_entry(void (*fn)());

}  // namespace velmora
