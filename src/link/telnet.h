// The telnet side of the TCP back end: option negotiation answered (every option refused but
// the ECHO we offer while a password is typed) and stripped, IAC IAC as one 0xFF byte, and line
// ends between people's terminals and the CR line ends of the mailbox. Binary (transparent) mode
// translates no line end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace velmora {

constexpr uint8_t kIAC = 255, kDONT = 254, kDO = 253, kWONT = 252, kWILL = 251, kSB = 250,
                  kSE = 240;
constexpr uint8_t kOptEcho = 1;

// Our side of the ECHO option: the far terminal stops echoing what is typed while we "will".
enum class telnet_echo : uint8_t {
  off,        // refused, as every option
  offered,    // WILL ECHO sent; DO ECHO is its answer
  on,         // the far side agreed
  withdrawn,  // WONT ECHO sent; DONT ECHO is its answer
};

struct telnet_rx_t {
  int state = 0;  // 0 data, 1 after IAC, 2 option byte of WILL/WONT/DO/DONT, 3 in SB, 4 IAC in SB
  uint8_t verb = 0;
  bool after_cr = false;
  telnet_echo echo = telnet_echo::off;
};

// Asks the far terminal not to echo (a password follows), and lets it echo again. Each
// appends the request to `out` and changes nothing when it is in force already.
void telnet_offer_echo(telnet_rx_t& st, std::string& out);
void telnet_withdraw_echo(telnet_rx_t& st, std::string& out);

// Decodes bytes from the wire: data goes to `data`, negotiation answers to `reply`. In text
// mode CR LF and CR NUL become CR, and a lone LF becomes CR.
// Returns how many bytes of `p` it took: all of them, unless `max_out` data bytes were made or,
// with `stop_at_return` in text mode, a Return was made (the LF or NUL of a CR LF or CR NUL
// right behind it is taken with it). The mode can then change for the bytes that follow.
size_t telnet_decode(telnet_rx_t& st, const uint8_t* p, size_t n, bool text, std::string& data,
                     std::string& reply, size_t max_out = SIZE_MAX, bool stop_at_return = false);
// Encodes one byte of the mailbox for the wire: 0xFF doubled; in text mode CR becomes CR LF.
void telnet_encode(uint8_t c, bool text, std::string& out);

}  // namespace velmora
