// Shared by the files of the command interpreter.
#pragma once

#include "session/command.h"

namespace velmora {

// The entry a keyword acts as (0 = itself), and the handler that serves it.
int command_alias(int number);
command_handler command_handler_of(int number);
// Hooks the interpreter's own commands into the table (once).
void register_own_commands();
void register_info_commands();
void register_session_commands();
void register_viewer_commands();
void register_part_commands();
// The lines of `file` that contain `pattern`, or without one its last 2500 bytes.
void fileview(const char* file, const char* pattern);  // may wait
// The answer to a word nobody takes: message 81, message 82, five errors.
int unknown_command(const char* original);

}  // namespace velmora
