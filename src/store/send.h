// Storing a mail: the SEND dialogue and a partner's send line (mbsend), the preparations
// that may change the destination, the lifetime, writing the mail file and its index record,
// the answers to the sender, E and M messages, the disk guard and in-place header updates.
#pragma once

#include <string>

namespace velmora {

// 1 stored or handled, 0 not stored: refused, or storing failed (may wait).
int mbsend(const char* line, bool setboard);
void update_mail();  // may wait
int mail_lifetime(int limit);
// Writes the mail file and its index record. False when an error (no directory, a file that
// cannot be created or written, the index) kept a mail from being stored; a mail dropped on
// purpose (aborted, empty, discarded by the filter) is true (may wait).
[[nodiscard]] bool savemail();
void putok();
void putno(const std::string& reason);
void putrej(const std::string& reason);
void putlater(const std::string& reason);
void save_em();
[[nodiscard]] int diskfull();
void writelines();
void writemailflags();

// Largest binary part a mail may carry, in bytes.
constexpr long kMaxBinaryPart = 50L * 1024 * 1024;

}  // namespace velmora
