// The demo station's TCP login: its sysop gets a random password on the first start, kept in
// demopw.vel (readable by the station's user only), so that a newcomer can log in over telnet
// at once and no password is built into the program or shown on the console.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "config/config.h"
#include "db/user_db.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/link_config.h"
#include "platform/fs.h"

namespace velmora {

namespace {

constexpr const char* kDemoPasswordFile = "demopw.vel";

std::string random_password() {
  static const char kChars[] = "abcdefghijkmnopqrstuvwxyz23456789";
  std::random_device rd;
  std::string pw;
  for (int i = 0; i < 10; ++i) pw += kChars[rd() % (sizeof kChars - 1)];
  return pw;
}

// A plain Linux line end: the newcomer copies the password out of the file (or a script reads
// it), and a CR before the LF would go along as an extra Return after the password.
bool write_private(const char* file, const std::string& text) {
  FILE* f = platform::open_stream(file, "wb");
  if (!f) return false;
  // Private before the secret is in it.
  platform::set_mode(file, 0600);
  bool ok = fputs(text.c_str(), f) >= 0;
  ok = fclose(f) == 0 && ok;
  return ok;
}

}  // namespace

bool tcp_demo_password() {
  // Only once the mailbox start has finished: the configuration then names the sysop.
  if (stopstate().starttime == 0) return false;
  char call[8];
  snprintf(call, sizeof call, "%s", cfg().sysopcall);
  if (!call[0]) return true;
  if (user_has_password(call)) return true;
  user_t u;
  if (!loaduser(call, u, true)) return false;
  std::string pw = random_password();
  snprintf(u.password, sizeof u.password, "%s", pw.c_str());
  if (!write_private(kDemoPasswordFile, pw + "\n") || !saveuser(u)) {
    trace(kTraceError, "tcp", "demo password for %s not set", call);
    platform::remove_file(kDemoPasswordFile);
    return true;
  }
  trace(kTraceNote, "tcp", "demo login password of %s is in %s", call, kDemoPasswordFile);
  return true;
}

}  // namespace velmora
