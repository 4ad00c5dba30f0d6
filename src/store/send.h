// Storing a mail: the SEND dialogue and a partner's send line (mbsend), the preparations
// that may change the destination, the lifetime, writing the mail file and its index record,
// the answers to the sender, E and M messages, the disk guard and in-place header updates.
#pragma once

#include <string>

namespace velmora {

// 1 stored or handled, 0 not stored (may wait).
int mbsend(const char* line, bool setboard);
void update_mail();  // may wait
int mail_lifetime(int limit);
void savemail();  // may wait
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
