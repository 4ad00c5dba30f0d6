// Weak stand-ins for session-layer calls the link layer uses, for builds in which the session
// layer is not linked yet. The real definitions replace them; delete this file once they do.
#include <string_view>

#include "db/user_db.h"
#include "link/l2.h"
#include "session/input.h"
#include "session/login.h"
#include "session/output.h"
#include "session/session_task.h"

namespace velmora {

__attribute__((weak)) void boxusertask(char*) {
  lastfunc("boxusertask");
  l2_attach();
  const char* text = "Velmora: sessions are not available yet.\r";
  for (const char* p = text; *p; ++p) l2_putc(*p);
  l2_flush();
  l2_disconnect(1);
}

__attribute__((weak)) void signal_sound(int) {}
__attribute__((weak)) void mblogout(int) {}

// Without a user database nobody has a password, so TCP logins are refused.
__attribute__((weak)) bool user_has_password(const char*) { return false; }
__attribute__((weak)) bool user_password_matches(const char*, std::string_view) { return false; }

__attribute__((weak)) void set_link_output(void (*)(int, int), void (*)(int)) {}
__attribute__((weak)) void set_link_input(int (*)(int, char*, int), int (*)(int), int (*)(int),
                                          int (*)(int)) {}

}  // namespace velmora
