// The sysop downlink: a connection to a remote station that the sysop types into, with the
// automatic answer to the remote's password challenge from passwd.vel.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "kernel/current.h"
#include "kernel/input.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/l2.h"
#include "session/login.h"
#include "session/session.h"
#include "session/session_task.h"

namespace velmora {

namespace {

struct downlink_state_t {
  char remote[20] = {};
  bool challenge = false;  // a password command was sent, the next lines may ask
  bool connect = false;    // a connect command was sent onwards
  char line[81] = {};
  int len = 0;
};

void send_line(int port, const char* text) {
  for (const char* p = text; *p; ++p) link_putc(port, static_cast<unsigned char>(*p));
  link_putc(port, '\r');
  link_flush_port(port);
}

// The link layer's channel of the running task.
int l2_connect(const char* call, const char* path) {
  if (makeconn(call, path) != 1 || !current().task) return 0;
  return current().task->port;
}
bool l2_is_open(int port) { return current().task && current().task->port == port; }
void l2_drop(int) { l2_disconnect(0); }

// A line the sysop typed; false when it ends the downlink.
bool sysop_line(const downlink_link_t& link, int port, downlink_state_t& d, const char* line) {
  if (line[0] == ':') {
    if (tolower(static_cast<unsigned char>(line[1])) == 'd') {
      link.disconnect(port);
      return false;
    }
    return true;
  }
  send_line(port, line);
  d.challenge =
      strcasecmp(line, "pw") == 0 || strcasecmp(line, "sy") == 0 || strcasecmp(line, "//j") == 0;
  if (strncasecmp(line, "C ", 2) == 0 || strcmp(line, "M") == 0) d.connect = true;
  return true;
}

// A received line while a challenge is expected: answered only for a listed remote.
void answer(int port, downlink_state_t& d) {
  std::string pw;
  if (!passwd_lookup(d.remote, pw)) {
    // Never the local sysop password for a station without its own entry.
    trace(kTraceRoutine, "downlink", "no password for %s", d.remote);
    d.challenge = false;
    return;
  }
  std::string a = downlink_answer(std::string_view(d.line, size_t(d.len)), pw);
  if (!a.empty()) {
    for (char c : a) link_putc(port, c == '\n' ? '\r' : static_cast<unsigned char>(c));
    link_flush_port(port);
    d.challenge = false;
  }
}

}  // namespace

void downlink(const char* path) {
  downlink(path, downlink_link_t{l2_connect, l2_is_open, l2_drop});
}

void downlink(const char* path_in, const downlink_link_t& link) {
  lastfunc("downlink");
  downlink_state_t d;
  std::string path(path_in);
  for (auto& c : path) c = char(toupper(static_cast<unsigned char>(c)));
  std::string name = path;
  if (path.find(':') != std::string::npos) {
    auto blank = path.find(' ');
    if (blank != std::string::npos) name = path.substr(blank + 1);
  }
  name = name.substr(0, name.find_first_of(" -"));
  snprintf(d.remote, sizeof d.remote, "%s", name.c_str());
  putf("Downlink to %s setup...\n\n", path.c_str());
  session_t* s = cur_session();
  int port = s ? link.connect(s->call, path.c_str()) : 0;
  if (port <= 0) {
    putf(">>> Failure with %s\n", path.c_str());
    return;
  }
  putf(">>> Connected to %s\n", path.c_str());
  while (link.is_open(port)) {
    if (inputready()) {
      char line[82];
      getline(line, 79, true);
      if (!sysop_line(link, port, d, line)) break;
    }
    int c;
    while ((c = link_poll_port(port)) >= 0) {
      if (c == '\r') c = '\n';
      putc(c);
      if (c == '\n') {
        d.line[d.len] = 0;
        if (d.challenge) answer(port, d);
        d.len = 0;
      } else if (d.len < 80) {
        d.line[d.len++] = char(c);
      }
    }
    flushout();
    if (stopstate().stopreq || wdelay(53) == 1) break;
  }
  putf(">>> Disconnected from %s\n", path.c_str());
}

}  // namespace velmora
