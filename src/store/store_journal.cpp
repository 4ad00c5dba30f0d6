// The journal of stores in progress: one line "BOARD NAME" per store. Plain streams, never
// the waiting station opens: no task switch inside a change, so tasks storing side by side
// never lose each other's entries.
#include "store/store_journal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kernel/trace.h"
#include "platform/fs.h"

namespace velmora {

namespace {

constexpr const char* kPending = "fwd/pending.vel";
constexpr const char* kPendingTmp = "fwd/pending.$$$";

std::string entry_line(const char* board, const char* name) {
  return std::string(board) + " " + name;
}

std::vector<std::string> read_lines() {
  std::vector<std::string> out;
  FILE* f = platform::open_stream(kPending, "rb");
  if (!f) return out;
  char line[64];
  while (fgets(line, sizeof line, f)) {
    line[strcspn(line, "\r\n")] = 0;
    if (line[0]) out.emplace_back(line);
  }
  fclose(f);
  return out;
}

}  // namespace

bool pending_store_add(const char* board, const char* name) {
  FILE* f = platform::open_stream(kPending, "ab");
  if (!f) {
    platform::make_dir("fwd");
    f = platform::open_stream(kPending, "ab");
  }
  if (!f) {
    trace(kTraceError, "pending_store", "fopen %s: %s", kPending, platform::error_text(errno));
    return false;
  }
  // Closed, not synced: the entry outlives a killed process as the mail file does, and
  // syncing it would cost more than storing the whole mail (about a fourth of the rate).
  bool ok = fprintf(f, "%s\r\n", entry_line(board, name).c_str()) > 0;
  ok = fclose(f) == 0 && ok;
  if (!ok) trace(kTraceError, "pending_store", "write %s", kPending);
  return ok;
}

void pending_store_done(const char* board, const char* name) {
  std::vector<std::string> lines = read_lines();
  const std::string done = entry_line(board, name);
  std::vector<std::string> rest;
  bool found = false;
  for (auto& l : lines) {
    if (!found && l == done) {
      found = true;
      continue;
    }
    rest.push_back(std::move(l));
  }
  if (!found) return;
  if (rest.empty()) {
    platform::remove_file(kPending);
    return;
  }
  // An entry that stays by a failed rewrite only queues its mail again at the next start,
  // which finds the queue entries there and leaves them.
  FILE* out = platform::open_stream(kPendingTmp, "wb");
  bool ok = out != nullptr;
  for (const auto& l : rest) ok = ok && fprintf(out, "%s\r\n", l.c_str()) > 0;
  if (out) ok = fclose(out) == 0 && ok;
  if (!ok || platform::rename_file(kPendingTmp, kPending) != 0) {
    trace(kTraceError, "pending_store", "write %s", kPendingTmp);
    platform::remove_file(kPendingTmp);
  }
}

std::vector<pending_store_t> pending_stores() {
  std::vector<pending_store_t> out;
  for (const auto& l : read_lines()) {
    size_t sp = l.find(' ');
    if (sp == std::string::npos || sp == 0 || sp + 1 >= l.size()) continue;
    out.push_back({l.substr(0, sp), l.substr(sp + 1)});
  }
  return out;
}

void pending_stores_clear() {
  platform::remove_file(kPending);
  platform::remove_file(kPendingTmp);
  platform::sync_dir(kPending);
}

}  // namespace velmora
