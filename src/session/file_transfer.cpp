// Text and AutoBIN transfers of station files to and from the user's session: the sysop
// commands' entry points over the file-transfer object (session/fileio.h).
#include "session/file_transfer.h"

#include <cstdio>
#include <cstring>

#include "session/fileio.h"

namespace velmora {

namespace {

// Longest name shown to the user, with the '~' of a cut name counted in.
constexpr size_t kShortName = 50;

// Works on its own copy of the object. The result of fio_setname can be ignored, because fio_send
// checks the name again and tells the user why it was not usable.
int send(fileio_t f, const char* path, int limit, bool delete_after) {
  (void)fio_setname(f, path);
  fio_setlimit(f, limit);
  // Has to come after fio_setname, which clears the delete flag.
  if (delete_after) fio_deleteafter(f);
  return fio_send(f);
}

int receive(fileio_t f, const char* path) {
  (void)fio_setname(f, path);
  return fio_receive(f);
}

}  // namespace

std::string autobin_header(long length, uint16_t crc, uint32_t dostime, const char* name) {
  char line[120];
  snprintf(line, sizeof line, "#BIN#%ld#|%05u#$%08lX#%s\n", length, unsigned(crc),
           static_cast<unsigned long>(dostime), name);
  return line;
}

// A 60-character name ending in ".txt" keeps its first 45 characters, then "~.txt", 50 in all.
std::string fio_shortname(const char* path) {
  const char* slash = strrchr(path, '/');
  std::string name = slash ? slash + 1 : path;
  if (name.size() <= kShortName) return name;
  size_t dot = name.rfind('.');
  // An extension this long would leave no room for a character before the '~', so the name is cut
  // as if it had none.
  if (dot == std::string::npos || name.size() - dot >= kShortName - 1)
    return name.substr(0, kShortName - 1) + "~";
  std::string ext = name.substr(dot);
  return name.substr(0, kShortName - 1 - ext.size()) + "~" + ext;
}

int fio_send_text(const char* path, int limit, bool delete_after) {
  return send(fio_text(), path, limit, delete_after);
}

int fio_receive_text(const char* path) { return receive(fio_text(), path); }

int fio_send_binary(const char* path, bool delete_after) {
  return send(fio_binary(), path, 0, delete_after);
}

int fio_receive_binary(const char* path) { return receive(fio_binary(), path); }

}  // namespace velmora
