// Output to the other side of the running task's session: console window, link channel or
// file, chosen by the task's output device.
#pragma once

#include <string_view>

namespace velmora {

// `format` is a format of the program itself; station texts go through the message formatter.
int putf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void putv(std::string_view text);
int putc(int c);
int rawputc(int c);

// Where device output goes; the desktop and the link layer install these.
struct output_devices_t {
  void (*console)(int c) = nullptr;  // console window of the running task
  void (*link)(int port, int c) = nullptr;
};
void set_output_devices(const output_devices_t& devices);

}  // namespace velmora
