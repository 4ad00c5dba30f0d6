// READ, HEADER and NEXT: the header line from option letters, the readers, the title, the
// path, the stored header lines and the text of a mail; marking a mail read in its read-by
// line and, in the reader's own box, in the index; REPLY and COMMENT send lines.
#pragma once

#include <cstdint>
#include <string>

#include "store/mail_header.h"

namespace velmora {

// Parses line 1 of a mail file; false (h untouched) when it has no destination.
[[nodiscard]] bool parse_mailhead(const char* line, header_t& h);

// Writes `call` and a blank over the first run of seven dots, unless it is there already;
// true when the line changed. The line keeps its length.
bool readby_mark(char* line, const char* call);
// The title of a reply: "Re: x", "Re^2:x", "Re^n+1..." after Re^n.
std::string reply_title(const char* old);

// READ (headeronly 0) and HEADER (1); 1 when something was read.
int mbread(char* args, bool headeronly);  // may wait
// Shows the mail whose file is the session's mailpath.
void read_file(bool headeronly);  // may wait
// Marks the current mail read by the session's user (unmark: sysop only, clears all).
void markread(bool unmark);  // may wait
// The send line of a reply (comment 0) or comment (1) to the current mail; "" when the
// mail cannot be read.
std::string reply_sendline(bool comment);  // may wait
// 1 when the session may treat the current mail as its own.
int ownmail(const char* from, const char* to);

// READ, HEADER, KOPF, NEXT.
void read_command(char* args, int number);

}  // namespace velmora
