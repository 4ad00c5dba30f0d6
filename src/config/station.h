// The default station: the files a new home needs to run at once, installed from the data
// directory we ship without ever replacing a station's own file, and the demo settings.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The shipped station files: $VELMORA_DATA when set (an absolute path; a relative one is taken
// from the home directory), else the data directory of the build.
std::string station_data_dir();

// Copies every station file below `datadir` that the home lacks, keeping its relative path.
// Names beginning with '.' and the data tree's own notes (*.md, *.tsv) are not station files.
// An existing file is never touched. Returns the number of files installed, or -1 when
// `datadir` is no directory (trace level 2; the station runs without them).
int station_install(const std::string& datadir);

// The demo station's settings, written as init.vel into a home that has neither init.vel nor
// vel.ini. Returns 1 when written, 0 when the home already has its configuration, -1 on error.
int station_demo_seed();

// The start-up step before the configuration is read: the station files, and in demo mode
// the demo settings.
void station_prepare(bool demo);

// How a newcomer reaches the running station. What offers a login adds one line under its
// own name ("console", "tcp") once it really takes logins ("at the console ...", "over TCP
// with telnet 127.0.0.1 6300 ...") and drops it when it stops; a second line under the same
// name replaces the first, so that a way in is never shown twice.
void station_add_login_hint(std::string_view who, std::string_view how);
void station_drop_login_hint(std::string_view who);
void station_clear_login_hints();

// Printed on the console after the configuration is read in demo mode: the station, how to
// log in and how to stop it.
void station_greeting();

// Printed on the console of a station that still has the default box call or sysop call:
// what to set and where, and the demo station as the way to start at once. False when the
// station is set up and nothing was printed.
bool station_setup_hint();

}  // namespace velmora
