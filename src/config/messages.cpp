// Speech table, language table and message texts. One static state; texts of a language live
// in one store sized from what was read, so an edited file can neither overflow nor leave a
// null table behind.
#include "config/messages.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"

namespace velmora {
namespace {

// The texts of one language: message n is store[start[n] .. start[n+1]).
struct msg_texts_t {
  std::string store;
  // The extra last entry gives the final message an end. Two equal neighbours mean an empty text,
  // so the zero-filled default together with an empty store yields an empty text for any message
  // number.
  std::array<uint32_t, kMessageCount + 1> start{};
  // The view points into store, so it is good only until these texts are reset or replaced by a
  // reload, an unload or a new search.
  std::string_view text(int n) const {
    return std::string_view(store).substr(start[n], start[n + 1] - start[n]);
  }
};

// One entry per message file. Its position in the table is the language number handed to callers,
// and msg_search may give that number to another language.
struct language_t {
  char code[4] = {};
  std::optional<msg_texts_t> texts;  // none while not loaded
  // A blank stands before each prefix, which lets speechof search for blank plus prefix and so hit
  // only the start of a word.
  char prefixes[81] = {};
  char description[kMsgDescriptionMax + 2] = {};  // a blank and the first line, upper case
  char suffix[4] = {};
  uint32_t lastuse = 0;
};

struct state_t {
  std::array<speech_t, kMaxLanguages> speech{};
  int nspeech = 0;
  std::array<language_t, kMaxLanguages> lang{};
  int nlang = 0;
  // Set at the start of msg_search, even if that search then fails, so ensure_tables does not
  // repeat a failing search on every call.
  bool searched = false;
  uint32_t generation = 1;  // sessions start with stamp 0, which is never current
  msg_current_fn current = nullptr;
};

state_t& st() {
  static state_t s;
  return s;
}

// The default speech tables, one line per language.
constexpr const char* kHamSpeech[] = {
    "GB A EI G K M N VE VK W", "CT CS CT CU PY",
    "DL DB DC DD DEU DF DG DH DJ DK DL DM DN DO OE HB IN3 IW3", "EA EA EB EC ED XE LU CE",
    "FF F ON 3A 3C VE2 VA2 VE9 T", "HA HA HG", "HRV 9A T9 Z3", "I I HV",
    "JA JA JD JE JF JG JH JI JK JL JM JN JO JP JQ JR JS 7K 7L 7M 7N 8J 8K 8L 8M 8N", "LX LX",
    "NL PD PE PA PB PI", "OK OK", "OM OM", "PL SN SO SP SQ SR 3Z HF", "RUS R U EW EX EY EZ",
    "S5 S5 SVN SI", "TA TA", "TRK", "BAD", "BAY", "BW", "KL", "PF", "DLA"};
constexpr const char* kCbSpeech[] = {
    "GB AUS UK ENG SCO USA", "CT POR", "DL D DB DC DD DEU DF DG DH DJ DK DL DM DN DO AT HE",
    "EA ESP SPA", "FF FRA", "HA HUN", "HRV CRO", "I ITA IT", "JA JAP", "LX LUX", "NL NL BEL",
    "OK CZ", "OM", "PL POL", "RUS RUS", "S5 SLO", "TA TUR", "TRK", "BAD", "BAY", "BW", "KL",
    "PF", "DLA"};

void copy_cut(char* dst, size_t size, std::string_view src) {
  size_t n = std::min(size - 1, src.size());
  std::memcpy(dst, src.data(), n);
  dst[n] = 0;
}

std::string upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

bool same_nocase(std::string_view a, std::string_view b) { return upper(a) == upper(b); }

// Reads one line (without its line end) of any length; false at the end of the file.
bool read_line(FILE* f, std::string& line) {
  // A long line arrives in pieces of up to 255 characters: 600 characters and a line end take
  // three reads of 255, 255 and 91. A last line without a line end still counts as a line, because
  // any is set.
  line.clear();
  char buf[256];
  bool any = false;
  while (std::fgets(buf, sizeof buf, f)) {
    any = true;
    size_t n = std::strlen(buf);
    if (n > 0 && buf[n - 1] == '\n') {
      line.append(buf, n - 1);
      return true;
    }
    line.append(buf, n);
  }
  return any;
}

void write_default_speech() {
  const bool cb = cfg().callformat == 1;
  guarded_file f("speech.vel", "swt");
  if (!f) return;
  if (cb) {
    for (const char* l : kCbSpeech) std::fprintf(f.get(), "%s\n", l);
  } else {
    for (const char* l : kHamSpeech) std::fprintf(f.get(), "%s\n", l);
  }
  trace(kTraceError, "msg_search", cb ? "speech.vel (cb) created" : "speech.vel (ham) created");
}

// Fills the speech table from an open speech.vel.
void read_speech(FILE* f) {
  state_t& s = st();
  s.nspeech = 0;
  std::string line;
  int lineno = 0;
  while (s.nspeech < kMaxLanguages && read_line(f, line)) {
    ++lineno;
    bool comment = false;
    size_t semi = line.find(';');
    if (semi != std::string::npos) {
      // Everything from the semicolon on is dropped before the line is split, so a comment may
      // also follow the prefixes.
      line.resize(semi);
      comment = true;
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
      line.pop_back();
    size_t p = line.find_first_not_of(" \t");
    if (p == std::string::npos) {
      // A line that only holds a comment is the sysop's note, not a fault.
      if (!comment) trace(kTraceError, "msg_search", "speech.vel has corrupt format, line %d", lineno);
      continue;
    }
    std::string text = upper(std::string_view(line).substr(p));
    size_t end = text.find_first_of(" \t");
    speech_t& e = s.speech[s.nspeech++];
    copy_cut(e.code, sizeof e.code, std::string_view(text).substr(0, end));
    std::string prefixes;
    // Collects the words after the code, each with a blank in front: "GB A EI" gives the code "GB"
    // and the prefixes " A EI". If the line holds only a code, end is already npos and the loop is
    // skipped.
    while (end != std::string::npos) {
      size_t w = text.find_first_not_of(" \t", end);
      if (w == std::string::npos) break;
      end = text.find_first_of(" \t", w);
      prefixes += ' ';
      prefixes += text.substr(w, end == std::string::npos ? std::string::npos : end - w);
    }
    // The placeholder matches no call in speechof: the probe has at most three characters of the
    // text, so even " NON" is followed by the letter E and is rejected.
    if (prefixes.empty()) prefixes = " NONE";
    copy_cut(e.prefixes, sizeof e.prefixes, prefixes);
  }
}

// Takes the help file suffix from the parentheses in the description, so " DEUTSCH (DL)" gives
// "DL"; without a parenthesis the language code serves.
void set_suffix(language_t& l) {
  const char* open = std::strchr(l.description, '(');
  if (!open) {
    copy_cut(l.suffix, sizeof l.suffix, l.code);
    return;
  }
  size_t n = 0;
  // Stops after three characters or at the first one not above ')', which covers the closing
  // parenthesis, a blank and the terminating zero. The cast keeps bytes above 127 from counting as
  // negative.
  for (const char* p = open + 1; n < 3 && static_cast<unsigned char>(*p) > ')'; ++p)
    l.suffix[n++] = *p;
  l.suffix[n] = 0;
}

void add_language(const std::string& name) {
  state_t& s = st();
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return;
  std::string ext = upper(std::string_view(name).substr(dot + 1));
  // The comparison with BAK uses the whole extension, before it is cut to three characters. An
  // extension must begin with a letter, so numbered copies such as messages.1 are not listed.
  if (ext.empty() || !std::isalpha(static_cast<unsigned char>(ext[0])) || ext == "BAK") return;
  std::string code = ext.substr(0, 3);
  for (int i = 0; i < s.nlang; ++i)
    if (code == s.lang[i].code) return;  // a second file for a code already listed
  if (s.nlang >= kMaxLanguages) {
    trace(kTraceError, "msg_search", "too many languages");
    return;
  }
  language_t& l = s.lang[s.nlang++];
  l = language_t{};
  copy_cut(l.code, sizeof l.code, code);
  const speech_t* sp = nullptr;
  // The loop runs on after a hit, so with several speech.vel lines for one code the last one
  // supplies the prefixes.
  for (int i = 0; i < s.nspeech; ++i)
    if (code == s.speech[i].code) sp = &s.speech[i];
  if (sp) {
    copy_cut(l.prefixes, sizeof l.prefixes, sp->prefixes);
  } else {
    trace(kTraceError, "msg_search", "%s not defined in speech.vel", l.code);
    copy_cut(l.prefixes, sizeof l.prefixes, " NONE");
  }
  std::string first;
  {
    std::string path = "msg/" + name;
    guarded_file f(path.c_str(), "srt");
    if (f) read_line(f.get(), first);
  }
  if (first.size() > kMsgDescriptionMax) first.resize(kMsgDescriptionMax);
  while (!first.empty() && first.back() == '\r') first.pop_back();
  // The blank in front and the terminating zero account for the two extra bytes of the description
  // field. A file that is unreadable or has an empty first line is described by its code.
  std::string desc = " " + upper(first.empty() ? std::string(l.code) : first);
  copy_cut(l.description, sizeof l.description, desc);
  if (l.prefixes[0] == 0) copy_cut(l.prefixes, sizeof l.prefixes, l.description);
  // Must follow the filling of code and description, since the suffix is derived from them.
  set_suffix(l);
}

// Reads the messages of an open file into `t`; returns how many were read.
int read_messages(FILE* f, msg_texts_t& t) {
  std::vector<std::string> texts;
  std::string line, text;
  bool description = true;
  while (static_cast<int>(texts.size()) < kMessageCount && read_line(f, line)) {
    if (description) {  // the first line names the language
      description = false;
      continue;
    }
    // A message's number is its position among the lines that begin with a quote. Other lines are
    // skipped without using up a number, but removing a quoted line shifts all later messages.
    if (msg_parse_line(line, text)) texts.push_back(text);
  }
  size_t total = 0;
  for (const auto& s : texts) total += s.size();
  t.store.clear();
  t.store.reserve(total);
  // Runs over all message numbers, not just those read. Texts "ab", "" and "c" give the starts 0,
  // 2, 2 and then 3 for every later entry, so missing messages come out empty.
  for (int n = 0; n < kMessageCount; ++n) {
    t.start[n] = static_cast<uint32_t>(t.store.size());
    if (n < static_cast<int>(texts.size())) t.store += texts[n];
  }
  t.start[kMessageCount] = static_cast<uint32_t>(t.store.size());
  return static_cast<int>(texts.size());
}

bool load_file(std::string_view code, msg_texts_t& t, int& count) {
  std::string path = "msg/messages." + std::string(code);
  for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  guarded_file f(path.c_str(), "srt");
  if (!f) return false;
  count = read_messages(f.get(), t);
  return true;
}

void ensure_tables() {
  if (!st().searched) msg_search();
}

bool valid(int lang) { return lang >= 0 && lang < st().nlang; }

}  // namespace

void msg_set_current(msg_current_fn fn) { st().current = fn; }

// Returns false and leaves out untouched if the line does not begin with a quote. A missing
// closing quote is accepted; the text then runs to the end of the line.
bool msg_parse_line(std::string_view line, std::string& out) {
  if (line.empty() || line[0] != '"') return false;
  out.clear();
  for (size_t i = 1; i < line.size() && out.size() < kMsgTextMax; ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == '"') break;
    // A backslash that is the last character of the line has nothing to escape and is stored as it
    // is.
    if (c == '\\' && i + 1 < line.size()) {
      char e = line[++i];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case 'a': out.push_back('\a'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        default:  // kept as written, so the sysop sees the slip
          out.push_back('\\');
          // This branch can add two characters in one round, so the limit is tested again between
          // them.
          if (out.size() < kMsgTextMax) out.push_back(e);
          break;
      }
      continue;
    }
    // Control characters end the text, which also drops the carriage return of a line lacking its
    // closing quote. Code 27, the escape character, is let through.
    if (c < 32 && c != 27) break;
    out.push_back(static_cast<char>(c));
  }
  return true;
}

void msg_search() {
  lastfunc("msg_search");
  state_t& s = st();
  s.searched = true;
  {
    // Held in an optional so that the stream can be opened a second time in the same variable
    // after the default file has been written.
    std::optional<guarded_file> f(std::in_place, "speech.vel", "srt");
    if (!*f) {
      write_default_speech();
      f.emplace("speech.vel", "srt");
    }
    if (!*f) {
      trace(kTraceError, "msg_search", "speech.vel fatal error");
      s.nspeech = 0;
      // Leaves before the language table is touched, so its entries and the generation stay as
      // they were.
      return;
    }
    read_speech(f->get());
  }
  for (int i = 0; i < s.nlang; ++i) s.lang[i] = language_t{};
  s.nlang = 0;
  std::vector<std::string> names;
  platform::list_dir("msg", names);
  // The directory gives no order; sorting keeps the choice among equal prefixes stable.
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    if (n.find("messages") == std::string::npos) continue;
    add_language(n);
    if (s.nlang >= kMaxLanguages) break;
  }
  // Makes every cached language number stale, because the numbers may now stand for other
  // languages.
  ++s.generation;
}

