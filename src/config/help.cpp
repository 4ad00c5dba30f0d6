// HELP: topic lookup through the generated index, the index listing, aliases with a hop limit
// and HELP ALL. The index is rebuilt when the help file's modification time differs from the
// one recorded in its first line.
#include "config/help.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/messages.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"

namespace velmora {
namespace {

std::string upper(std::string_view s) {
  std::string r(s);
  // The cast matters for letters above 127: toupper on a negative char is undefined.
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// An empty `p` fits everything; an `s` shorter than `p` never fits, because substr clips at its
// end.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

void strip_line_end(std::string& s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
}

// One topic of the index: the name from its topic line in the help file and the offset just behind
// that line, where the text begins.
struct entry_t {
  std::string name;
  long pos = 0;
};

// Reads the next index line into `e`; false at the end of the index.
bool next_entry(FILE* f, entry_t& e) {
  char buf[kHelpPiece + 2];
  while (std::fgets(buf, sizeof buf, f)) {
    std::string line(buf);
    strip_line_end(line);
    // The offset follows the last blank, so a name may contain blanks itself: "DIR NEW 1234" gives
    // "DIR NEW" and 1234. Lines without a blank or without a name are passed over.
    size_t blank = line.rfind(' ');
    if (blank == std::string::npos || blank == 0) continue;
    e.name = line.substr(0, blank);
    e.pos = std::strtol(line.c_str() + blank + 1, nullptr, 10);
    return true;
  }
  return false;
}

void rewind_index(help_ctx_t& ctx) {
  std::fseek(ctx.index, 0, SEEK_SET);
  char buf[kHelpPiece + 1];
  if (!std::fgets(buf, sizeof buf, ctx.index)) return;  // the modification time
}

// Prints the topic text from `pos` up to the next topic line; false when the user broke it.
bool show_text(help_ctx_t& ctx, long pos, const help_sink& out) {
  FILE* f = ctx.help;
  // A failed seek counts as an empty text, not as a user break, so HELP ALL goes on with the next
  // topic.
  if (std::fseek(f, pos, SEEK_SET) != 0) return true;
  char buf[kHelpPiece + 1];
  bool line_start = true;
  while (std::fgets(buf, sizeof buf, f)) {
    // A line longer than the buffer arrives in pieces. Only a piece that begins a line can be a
    // topic line; a "\\\\" in the middle of a long line stays text.
    if (line_start && buf[0] == '\\' && buf[1] == '\\') break;
    line_start = std::strchr(buf, '\n') != nullptr;
    if (!out(buf)) return false;
  }
  return true;
}

void index_listing(help_ctx_t& ctx, int lang, std::string_view sub, const help_sink& out) {
  if (!out(ms_lang(lang, 157))) return;
  entry_t e;
  int n = 0;
  while (next_entry(ctx.index, e)) {
    // An alias "A=B" is listed as "A", without its target.
    std::string name = e.name.substr(0, e.name.find('='));
    if (!sub.empty() && !starts_with(name, sub)) continue;
    std::string cell = msg_formatf("%-19s", name);
    // Cells are padded to 19 characters plus a separator, and every fourth one ends the line.
    cell += (++n % 4 == 0) ? '\n' : ' ';
    if (!out(cell)) return;
  }
  out("\n");
}

}  // namespace

// Needs ctx.help open and moves its position. On success ctx.index is left open at the stamp line;
// on failure 0 is returned.
int helpindex(help_ctx_t& ctx) {
  lastfunc("helpindex");
  ctx.close_index();
  FILE* idx = s_fopen(ctx.idxpath, "sw+t");
  if (!idx) return 0;
  // A half-written index must not outlive a killed task.
  s_fsetopt(idx, kOptKillDelete);
  ctx.index = idx;
  // The stamp is taken before the help file is read, so an edit during the scan that changes the
  // file's time makes the next helpopen rebuild the index.
  std::fprintf(idx, "%ld\n", static_cast<long>(platform::file_mtime(ctx.helppath)));
  FILE* help = ctx.help;
  std::fseek(help, 0, SEEK_SET);
  char buf[kHelpPiece + 1];
  bool line_start = true;
  int count = 0;
  while (std::fgets(buf, sizeof buf, help)) {
    bool whole = std::strchr(buf, '\n') != nullptr;
    if (line_start && buf[0] == '\\' && buf[1] == '\\') {
      std::string name(buf + 2);
      strip_line_end(name);  // only the line end: a long topic line keeps its last character
      if (!whole) {          // the rest of an over-long topic line is not topic text
        int c;
        while ((c = std::fgetc(help)) != EOF && c != '\n') {
        }
        whole = true;
      }
      // Names are cut at 37 characters. The help file stands just behind the topic line here, so
      // ftell gives the start of the text.
      std::fprintf(idx, "%1.37s %ld\n", name.c_str(), std::ftell(help));
      ++count;
    }
    line_start = whole;
  }
  // The stamp is already written, so an index cut short by a write error would pass for current at
  // the next helpopen. It is therefore removed.
  if (std::fflush(idx) != 0 || std::ferror(idx)) {
    trace(kTraceError, "helpindex", "write %s failed", ctx.idxpath);
    ctx.close_index();
    platform::remove_file(ctx.idxpath);
    return 0;
  }
  std::fseek(idx, 0, SEEK_SET);
  trace(kTraceNote, "helpindex", "%d subjects in %s", count, ctx.helppath);
  return 1;
}

int helpopen(help_ctx_t& ctx, std::string_view suffix) {
  lastfunc("helpopen");
  // Closing first lets a caller try one suffix after another on the same context.
  ctx.close();
  std::string help = lower("msg/help." + std::string(suffix));
  std::string idx = lower("msg/helpidx." + std::string(suffix));
  // strcpy below checks no length, so this test has to come first.
  if (help.size() > kHelpPathLen || idx.size() > kHelpPathLen) return 0;
  std::strcpy(ctx.helppath, help.c_str());
  std::strcpy(ctx.idxpath, idx.c_str());
  ctx.help = s_fopen(ctx.helppath, "srt");
  if (!ctx.help) return 0;
  ctx.index = s_fopen(ctx.idxpath, "srb");
  if (ctx.index) {
    char buf[kHelpPiece + 1];
    long stamp = -1;
    if (std::fgets(buf, sizeof buf, ctx.index)) stamp = std::strtol(buf, nullptr, 10);
    if (stamp != static_cast<long>(platform::file_mtime(ctx.helppath))) ctx.close_index();
  }
  // A missing index and an outdated one both end up here and are built anew.
  if (!ctx.index && !helpindex(ctx)) {
    ctx.close();
    return 0;
  }
  rewind_index(ctx);
  return 1;
}

void dohelp(std::string_view argument, int lang, const help_sink& out) {
  lastfunc("dohelp");
  // Topic word and sub-topic: split at the first blank, or else at the first dot.
  std::string arg(argument);
  // "DIR NEW" and "DIR.NEW" both give the word DIR and the sub-topic NEW.
  size_t sep = arg.find(' ');
  if (sep == std::string::npos) sep = arg.find('.');
  std::string word = arg.substr(0, sep);
  std::string sub = sep == std::string::npos ? std::string() : arg.substr(sep + 1);
  while (!sub.empty() && sub[0] == ' ') sub.erase(0, 1);
  // An empty word would fit as a prefix of "INDEX" and bring up the listing instead.
  if (word.empty()) word = "HELP";
  const bool all = upper(word) == "ALL";
  const std::string asked_word = word, asked_sub = sub;  // for the answer when nothing fits

  help_ctx_t ctx;
  std::string suffix(ms_lang(lang, kMsgSuffix));
  if (!helpopen(ctx, suffix) && !helpopen(ctx, "GB") && !helpopen(ctx, "DL")) {
    std::string text(ms_lang(lang, 112));
    out(text);
    trace(kTraceError, "dohelp", "%s", text.c_str());
    return;
  }
  // Any abbreviation such as "I" or "IND" means the index and wins over topics of that name; the
  // sub-topic then filters the listing by prefix.
  if (starts_with("INDEX", word)) {
    index_listing(ctx, lang, sub, out);
    return;
  }
  std::string prefix;  // banner prefix "ALIAS -> "
  bool shown = false;
  int hops = 0;
  entry_t e;
  bool more = true;
  while (more && next_entry(ctx.index, e)) {
    // Names fit by prefix and case counts, which is why helptopic and help_text upper-case the
    // argument. The first fitting entry in index order wins.
    if (!all && !starts_with(e.name, word)) continue;
    if (!all && !sub.empty()) {
      size_t dot = e.name.find('.');
      if (dot == std::string::npos || !starts_with(std::string_view(e.name).substr(dot + 1), sub))
        continue;
    }
    size_t eq = e.name.find('=');
    if (eq != std::string::npos) {
      // ALL reaches the targets as entries of their own, so following aliases would only repeat
      // them.
      if (all) continue;
      std::string target = e.name.substr(eq + 1);
      size_t dot = target.find('.');
      word = target.substr(0, dot);
      sub = dot == std::string::npos ? std::string() : target.substr(dot + 1);
      // Two aliases naming each other would otherwise restart the search forever. Breaking off
      // leaves `shown` false, so the user gets the not-found answer.
      if (++hops > kHelpMaxHops) {
        trace(kTraceError, "help", "cyclic link %s.%s", word.c_str(), sub.c_str());
        break;
      }
      // Only the last alias of a chain is kept: with A=B and B=C the banner reads "B -> C".
      prefix = e.name.substr(0, eq) + " -> ";
      // The target may stand before its alias, so the search starts again from the first entry.
      rewind_index(ctx);
      continue;
    }
    std::string name = e.name;
    size_t d = name.find('.');
    if (d != std::string::npos) name[d] = ' ';
    std::string pre = prefix;
    d = pre.find('.');
    if (d != std::string::npos) pre[d] = ' ';
    // The 6 covers ":: " and " ::". "LS -> " and "DIR" make 6 + 3 + 6 = 15 colons.
    std::string colons(pre.size() + name.size() + 6, ':');
    shown = true;
    // Without ALL the loop ends after one topic; with ALL it ends when the sink returns false.
    // `shown` is set beforehand, so a broken-off topic does not count as not found.
    more = out("\n" + colons + "\n:: " + pre + name + " ::\n" + colons + "\n") &&
           show_text(ctx, e.pos, out) && all;
  }
  if (!shown)
    out(msgf_lang(lang, 158, asked_word, asked_sub.empty() ? std::string("*") : asked_sub));
}

void helptopic(std::string_view argument, const help_sink& out) {
  lastfunc("helptopic");
  dohelp(upper(argument), msg_current_language(), out);
}

std::string help_text(std::string_view argument, int lang) {
  std::string text;
  dohelp(upper(argument), lang, [&text](std::string_view piece) {
    text.append(piece);
    return true;
  });
  return text;
}

}  // namespace velmora
