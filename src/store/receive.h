// Mail text reception: reading a mail's text up to its end marker into the mail file,
// recognising its content kind, checking a partner's routing lines, and receiving a binary
// part in AutoBIN form.
#pragma once

#include <cstdint>

#include "kernel/files.h"

namespace velmora {

constexpr int kPieceLen = 300;  // input is read in pieces of at most this many characters

// Reads the text into `file` (the mail file after its head, text mode) and closes it.
// Returns 1 when an acknowledgement was requested. On abort size and lines are 0; a write or
// close that failed sets mctx().write_failed (may wait).
int writetext(guarded_file& file);
// Receives a binary part announced by `line` ("#BIN#..." without line end); closes `file`.
// Returns the number of bytes received, 0 on a checksum error or refusal (may wait).
long writebin(const char* line, guarded_file& file);

// The AutoBIN checksum (CRC-16, polynomial 0x1021, start 0).
[[nodiscard]] uint16_t autobin_crc(uint16_t crc, uint8_t byte);

}  // namespace velmora