int msg_load(std::string_view code) {
  lastfunc("msg_load");
  ensure_tables();
  // An unknown code resolves to GB or DL, so the returned index can belong to another language
  // than the one asked for. It is -1 only when neither of those is listed either.
  int idx = langindex(code);
  if (idx < 0) return -1;
  language_t& l = st().lang[idx];
  l.texts.reset();
  msg_texts_t t;
  int count = 0;
  if (!load_file(l.code, t, count)) {
    trace(kTraceError, "msg_load", "%s: cannot open msg/messages.%s", l.code, l.code);
    // Fall back to the texts of GB or DL, else to empty texts: callers always get a text.
    if (!(std::strcmp(l.code, "GB") != 0 && load_file("GB", t, count)) &&
        !(std::strcmp(l.code, "DL") != 0 && load_file("DL", t, count))) {
      // The empty texts still count as loaded, so ms_lang does not try the files again for each
      // message.
      t = msg_texts_t{};
      count = 0;
    }
  }
  if (count < kMessageCount)
    trace(kTraceError, "msg_load", "%s: %d lines missing", l.code, kMessageCount - count);
  trace(kTraceRoutine, "msg_load", "%s: %d lines", l.code, count);
  l.texts = std::move(t);
  // Counts the load as a use; otherwise the next msg_dealloc_at could unload the texts at once.
  l.lastuse = ticks();
  return idx;
}

