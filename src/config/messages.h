// Languages and numbered message texts: the speech table that maps call-sign prefixes to
// languages, the language table built from the files msg/messages.<suffix>, loading on first
// use and unloading after three idle minutes, and the formatted message call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/msgformat.h"

namespace velmora {

constexpr int kMessageCount = 190;         // messages 0..189 per language
constexpr int kMaxLanguages = 40;          // speech table lines and language table entries
constexpr int kMsgSuffix = 10000;          // ms(kMsgSuffix): the language's file suffix
constexpr size_t kMsgTextMax = 199;        // characters of one message text
constexpr size_t kMsgDescriptionMax = 68;  // characters of a file's first line
constexpr uint32_t kMsgUnloadTicks = 3276; // about 3 minutes of 55 ms ticks

// One entry of the speech table (speech.vel).
struct speech_t {
  char code[4] = {};       // language code, upper case, up to 3 characters
  char prefixes[81] = {};  // call-sign prefixes with a leading blank, " NONE" when none
};

// The session's cached language: valid while `stamp` equals the language generation.
struct msg_cache_t {
  int lang = -1;
  uint32_t stamp = 0;
};

// How the session layer tells ms() who the current user is: fills the user's language code
// (the record's `speech`) and the session's cache and returns true, or returns false when no
// user is current (console start, daemons), in which case the default language is used.
struct msg_user_ref {
  const char* speech = nullptr;
  msg_cache_t* cache = nullptr;
};
using msg_current_fn = bool (*)(msg_user_ref& out);
void msg_set_current(msg_current_fn fn);

// --- Tables ----------------------------------------------------------------------------------

// (Re)builds the speech table from speech.vel (writing the default table for the configured
// call format when the file is missing) and the language table from the directory msg.
// Raises the language generation.
void msg_search();
// Loads the texts of a language: the index, or -1 when the code has no entry (not even a
// fall-back). A file that cannot be opened gives the texts of GB, else DL, else empty texts,
// with a level-2 trace; a loaded language never lacks a text.
int msg_load(std::string_view code);
// Unloads languages not used for more than kMsgUnloadTicks; with `reload` first unloads all
// and rebuilds the tables. `now` is the tick counter (ticks()).
void msg_dealloc(bool reload);
void msg_dealloc_at(bool reload, uint32_t now);

// The language chosen for a call sign or a language code: the longest matching prefix wins,
// among equal lengths the earlier language; "??" when none.
std::string speechof(std::string_view text);
bool langexists(std::string_view code);
// The entry of this code; else GB; else DL; else -1.
int langindex(std::string_view code);
// One line "%3s: %s (%s )\n" per language (code, description, prefixes).
std::string langlist();
// Languages whose texts are loaded (actual), or the table limit.
int langcount(bool actual);
uint32_t msg_generation();

// Read-only view of the language table for listings and tests.
int msg_language_count();
std::string_view msg_language_code(int lang);
std::string_view msg_language_description(int lang);
std::string_view msg_language_prefixes(int lang);
bool msg_language_loaded(int lang);
uint32_t msg_language_lastuse(int lang);

// --- Texts -----------------------------------------------------------------------------------

// Resolves a user's language through the session cache: the cached index while its stamp is
// current, otherwise langindex(speech), loading the texts when needed. -1 (after a fatal
// trace) when no language exists at all.
int msg_resolve(const char* speech, msg_cache_t* cache);
// The language ms() uses now: the current user's, or the default language.
int msg_current_language();

// Text of message n in language `lang`, marked as used now; "" for a number outside 0..189
// or an unknown language. n == kMsgSuffix gives the file suffix: up to 3 characters after
// the first '(' of the description, or the language code when it has none. The view stays
// valid until the language is next unloaded (never across a wait).
std::string_view ms_lang(int lang, int n);
// The same in the current user's language.
std::string_view ms(int n);

// Message n formatted with its arguments through the checked formatter.
template <typename... A>
std::string msgf_lang(int lang, int n, const A&... args) {
  return msg_formatf(ms_lang(lang, n), args...);
}
template <typename... A>
std::string msgf(int n, const A&... args) {
  return msgf_lang(msg_current_language(), n, args...);
}

// --- Parsing (exposed for tests) ----------------------------------------------------------------

// Decodes one message line (it begins with a double quote) into its text: up to the next
// unescaped quote, the line end or kMsgTextMax characters. Escapes \" \\ \a \n \r; an unknown
// escape is kept as written; ESC is kept, any other control character ends the text. False
// when the line is not a message line.
bool msg_parse_line(std::string_view line, std::string& out);

}  // namespace velmora
