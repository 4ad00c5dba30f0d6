// Tests shared by the notices that the system sends on its own.
#include "store/autoreply.h"

#include <cstring>

#include "config/calls.h"
#include "kernel/task.h"

namespace velmora {

namespace {

// Decides whether an automatic notice may go to a mail's sender by a chain of tests that each end
// with 0 on failure, the title prefixes first and the mailbox lookup last, and separately whether
// an uplink is one of the gateways.
constexpr const char* kOwnNotices[] = {"UNKNOWN", "HOLD", "CP ", "New cal"};
constexpr const char* kGatewayUplinks[] = {"Import", "TCP/IP", "HTTP", "POP3", "SMTP", "NNTP"};

bool same_call(const char* a, const char* b) {
  for (; *a && *b; a++, b++) {
    const char ca = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 32) : *a;
    const char cb = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 32) : *b;
    if (ca != cb) return false;
  }
  // Equal only when both strings end together, so a call that is a mere prefix of the other
  // differs.
  return *a == *b;
}

}  // namespace

int autoreplyok(const autoreply_mail_t& m) {
  lastfunc("autoreplyok");
  const char* title = m.title ? m.title : "";
  for (const char* t : kOwnNotices)
    if (std::strncmp(title, t, std::strlen(t)) == 0) return 0;
  char from[kCallLen + 1];
  const char* f = m.from ? m.from : "";
  const size_t n = std::strlen(f);
  // This length limit keeps the copy below, n + 1 bytes with its terminator, within from.
  if (n == 0 || n > static_cast<size_t>(kCallLen)) return 0;
  std::memcpy(from, f, n + 1);
  if (!callok(from)) return 0;
  if (same_call(from, m.to ? m.to : "")) return 0;
  if (!m.usermail) return 0;
  if (m.type != 'P') return 0;
  if (m.hadr_time && m.hadr_time(from) != 0) return 0;
  return 1;
}

int plainuplink(const char* uplink) {
  if (!uplink) return 1;
  for (const char* u : kGatewayUplinks)
    if (std::strcmp(uplink, u) == 0) return 0;
  return 1;
}

}  // namespace velmora
