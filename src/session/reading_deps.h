// The session record and the helpers that reading, listing, changing mails and the user
// settings take from other subsystems, reached through this one header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "config/calls.h"
#include "config/config.h"
#include "config/dialog.h"
#include "config/messages.h"
#include "db/user_db.h"
#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/input.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "session/command.h"
#include "session/session.h"
#include "util/encoding.h"
#include "util/fileops.h"
#include "util/mailname.h"
#include "util/msgformat.h"
#include "util/options.h"
#include "util/pattern.h"
#include "util/time.h"
#include "util/words.h"

namespace velmora {

inline void rd_linefeeds() { putlinefeeds(); }
inline int rd_break() { return breakcheck(); }

// The running session; the reading code is only ever called inside one.
inline session_t& rd_session() { return *current().session; }

// Past the leading blanks.
inline char* skipsp(char* t) {
  while (*t == ' ') ++t;
  return t;
}
inline const char* skipsp(const char* t) {
  while (*t == ' ') ++t;
  return t;
}

// Message n formatted and written to the user.
template <typename... A>
void putmsg(int n, const A&... args) {
  putv(msgf(n, args...));
}

}  // namespace velmora
