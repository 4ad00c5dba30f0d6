// File transfer between a station file and the user: text sent whole, its beginning or its
// end, typed text received up to /EX or Ctrl-Z, and binary files in the AutoBIN form (a
// "#BIN#" header line with length, CRC, file time and name, then the raw bytes). Received
// files go to a temporary file first and replace the target only when complete.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// The AutoBIN header line for `length` bytes with the CRCthp `crc`, the DOS file time and the
// short name, with its line end.
std::string autobin_header(long length, uint16_t crc, uint32_t dostime, const char* name);
// The last component of a path as shown to the user: at most 50 characters, a longer one cut
// with '~' before its extension.
std::string fio_shortname(const char* path);

// Text: limit 0 the whole file, n > 0 up to the first line end after n characters, n < 0 the
// last -n bytes from the next line start. 1 when sent (may wait).
int fio_send_text(const char* path, int limit, bool delete_after);
int fio_receive_text(const char* path);                    // may wait
int fio_send_binary(const char* path, bool delete_after);  // may wait
int fio_receive_binary(const char* path);                  // may wait

}  // namespace velmora
