// Input from the other side of the running task's session: the line reader by input device
// (console line editor, link line, import file), single characters and the test whether
// input waits.
#pragma once

#include <cstddef>

namespace velmora {

// Next input character, waiting for it; 0 when the device has none.
int getc();  // may wait
// Reads one line into `buf` (at most |max| characters plus the terminator). With `strip` the
// line end is removed. 1 normally, 0 when the input file ended.
int getline(char* buf, int max, bool strip = true);  // may wait
// Nonzero when input can be read without waiting: devices 0 and 5 always 1, the console the
// waiting key's character (its scan code when the character is 0), the link its peek.
int inputready();
// Send credit of the output: 1 for console and file, the link layer's room for a link.
int outputroom();

// Input from a link channel other than the task's own (the sysop downlink): the next waiting
// character, or -1 when none waits.
int link_poll_port(int port);

// Where device input comes from. The link layer fills its part (port = the task's channel);
// the desktop's window line editor is optional: without it the console reads key by key.
struct input_devices_t {
  int (*link_getline)(int port, char* buf, int max) = nullptr;  // length, waits for a line
  int (*link_getc)(int port) = nullptr;                         // waits for a character
  int (*link_peek)(int port) = nullptr;                         // next character or 0
  int (*link_room)(int port) = nullptr;                         // send credit
  int (*window_getline)(char* buf, int max) = nullptr;          // console line editor
};
void set_input_devices(const input_devices_t& devices);
void set_link_input(int (*getline)(int, char*, int), int (*getc)(int), int (*peek)(int),
                    int (*room)(int));
void set_window_getline(int (*fn)(char* buf, int max));

}  // namespace velmora
