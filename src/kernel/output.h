// Output to the other side of the running task's session: console window, link channel or
// file, chosen by the task's output device; paging with "+?>", the Return key that stops a
// listing, byte counts, the task monitor and link flushing by the send-after count.
#pragma once

#include <string_view>

namespace velmora {

constexpr int kPutfBuffer = 260;
constexpr int kPutfMax = 257;  // longer formatted texts are cut (and traced)

// `format` is a format of the program itself; station texts go through the message formatter
// and are written with putv.
int putf(const char* format, ...) __attribute__((format(printf, 1, 2)));  // may wait
void putv(std::string_view text);                                         // may wait
// Character output with paging; a carriage return is dropped.
int putc(int c);  // may wait
// Device output without paging.
int rawputc(int c);
// Console: refresh the window; link: hand the collected characters to the link.
void flushout();
// Output to a link channel other than the task's own (the sysop downlink).
void link_putc(int port, int c);
void link_flush_port(int port);
// Writes the user's extra line ends (`lf`; 6 writes none).
void putlinefeeds();
// Binary transfers (AutoBIN, binary parts): while on, the task's link passes bytes untranslated
// in both directions (no line-end translation on any back end); what was written before is
// flushed first. Nothing happens for the console or a file.
void binary_mode(bool on);
// Binary mode for the life of the object: every way out of a transfer ends it.
class binary_scope {
 public:
  binary_scope() { binary_mode(true); }
  ~binary_scope() { binary_mode(false); }
  binary_scope(const binary_scope&) = delete;
  binary_scope& operator=(const binary_scope&) = delete;
};
// A protocol line ("#OK#") and its line end, without paging and without looking at the
// input: bytes that follow at once must not be read before the link is switched to binary.
void putline_raw(std::string_view text);
// Copies a character of the running task's input (0x100) or output (0x4000) into the ring of
// a MONITOR that watches the task, unless the monitor's options leave it out (may wait).
void monitor_capture(int c, int cls);

// Where device output goes; the desktop and the link layer install these.
struct output_devices_t {
  void (*console)(int c) = nullptr;  // console window of the running task
  void (*link)(int port, int c) = nullptr;
  void (*console_flush)() = nullptr;
  void (*link_flush)(int port) = nullptr;
  void (*link_binary)(int port, bool on) = nullptr;
};
void set_output_devices(const output_devices_t& devices);
// The link layer installs its part without touching the console's, and the other way round.
void set_link_output(void (*link)(int port, int c), void (*link_flush)(int port));
void set_link_binary(void (*binary)(int port, bool on));
void set_console_output(void (*console)(int c), void (*console_flush)());

}  // namespace velmora
