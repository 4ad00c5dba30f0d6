// link.vel: which link back ends run and their settings, and the facade that serves several
// back ends at once behind one driver.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "link/l2_driver.h"

namespace velmora {

struct tcp_route_t {
  std::string call;  // checked call sign, upper case
  std::string host;
  int port = 0;
  std::string password;  // answer to the far side's "Password:" prompt, may be empty
};

struct link_config_t {
  int sessions = 70;  // incoming sessions at most; more are refused
  // The link time-out: a link that takes no output for this long is cut, so that a peer that
  // stops reading never holds a session (and the files it has open) for ever.
  int timeout_ms = 120000;
  bool sim = false;
  bool tcp = false;
  std::string tcp_host = "127.0.0.1";
  int tcp_port = 6300;
  std::vector<tcp_route_t> routes;
  int offer_ms = 20000;       // a checked TCP login waits this long for a free channel
  int first_line_ms = 20000;  // a TCP stranger must have sent the call by then
  int login_ms = 60000;       // and the password by then (both from the connect)
  int backoff_ms = 2000;      // pause after a first wrong TCP password; doubles per failure
  bool agw = false;
  std::string agw_host = "127.0.0.1";
  int agw_port = 8000;
  int agw_radio = 0;  // radio port of the packet engine
  // Pause before the engine is dialled again after a failure; doubles per failure up to
  // agw_redial_max_ms, and starts again from here once the engine answered.
  int agw_redial_ms = 5000;
  int agw_redial_max_ms = 300000;
};

// Reads the file; writes the commented default first when it is missing. False when the file
// can be neither read nor created. Bad lines are traced and skipped.
bool read_link_config(const char* file, link_config_t& out, bool demo = false);
// Parses the text of a link.vel; `errors` gets one line per bad line.
void parse_link_config(const std::string& text, link_config_t& out,
                       std::vector<std::string>* errors);
// The file a new home gets: every back end commented out, TCP on for the demo station.
std::string default_link_config(bool demo);

// The driver that serves the configured back ends; nullptr when none is configured.
l2_driver* make_link_facade(const link_config_t& conf);
// A facade over the given back ends (tests); it owns them.
l2_driver* make_facade(std::vector<std::unique_ptr<l2_driver>> backends);

// Back end factories (one per file).
std::unique_ptr<l2_driver> make_sim_driver();
std::unique_ptr<l2_driver> make_tcp_driver(const link_config_t& conf);
std::unique_ptr<l2_driver> make_agw_driver(const link_config_t& conf);
// Tests: how the TCP login checks passwords (nullptr: the user database).
int tcp_listen_port();
// The demo station: gives the sysop a random login password, kept in demopw.vel. False while
// the configuration is not read yet (call again later).
bool tcp_demo_password();  // the port the TCP back end listens on (tests listen on port 0)
void tcp_set_login_check(bool (*has)(const char*), bool (*matches)(const char*, std::string_view));

}  // namespace velmora