void msg_dealloc(bool reload) { msg_dealloc_at(reload, ticks()); }

void msg_dealloc_at(bool reload, uint32_t now) {
  state_t& s = st();
  if (reload) {
    for (int i = 0; i < s.nlang; ++i) s.lang[i].texts.reset();
    msg_search();
    trace(kTraceRoutine, "msg_dealloc", "new messages");
  }
  for (int i = 0; i < s.nlang; ++i) {
    language_t& l = s.lang[i];
    // The unsigned difference stays right when the tick counter wraps: lastuse 4294967290 and now
    // 10 give 16.
    if (l.texts && now - l.lastuse > kMsgUnloadTicks) {
      l.texts.reset();
      ++s.generation;
      trace(kTraceRoutine, "msg_dealloc", "%s remove", l.code);
    }
  }
}

std::string speechof(std::string_view text) {
  lastfunc("speechof");
  state_t& s = st();
  if (s.nspeech == 0) msg_search();
  std::string probe = " " + upper(text.substr(0, std::min<size_t>(3, text.size())));
  for (size_t len = probe.size(); len >= 2; --len) {
    std::string_view p = std::string_view(probe).substr(0, len);
    for (int i = 0; i < s.nlang; ++i) {
      const language_t& l = s.lang[i];
      if (same_nocase(l.code, text)) return l.code;
      std::string list = upper(l.prefixes);
      for (size_t at = list.find(p); at != std::string::npos; at = list.find(p, at + 1)) {
        // A hit counts only if the prefix ends there; " D" inside " DB" is passed over and the
        // search goes on one position further.
        size_t after = at + p.size();
        if (after >= list.size() || !std::isalnum(static_cast<unsigned char>(list[after])))
          return l.code;
      }
    }
  }
  return "??";
}

