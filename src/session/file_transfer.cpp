// Text and AutoBIN transfers of station files to and from the user's session.
#include "session/file_transfer.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/dialog.h"
#include "config/messages.h"
#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/input.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "session/session.h"
#include "util/crc.h"
#include "util/fileops.h"
#include "util/mailname.h"
#include "util/time.h"

namespace velmora {

namespace {

constexpr size_t kShortName = 50;
constexpr int kLine = 299;

std::string temp_target() {
  std::string n = "temp/" + std::string(time2fname(0));
  for (char& c : n) c = char(tolower(static_cast<unsigned char>(c)));
  return n;
}

// Moves the complete temporary file over the target; message 179 on success.
bool replace_target(const std::string& tmp, const char* path, bool existed) {
  if (existed && xunlink(path) != 0 && regfiletime(path)) {
    putv(msgf(177));
    (void)xunlink(tmp.c_str());
    return false;
  }
  if (xrename(tmp.c_str(), path) != 0) {
    putv(msgf(178));
    (void)xunlink(tmp.c_str());
    return false;
  }
  return true;
}

vtime_t from_dostime(uint32_t d) {
  caltime_t c{};
  c.sec = int(d & 31) * 2;
  c.min = int(d >> 5 & 63);
  c.hour = int(d >> 11 & 31);
  c.mday = int(d >> 16 & 31);
  c.mon = int(d >> 21 & 15) - 1;
  c.year = int(d >> 25) + 80;
  return vtime_t(compose(c));
}

int64_t now_ms() { return platform::system_clock_source().monotonic_ms(); }

unsigned long bits_per_second(long bytes, int64_t start) {
  int64_t seconds = (now_ms() - start) / 1000;
  return (unsigned long)(bytes * 8 / (seconds < 1 ? 1 : seconds));
}

bool ready_to_receive(const char* path, const char* kind, bool& existed) {
  existed = regfiletime(path) != 0;
  if (existed) putv(msgf(173));
  putv(msgf(175, kind, path));
  flushout();
  return true;
}

}  // namespace

std::string autobin_header(long length, uint16_t crc, uint32_t dostime, const char* name) {
  char line[120];
  snprintf(line, sizeof line, "#BIN#%ld#|%05u#$%08lX#%s\n", length, unsigned(crc),
           static_cast<unsigned long>(dostime), name);
  return line;
}

std::string fio_shortname(const char* path) {
  const char* slash = strrchr(path, '/');
  std::string name = slash ? slash + 1 : path;
  if (name.size() <= kShortName) return name;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.size() - dot >= kShortName - 1)
    return name.substr(0, kShortName - 1) + "~";
  std::string ext = name.substr(dot);
  return name.substr(0, kShortName - 1 - ext.size()) + "~" + ext;
}

int fio_send_text(const char* path, int limit, bool delete_after) {
  if (!regfiletime(path)) {
    putv(msgf(170, path));
    return 0;
  }
  guarded_file f(path, "lrt");
  if (!f) {
    putv(msgf(172, path));
    return 0;
  }
  if (delete_after) s_fsetopt(f.get(), kOptCloseDelete);
  if (limit < 0 && filesize(path) > -limit) {
    fseek(f.get(), limit, SEEK_END);
    int c;
    while ((c = fgetc(f.get())) != EOF && c != '\n') {
    }
  }
  long sent = 0;
  int c, last = '\n';
  while ((c = fgetc(f.get())) != EOF) {
    putc(c);
    last = c;
    ++sent;
    if (limit > 0 && sent > limit && c == '\n') break;
    if (sent % 256 == 0 && breakcheck()) break;
  }
  if (last != '\n') putc('\n');
  return 1;
}

