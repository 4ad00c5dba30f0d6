// The call-sign checks that read the configuration: CALLFORMAT for what a call sign is, the
// box call for which addresses are our own.
#include "config/calls.h"

#include <cstring>
#include <string_view>

#include "config/config.h"
#include "kernel/task.h"
#include "util/callsign.h"

namespace velmora {

namespace {

inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool equal_nocase(std::string_view a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; i++)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

}  // namespace

int callok(char* text) {
  lastfunc("callok");
  return callok_format(text, cfg().callformat);
}

int destkind(const char* address) {
  lastfunc("destkind");
  const size_t n = std::strlen(address);
  if (n < 2 || n > kAddressLen) return kDestBad;
  char buf[kAddressLen + 1];
  for (size_t i = 0; i <= n; i++) buf[i] = upper(address[i]);
  if (char* dot = std::strchr(buf, '.')) *dot = 0;
  // Only an SSID of the station's own call is dropped; other calls with an SSID are unusable.
  const char* box = cfg().boxcall;
  if (box[0] && std::strstr(buf, box)) {
    if (char* dash = std::strchr(buf, '-')) *dash = 0;
  }
  if (std::strlen(buf) > kCallLen) return kDestBad;
  return callok(buf) ? kDestCall : kDestBoard;
}

char mailtype(const char* dest) {
  char buf[kCallLen + 1];
  const size_t n = std::strlen(dest);
  if (n == 0 || n > kCallLen) return 'B';
  std::memcpy(buf, dest, n + 1);
  return callok(buf) ? 'P' : 'B';
}

int isboxcall(const char* address) {
  if (!address[0]) return 2;
  // Compared without case: an own address typed in lower case is still our own.
  return equal_nocase(callpart(address), cfg().boxcall) ? 1 : 0;
}

}  // namespace velmora