bool langexists(std::string_view code) {
  ensure_tables();
  for (int i = 0; i < st().nlang; ++i)
    if (same_nocase(st().lang[i].code, code)) return true;
  return false;
}

int langindex(std::string_view code) {
  ensure_tables();
  const state_t& s = st();
  // The wanted code is looked up in the whole table before GB, and GB before DL.
  for (std::string_view want : {code, std::string_view("GB"), std::string_view("DL")}) {
    for (int i = 0; i < s.nlang; ++i)
      if (same_nocase(s.lang[i].code, want)) return i;
  }
  return -1;
}

std::string langlist() {
  ensure_tables();
  std::string out;
  for (int i = 0; i < st().nlang; ++i) {
    const language_t& l = st().lang[i];
    out += msg_formatf("%3s: %s (%s )\n", l.code, l.description, l.prefixes);
  }
  return out;
}

int langcount(bool actual) {
  if (!actual) return kMaxLanguages;
  int n = 0;
  for (int i = 0; i < st().nlang; ++i)
    if (st().lang[i].texts) ++n;
  return n;
}

uint32_t msg_generation() { return st().generation; }

int msg_language_count() { return st().nlang; }
std::string_view msg_language_code(int lang) { return valid(lang) ? st().lang[lang].code : ""; }
std::string_view msg_language_description(int lang) {
  return valid(lang) ? st().lang[lang].description : "";
}
std::string_view msg_language_prefixes(int lang) {
  return valid(lang) ? st().lang[lang].prefixes : "";
}
bool msg_language_loaded(int lang) { return valid(lang) && st().lang[lang].texts.has_value(); }
uint32_t msg_language_lastuse(int lang) { return valid(lang) ? st().lang[lang].lastuse : 0; }