int fio_receive_text(const char* path) {
  bool existed = false;
  ready_to_receive(path, "TEXT", existed);
  const std::string tmp = temp_target();
  FILE* out = s_fopen(tmp.c_str(), "lwt");
  if (!out) {
    putv(msgf(172, tmp.c_str()));
    return 0;
  }
  s_fsetopt(out, kOptKillDelete);
  long written = 0;
  char line[kLine + 1];
  while (getline(line, kLine, true)) {
    if (strncasecmp(line, "/EX", 3) == 0) break;
    char* z = strchr(line, 26);
    if (z) *z = 0;
    if (line[0] || !z) {
      fprintf(out, "%s\n", line);
      written += long(strlen(line)) + 1;
    }
    if (z || cur_session()->quit) break;
  }
  s_fsetopt(out, kOptNone);
  s_fclose(out);
  if (written == 0) {
    putv(msgf(176));
    (void)xunlink(tmp.c_str());
    return 0;
  }
  if (!replace_target(tmp, path, existed)) return 0;
  putv(msgf(179, path));
  return 1;
}

int fio_send_binary(const char* path, bool delete_after) {
  if (!regfiletime(path)) {
    putv(msgf(170, path));
    return 0;
  }
  const long size = filesize(path);
  if (size == 0) {
    putv(msgf(180, path));
    return 0;
  }
  crcthp_t crc;
  crcfile(crc, path, 0);
  guarded_file f(path, "lrb");
  if (!f) {
    putv(msgf(172, path));
    return 0;
  }
  if (delete_after) s_fsetopt(f.get(), kOptCloseDelete);
  putv(autobin_header(size, crc.value, dos_filetime(filetime(path)), fio_shortname(path).c_str()));
  const int64_t start = now_ms();
  int c;
  while ((c = fgetc(f.get())) != EOF) rawputc(c);
  putf("\nBIN-TX OK (%05u/%04Xh, %lu bit/s)\n", unsigned(crc.value), unsigned(crc.value),
       bits_per_second(size, start));
  return 1;
}

int fio_receive_binary(const char* path) {
  bool existed = false;
  ready_to_receive(path, "AutoBIN", existed);
  char line[kLine + 1] = {};
  do {
    if (!getline(line, kLine, true) || cur_session()->quit) return 0;
  } while (!line[0]);
  if (strncmp(line, "#BIN#", 5) != 0) {
    putv(msgf(176));
    return 0;
  }
  putf("#OK#\n");
  flushout();
  const long length = atol(line + 5);
  const char* crcpos = strstr(line, "#|");
  const long expected = crcpos ? atol(crcpos + 2) : -1;
  const char* timepos = strchr(line, '$');
  const uint32_t dostime = timepos ? uint32_t(strtoul(timepos + 1, nullptr, 16)) : 0;
  const std::string tmp = temp_target();
  FILE* out = s_fopen(tmp.c_str(), "lwb");
  if (!out) {
    putv(msgf(172, tmp.c_str()));
    return 0;
  }
  s_fsetopt(out, kOptKillDelete);
  crcthp_t crc;
  const int64_t start = now_ms();
  long got = 0;
  for (; got < length && !cur_session()->quit; ++got) {
    int c = getc();
    if (c < 0) break;
    uint8_t b = uint8_t(c);
    crc.add(b);
    fputc(b, out);
  }
  s_fsetopt(out, kOptNone);
  s_fclose(out);
  if (got == 0 || got < length) {
    putv(msgf(176));
    (void)xunlink(tmp.c_str());
    return 0;
  }
  if (expected >= 0 && expected != long(crc.value)) {
    putv(msgf(181));
    (void)xunlink(tmp.c_str());
    return 0;
  }
  putf("\nBIN-RX OK (%05u/%04Xh, %lu bit/s)\n", unsigned(crc.value), unsigned(crc.value),
       bits_per_second(got, start));
  if (!replace_target(tmp, path, existed)) return 0;
  if (dostime) (void)platform::set_mtime(path, from_dostime(dostime));
  return 1;
}

}  // namespace velmora
