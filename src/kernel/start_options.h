// How the program was started: the DOS options, the demo flag and the home directory. The
// program's start fills the record from the command line; every layer may read it.
#pragma once

#include <string>

namespace velmora {

constexpr const char* kVersion = "V1.06b53";

struct start_options_t {
  bool shortscreen = false;  // /C
  bool mono = false;         // /M
  bool novideo = false;      // /N
  bool headless = false;     // /N, or standard input is no terminal
  bool demo = false;         // --demo: a new home gets the demo station's settings
  std::string home;          // the home directory, absolute
};

const start_options_t& start_options();
start_options_t& start_options_mut();  // for the program's start only

}  // namespace velmora
