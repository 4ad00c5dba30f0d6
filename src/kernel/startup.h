// Program start and stop: the command line, the home directory, the working directories,
// the mailbox start in the Sysop task and the exit handler.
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

// The program: options, home, kernel. Returns the exit code.
int velmora_main(int argc, char** argv);

void mkworkdirs();     // creates the working directories below the home directory
void emptytempdir();
void mbmainbegin();    // brings the mailbox up, in the Sysop task
void mbwindows(char* arg);  // the Sysop window task

}  // namespace velmora
