// The session record and the helpers that reading, listing, changing mails and the user
// settings take from other subsystems, reached through this one header.
#pragma once

// While the session record still pulls in its temporary helper header, whose names clash
// with the real helpers of util and config, those names are moved aside for the duration of
// the include. The block switches itself off once that header is gone.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "config/messages.h"
#include "util/time.h"

#if __has_include("session/standin.h")
#define kCallLen standin_kCallLen
#define callok standin_callok
#define kDestBad standin_kDestBad
#define kDestCall standin_kDestCall
#define kDestBoard standin_kDestBoard
#define destkind standin_destkind
#define strhash standin_strhash
#define time2fname standin_time2fname
#define kOptionGroups standin_kOptionGroups
#define kOptIdir standin_kOptIdir
#define kOptUdir standin_kOptUdir
#define kOptIlist standin_kOptIlist
#define kOptUlist standin_kOptUlist
#define kOptIread standin_kOptIread
#define kOptUread standin_kOptUread
#define kOptCheck standin_kOptCheck
#define kOptPs standin_kOptPs
#define optmasks_t standin_optmasks_t
#define getoptions standin_getoptions
#define applyoptions standin_applyoptions
#define kMacroOut standin_kMacroOut
#define macro_values_t standin_macro_values_t
#define chartomakro standin_chartomakro
#define expandmacros standin_expandmacros
#define xrename standin_xrename
#define xunlink standin_xunlink
#define regfiletime standin_regfiletime
#define lowdisk standin_lowdisk
#define autosysop standin_autosysop
#define stristr standin_stristr
#define kMsgSuffix standin_kMsgSuffix
#define msg_cache_t standin_msg_cache_t
#define msg_user_ref standin_msg_user_ref
#define msg_current_fn standin_msg_current_fn
#define msg_set_current standin_msg_set_current
#define speechof standin_speechof
#define langexists standin_langexists
#define msg_generation standin_msg_generation
#define ms standin_ms
#define standin standin_ns
#define msgf standin_msgf
#define msg_formatf standin_msg_formatf
#include "session/session.h"
#undef kCallLen
#undef callok
#undef kDestBad
#undef kDestCall
#undef kDestBoard
#undef destkind
#undef strhash
#undef time2fname
#undef kOptionGroups
#undef kOptIdir
#undef kOptUdir
#undef kOptIlist
#undef kOptUlist
#undef kOptUread
#undef kOptIread
#undef kOptCheck
#undef kOptPs
#undef optmasks_t
#undef getoptions
#undef applyoptions
#undef kMacroOut
#undef macro_values_t
#undef chartomakro
#undef expandmacros
#undef xrename
#undef xunlink
#undef regfiletime
#undef lowdisk
#undef autosysop
#undef stristr
#undef kMsgSuffix
#undef msg_cache_t
#undef msg_user_ref
#undef msg_current_fn
#undef msg_set_current
#undef speechof
#undef langexists
#undef msg_generation
#undef ms
#undef standin
#undef msgf
#undef msg_formatf
#else
#include "session/session.h"
#endif

#include "config/config.h"
#include "db/user_db.h"
#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "session/command.h"
#include "session/input.h"
#include "session/output.h"
#include "util/callsign.h"
#include "util/encoding.h"
#include "util/fileops.h"
#include "util/mailname.h"
#include "util/msgformat.h"
#include "util/options.h"
#include "util/pattern.h"
#include "util/words.h"

namespace velmora {

// The user database, the command interpreter's matcher and the session input are built by
// the sessions work and may not be linked into every program yet. Weak references keep
// programs that never call this code linkable; where they are linked, they are used.
int loaduser(char* call, user_t& u, bool create) __attribute__((weak));
bool saveuser(user_t& u) __attribute__((weak));
void userdefaults(const char* call, user_t& u) __attribute__((weak));
void user_cache_clear() __attribute__((weak));
int keyword(const char* const* table, const char*& pos, int minlen) __attribute__((weak));
int keyword(const char* const* table, char*& pos, int minlen) __attribute__((weak));
int askyes(const char* question) __attribute__((weak));
int breakcheck() __attribute__((weak));
int jobcheck(int job) __attribute__((weak));
int quotacheck() __attribute__((weak));
bool register_command_handler(std::string_view keyword, command_handler fn)
    __attribute__((weak));
void putlinefeeds() __attribute__((weak));
inline void rd_linefeeds() {
  if (putlinefeeds) putlinefeeds();
}
inline int rd_break() { return breakcheck ? breakcheck() : 0; }

#if __has_include("session/standin.h") && !defined(READING_STRONG_HELPERS)
// The session library still carries temporary copies of these helpers; weak references make
// sure that this code never pulls those copies in next to the real ones.
int callok(char* text) __attribute__((weak));
int destkind(const char* address) __attribute__((weak));
uint16_t strhash(const char* text) __attribute__((weak));
std::string_view time2fname(vtime_t t) __attribute__((weak));
void getoptions(char* args, optmasks_t& masks) __attribute__((weak));
uint32_t applyoptions(int group, const optmasks_t& masks, const uint32_t user_opts[kOptionGroups],
                      bool personal_box, bool& continuous) __attribute__((weak));
std::string_view ms(int n) __attribute__((weak));
std::string speechof(std::string_view text) __attribute__((weak));
const char* stristr(const char* text, const char* pattern) __attribute__((weak));
int xrename(const char* oldname, const char* newname) __attribute__((weak));
int xunlink(const char* name) __attribute__((weak));
int lowdisk(uint32_t bytes) __attribute__((weak));
#endif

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
