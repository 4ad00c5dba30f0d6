// New mail files under the next free name of their directory. Each directory has its own name
// sequence, started from the latest name the directory holds: the counter of a name slot is
// then 36 names per directory, and a restart continues after the names made before it.
#include "store/mail_file.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kernel/task.h"
#include "platform/fs.h"

namespace velmora {

namespace {

// A directory with more names than this in its way is not worth searching further.
constexpr int kCreateTries = 1 << 16;

struct mailfile_state_t {
  std::unordered_map<std::string, mailname_seq_t> seqs;  // by directory, lower case, no '/'
  std::unordered_set<std::string> storing;               // paths of mails being stored
  vtime_t (*now)() = nullptr;
};
mailfile_state_t g_mf;

vtime_t now() { return g_mf.now ? g_mf.now() : clock_now(); }

std::string lower(std::string s) {
  for (auto& c : s) c = char(tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string dir_key(const char* dir) {
  std::string d = lower(dir);
  while (!d.empty() && d.back() == '/') d.pop_back();
  return d;
}

// The latest name among the entries of `dir` that are a mail name, alone or before a '.'.
mailname_seq_t latest_name(const std::string& dir) {
  mailname_seq_t latest;
  std::vector<std::string> entries;
  platform::list_dir(dir.empty() ? "." : dir.c_str(), entries);
  for (const auto& e : entries) {
    if (e.size() < size_t(kMailNameLen) ||
        (e.size() > size_t(kMailNameLen) && e[kMailNameLen] != '.'))
      continue;
    mailname_seq_t s;
    if (mailname_decode(e.c_str(), s) && mailname_seq_after(s, latest)) latest = s;
  }
  return latest;
}

mailname_seq_t& sequence(const std::string& key) {
  auto it = g_mf.seqs.find(key);
  if (it == g_mf.seqs.end()) it = g_mf.seqs.emplace(key, latest_name(key)).first;
  return it->second;
}

// Lets the directory's sequence follow a name taken as it was asked for, so that the next
// new name still comes after it.
void follow(mailname_seq_t& seq, const char* name) {
  mailname_seq_t s;
  if (mailname_decode(name, s) && mailname_seq_after(s, seq) &&
      s.slot - now() / 4 <= kNameLeadMax / 4)
    seq = s;
}

}  // namespace

bool create_mailfile(const char* dir, const char* mode, mailfile_t& out, const char* wanted,
                     const char* suffix) {
  lastfunc("create_mailfile");
  const std::string key = dir_key(dir);
  const std::string prefix = key.empty() ? "" : key + "/";
  const std::string xmode = std::string(mode) + "x";
  mailname_seq_t& seq = sequence(key);
  for (int tries = 0; tries < kCreateTries; ++tries) {
    const bool as_asked = tries == 0 && wanted && strlen(wanted) == size_t(kMailNameLen);
    std::string name(as_asked ? std::string_view(wanted) : mailname_next(seq, now()));
    for (auto& c : name) c = char(toupper(static_cast<unsigned char>(c)));
    std::string path = prefix + lower(name) + lower(suffix);
    // A name that a task holds open is being written: taken, though it may not exist yet.
    if (filestate(path.c_str()) != 0) continue;
    FILE* f = s_fopen(path.c_str(), xmode.c_str());
    if (!f) {
      const int e = errno;
      if (last_open_busy() || e == EEXIST) continue;
      errno = e;
      return false;
    }
    if (as_asked) follow(seq, name.c_str());
    out.file.reset(f);
    out.path = path;
    out.mark.set(path);
    snprintf(out.name, sizeof out.name, "%s", name.c_str());
    return true;
  }
  errno = EEXIST;
  return false;
}

void mailfile_mark::set(const std::string& path) {
  clear();
  path_ = path;
  g_mf.storing.insert(path_);
}

void mailfile_mark::clear() {
  if (!path_.empty()) g_mf.storing.erase(path_);
  path_.clear();
}

bool mailfile_storing(const char* dir, const char* name) {
  const std::string key = dir_key(dir);
  return g_mf.storing.count((key.empty() ? "" : key + "/") + lower(name)) != 0;
}

void mailfile_set_clock(vtime_t (*clock)()) { g_mf.now = clock; }

void mailfile_reset() {
  g_mf.seqs.clear();
  g_mf.storing.clear();
}

}  // namespace velmora
