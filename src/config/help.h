// Help texts: one help file per language (msg/help.<suffix>) with a generated index of topic
// positions (msg/helpidx.<suffix>) that is rebuilt whenever the help file has changed;
// topics, sub-topics after a dot, and aliases NAME=TARGET.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "kernel/files.h"

namespace velmora {

constexpr int kHelpPathLen = 40;   // help and index paths
constexpr int kHelpPiece = 79;     // help lines are read in pieces of this many characters
constexpr int kHelpNameMax = 37;   // topic name characters kept in the index
constexpr int kHelpMaxHops = 10;   // alias hops before a chain counts as a loop

// One request's files; both are closed when the context goes (also in a kill unwind).
struct help_ctx_t {
  FILE* help = nullptr;   // msg/help.<suffix>, "srt"
  FILE* index = nullptr;  // msg/helpidx.<suffix>, "srb" or, just built, "sw+t"
  char helppath[kHelpPathLen + 1] = {};
  char idxpath[kHelpPathLen + 1] = {};

  help_ctx_t() = default;
  help_ctx_t(const help_ctx_t&) = delete;
  help_ctx_t& operator=(const help_ctx_t&) = delete;
  ~help_ctx_t() { close(); }
  void close_index() {
    if (index) s_fclose(index);
    index = nullptr;
  }
  void close() {
    close_index();
    if (help) s_fclose(help);
    help = nullptr;
  }
};

// Receives the help output piece by piece; returns false when the user has broken the output.
using help_sink = std::function<bool(std::string_view text)>;

// Opens the help file of a suffix and a current index (building it when missing or stale).
// 1 when both are open and the index stands after its first line, 0 otherwise.  // may wait
int helpopen(help_ctx_t& ctx, std::string_view suffix);
// Writes the index for the open help file: 1 when built (the index is open and rewound).
int helpindex(help_ctx_t& ctx);  // may wait

// Answers a HELP request (argument upper-cased) in language `lang` of the language table.
void dohelp(std::string_view argument, int lang, const help_sink& out);  // may wait
// The HELP command for the current user: upper-cases the argument and answers it.
void helptopic(std::string_view argument, const help_sink& out);  // may wait
// The whole answer as one text, for callers that print it themselves.
std::string help_text(std::string_view argument, int lang);  // may wait

}  // namespace velmora
