// The terminal: shows the virtual screen with ncurses, writing only the cells that changed,
// follows size changes and turns the terminal's keys into BIOS key words (character in the
// low byte, scan code in the high byte). Nothing outside this file knows about ncurses.
#pragma once

#include <cstdint>

namespace velmora::platform {

// Standard input and output are terminals of a known type.
bool terminal_usable();
// Takes over the terminal (alternate screen, raw keys). False when it cannot.
bool terminal_open();
// Runs the renderer on a new pseudo-terminal of the given size and terminal type instead of
// the real one; `master` receives the descriptor that reads what it writes (benchmarks, tests).
bool terminal_open_pty(int cols, int rows, const char* term, int& master);
void terminal_close();
bool terminal_is_open();

void terminal_size(int& cols, int& rows);
bool terminal_has_colour();
bool terminal_utf8();
int terminal_fd();  // descriptor that becomes readable when a key is typed

// Shows `cells` (cols x rows, character in code page 437 low, attribute high). Only cells that
// differ from the last call are handed to ncurses, which writes the least it can.
void terminal_present(const uint16_t* cells, int cols, int rows, int cur_x, int cur_y);
void terminal_invalidate();  // the next present repaints everything

// Reads every key that is waiting (call when terminal_fd() is readable).
void terminal_read();
// The next key read, with the shift state it was typed with; false when none.
bool terminal_key(uint16_t& key, bool& shift);
// True once after the terminal changed its size; gives the new size.
bool terminal_resized(int& cols, int& rows);
void terminal_beep();

// Gives the terminal back to the shell for a while, and takes it again.
void terminal_suspend();
void terminal_resume();

// Translation tables, public for tests.
uint32_t cp437_to_unicode(uint8_t c);
int unicode_to_cp437(uint32_t u);  // -1 when code page 437 has no such character
uint16_t alt_key(int ch);          // BIOS word of Alt and a letter or digit, 0 for others

}  // namespace velmora::platform
