// Program start and stop: the command line, the home directory, the working directories,
// the mailbox start in the Sysop task and the exit handler.
#pragma once

#include "kernel/start_options.h"

namespace velmora {

// The program: options, home, kernel. Returns the exit code.
int velmora_main(int argc, char** argv);

void mkworkdirs();  // creates the working directories below the home directory
void emptytempdir();
void mbmainbegin();  // brings the mailbox up, in the Sysop task

}  // namespace velmora