int msg_resolve(const char* speech, msg_cache_t* cache) {
  state_t& s = st();
  ensure_tables();
  // The stamp shows that no search or unload has happened since the number was cached; a match
  // saves the lookup by code.
  if (cache && cache->stamp == s.generation && valid(cache->lang)) return cache->lang;
  int idx = langindex(speech ? speech : "");
  if (idx < 0) {
    trace(kTraceFatal, "ms", "no msg file ('msg/messages.gb' must exist)");
    return -1;
  }
  if (!s.lang[idx].texts) msg_load(s.lang[idx].code);
  if (cache) {
    // msg_load may have raised nothing, but a search on the way would have: stamp afterwards.
    cache->lang = idx;
    cache->stamp = s.generation;
  }
  return idx;
}

int msg_current_language() {
  msg_user_ref ref;
  if (st().current && st().current(ref)) return msg_resolve(ref.speech, ref.cache);
  return msg_resolve("GB", nullptr);
}

std::string_view ms_lang(int lang, int n) {
  lastfunc("ms");
  if (!valid(lang)) return "";
  language_t& l = st().lang[lang];
  l.lastuse = ticks();
  // Tested before the range check, so the suffix is answered whatever number stands for it, and
  // without loading any texts.
  if (n == kMsgSuffix) return l.suffix;
  if (n < 0 || n >= kMessageCount) return "";
  // Loads texts that were unloaded or never read. Codes are unique in the table, so msg_load finds
  // this same entry again.
  if (!l.texts) msg_load(l.code);
  if (!l.texts) return "";
  return l.texts->text(n);
}

std::string_view ms(int n) { return ms_lang(msg_current_language(), n); }

}  // namespace velmora
