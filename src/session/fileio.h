// File transfer with the user of the running session: a text kind (a file sent whole, its
// beginning or its end; typed lines received up to "/EX" or Ctrl-Z) and a binary kind (the
// AutoBIN form: a "#BIN#" header with length, CRC, file time and name, then the raw bytes).
//
// Every name a command gives passes `fio_setname`, which keeps it inside the home (relative,
// no "..", no control characters); a refused name sends and receives nothing. Received files
// are written to temp/ first and renamed onto the target only when complete and, for AutoBIN,
// when the announced CRC matches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "session/file_transfer.h"
#include "util/time.h"

namespace velmora {

constexpr size_t kFioShortName = 50;  // shown names are cut to this
constexpr size_t kFioPathLen = 150;   // longer paths are refused
constexpr size_t kFioHeaderLen = 80;  // an own header text replaces the AutoBIN line
constexpr int kFioLineLen = 299;      // characters of a received line
constexpr int kFioBeginLimit = 2000;  // BEGIN and TAIL: characters from the start or the end

enum class fio_kind : uint8_t { text = 0, binary = 128 };

struct fileio_t {
  fio_kind kind = fio_kind::text;
  bool named = false;     // a name was set and accepted
  bool refused = false;   // the name left the home and was refused
  bool exists = false;    // the file existed when the name was set
  std::string shortname;  // last path component, at most kFioShortName characters
  std::string directory;  // the path up to its last '/', empty for the home itself
  std::string path;       // the full name, '\' turned into '/', lower case
  int32_t size = 0;       // file length minus the offset
  int32_t offset = 0;     // where sending starts
  vtime_t ftime = 0;      // modification time
  uint32_t dostime = 0;   // the same as DOS packed date and time
  bool delafter = false;  // delete the file when it has been sent
  int32_t sent = 0;       // characters sent so far (text kind)
  uint16_t crc = 0;       // CRCthp of the file from the offset (binary kind)
  int limit = 0;          // text kind: 0 whole, n > 0 up to a line end after n, n < 0 the end
  std::string header;     // binary kind: replaces the AutoBIN line when not empty
};

[[nodiscard]] fileio_t fio_text();
[[nodiscard]] fileio_t fio_binary();
// Ends the object; a file still open is not, as every transfer closes its own.
void fio_destroy(fileio_t& f);

// Sets the file name; false (and the object unnamed) for an empty name or one that leaves the
// home. For the binary kind the CRC of the file from the offset is computed (may wait).
bool fio_setname(fileio_t& f, const char* name);
// A new start offset; size and CRC follow it (may wait).
void fio_setoffset(fileio_t& f, int32_t offset);
void fio_deleteafter(fileio_t& f);
void fio_setlimit(fileio_t& f, int limit);
void fio_setheader(fileio_t& f, const char* text);

// The kind's send or receive through the session's input and output; 1 done, 0 failed (the
// user was told why). Both may wait.
int fio_send(fileio_t& f);
int fio_receive(fileio_t& f);

struct autobin_head_t {
  long length = 0;
  bool hascrc = false;
  uint16_t crc = 0;
  bool hastime = false;
  uint32_t dostime = 0;
};
// Reads "#BIN#length[#|crc][#$time][#name]"; false (out untouched) when the line does not
// begin with "#BIN#" and a length above 0, or a CRC or time field is not a number in range.
[[nodiscard]] bool autobin_parse(std::string_view line, autobin_head_t& out);

}  // namespace velmora
