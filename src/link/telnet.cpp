// Telnet decoding and encoding for the TCP back end.
#include "link/telnet.h"

namespace velmora {

namespace {

void put_option(std::string& out, uint8_t verb, uint8_t option) {
  out += char(kIAC);
  out += char(verb);
  out += char(option);
}

// The far side's word on our ECHO offer: true when it was one (and is answered already).
bool echo_answer(telnet_rx_t& st, uint8_t verb, uint8_t option) {
  if (option != kOptEcho || st.echo == telnet_echo::off) return false;
  if (verb == kDONT) {
    st.echo = telnet_echo::off;
    return true;
  }
  if (verb != kDO) return false;
  // A yes to the offer, or a late yes to one we took back (its DONT follows): no answer.
  if (st.echo == telnet_echo::offered) st.echo = telnet_echo::on;
  return true;
}

}  // namespace

void telnet_offer_echo(telnet_rx_t& st, std::string& out) {
  if (st.echo == telnet_echo::offered || st.echo == telnet_echo::on) return;
  st.echo = telnet_echo::offered;
  put_option(out, kWILL, kOptEcho);
}

void telnet_withdraw_echo(telnet_rx_t& st, std::string& out) {
  if (st.echo == telnet_echo::off || st.echo == telnet_echo::withdrawn) return;
  st.echo = telnet_echo::withdrawn;
  put_option(out, kWONT, kOptEcho);
}

size_t telnet_decode(telnet_rx_t& st, const uint8_t* p, size_t n, bool text, std::string& data,
                     std::string& reply, size_t max_out, bool stop_at_return) {
  size_t made = 0;
  bool returned = false;  // a Return was made in text mode
  for (size_t i = 0; i < n; ++i) {
    if (returned && stop_at_return) {
      // Take the LF or NUL of the line end with it, then stop.
      if (st.after_cr && st.state == 0 && (p[i] == '\n' || p[i] == 0)) {
        st.after_cr = false;
        return i + 1;
      }
      return i;
    }
    if (made >= max_out) return i;
    uint8_t c = p[i];
    size_t before = data.size();
    switch (st.state) {
      case 0:
        if (c == kIAC) {
          st.state = 1;
          break;
        }
        if (st.after_cr && (c == '\n' || c == 0)) {
          // The rest of a line end that began in text mode, also when the mode changed
          // right behind its CR.
          st.after_cr = false;
          break;
        }
        if (text) {
          st.after_cr = c == '\r';
          data += c == '\n' ? '\r' : char(c);
          returned = c == '\r' || c == '\n';
        } else {
          st.after_cr = false;
          data += char(c);
        }
        break;
      case 1:
        if (c == kIAC) {
          data += char(0xFF);
          st.after_cr = false;
          st.state = 0;
        } else if (c == kWILL || c == kWONT || c == kDO || c == kDONT) {
          st.verb = c;
          st.state = 2;
        } else if (c == kSB) {
          st.state = 3;
        } else {
          st.state = 0;  // NOP, GA, AYT and the rest carry no data
        }
        break;
      case 2:
        // Refuse everything else; a refusal is never answered, so no loop can start.
        if (!echo_answer(st, st.verb, c) && (st.verb == kDO || st.verb == kWILL))
          put_option(reply, st.verb == kDO ? kWONT : kDONT, c);
        st.state = 0;
        break;
      case 3:
        if (c == kIAC) st.state = 4;
        break;
      case 4:
        st.state = c == kSE ? 0 : 3;
        break;
    }
    made += data.size() - before;
  }
  return n;
}

void telnet_encode(uint8_t c, bool text, std::string& out) {
  if (c == kIAC) {
    out += char(kIAC);
    out += char(kIAC);
  } else if (text && c == '\r') {
    out += "\r\n";
  } else {
    out += char(c);
  }
}

}  // namespace velmora
