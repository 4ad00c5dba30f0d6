// postfwd and the monthly information mail. Both walk every personal mail box; the table of
// boxes grows with the directory, so no station is too large for them.
#include "sched/postfwd.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "db/user_db.h"
#include "kernel/clock.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"
#include "session/change.h"
#include "session/session_task.h"
#include "store/board_tree.h"
#include "store/deps.h"
#include "store/mail_ctx.h"
#include "store/session_facts.h"

namespace velmora {

namespace {

// Holds two jobs on personal mail. postfwd goes through the mail boxes and, for each user whose
// mybbs names another station, has mbchange put the mail in forward to it. sysop_sysinfomail
// writes a mail to the sysop in a temporary file, has two import jobs add listings to it through
// import_and_wait, and hands the file to a last import. Those steps must keep their order, because
// each one appends to the same file.
void yield() { waitfor(kEventSlice); }

constexpr unsigned kImportPollMs = 107;
constexpr int kImportWaitMax = 6000;  // about ten minutes of polls

std::string upper(std::string s) {
  for (auto& c : s) c = char(toupper(static_cast<unsigned char>(c)));
  return s;
}

// Names that begin with a dot are left out. The rest are cut to six characters and put in
// capitals, so the result serves as calls for loaduser and not as directory paths.
std::vector<std::string> box_names() {
  std::vector<std::string> names;
  platform::list_dir(userroot(), names);
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& n) { return n.empty() || n[0] == '.'; }),
              names.end());
  for (auto& n : names) n = upper(n.substr(0, 6));
  return names;
}

std::string first_component(const char* a) {
  std::string s(a);
  auto dot = s.find('.');
  return upper(dot == std::string::npos ? s : s.substr(0, dot));
}

// Runs an import job on `imp` and waits while it or `mail` is in use.
void import_and_wait(const std::string& imp, const std::string& mail) {
  if (t_fork(kForkSession | kForkBackground, 0, mbimport, imp.c_str()) < 0) return;
  // A nonzero filestate counts as in use. The cap of 6000 polls at 107 ms ends the wait after
  // about 642 seconds, and the caller is not told whether the files were free by then.
  for (int i = 0; i < kImportWaitMax && (filestate(mail.c_str()) || filestate(imp.c_str())); ++i)
    wdelay(kImportPollMs);
}

bool append(const std::string& path, const std::string& text) {
  guarded_file f(path.c_str(), "sab");
  return f && fwrite(text.data(), 1, text.size(), f.get()) == text.size();
}

const std::string kDashes = std::string(78, '-') + "\n";

}  // namespace

void postfwd(char*) {
  lastfunc("postfwd");
  named_lock one("postfwd");
  if (!one.held()) return;
  msess().sysop = 1;
  std::vector<std::string> boxes = box_names();
  unsigned users = 0;
  int forwarded = 0;
  for (size_t i = boxes.size(); i-- > 0;) {
    char call[16];
    snprintf(call, sizeof call, "%s", boxes[i].c_str());
    ++users;
    user_t u;
    // Users without a loadable record or without a mybbs are counted but left alone. Only the part
    // before the first dot is compared, so a different region behind it does not make the box a
    // foreign one.
    if (loaduser(call, u, false) == 1 && u.mybbs[0] &&
        first_component(u.mybbs) != upper(cfg().boxcall)) {
      char line[80];
      snprintf(line, sizeof line, "%s 1- @ %s", call, u.mybbs);
      lastcmd(line);
      forwarded += mbchange(line, kChangeForward, false);
    }
    yield();
  }
  const task_t* t = t_task(t_tid());
  trace(kTraceNote, "postfwd", "%u users, %d forw, %ss cpu", users, forwarded,
        format_duration(int32_t(t ? t->cputicks * kTickMs / 1000 : 0), 3));
}

void sysop_sysinfomail() {
  lastfunc("sysop_sysinfomail");
  std::string name = "temp/" + std::string(store_deps::time2fname(0));
  for (auto& c : name) c = char(tolower(static_cast<unsigned char>(c)));
  {
    // The inner block closes this file before append and the import jobs open it again by name.
    guarded_file f(name.c_str(), "sw+b");
    if (!f) {
      trace(kTraceError, "sysop_sysinfomail", "can't open %s", name.c_str());
      return;
    }
    const char* box = cfg().boxcall;
    fprintf(f.get(), "SP %s < %s Monthly sysinfo from %s\n", cfg().sysopcall, box, box);
    fprintf(f.get(), "Monthly sysinfo from %s\n", box);
    fputs(
        "===========================\n"
        "This mail is generated automatically once a month and should inform\n"
        "you about not forwarded usermails and unknown target bbs.\n"
        "Use \"f [-h] <call> 1- @ BBS\" to put held usermails in forward again\n"
        "and check your fwd.vel for correct forward settings! A correct fwd.vel\n"
        "file will avoid confusing users because mails are delivered in expected\n"
        "time and of course will reduce the next sysinfo mail in lenght! ;-)\n\n"
        "\nNot forwarded usermails \"d -n u m\":\n",
        f.get());
    fputs(kDashes.c_str(), f.get());
  }
  struct listing_t {
    const char* head;
    const char* command;
  };
  const listing_t listings[] = {{nullptr, "d -n u m"},
                                {"\nUnknown target bbs \"p -sfn\":\n", "p -sfn"}};
  for (const auto& l : listings) {
    // The first listing has no head, because its heading was already written with the opening
    // text.
    if (l.head && !append(name, std::string(l.head) + kDashes)) return;
    std::string imp = "temp/" + std::string(store_deps::time2fname(0)) + ".imp";
    for (auto& c : imp) c = char(tolower(static_cast<unsigned char>(c)));
    // The import file holds a single command that exports the listing into the mail file. The job
    // is waited for to keep the second heading behind the first listing.
    if (!append(imp, "exp -a " + name + " " + l.command + "\n")) return;
    import_and_wait(imp, name);
    platform::remove_file(imp.c_str());
  }
  // The closing lines may only follow once both listings are in. When an append fails, the
  // function returns and the last import is not started.
  if (!append(name, "\nnnnn\nimpdel\n")) return;
  (void)t_fork(kForkSession | kForkBackground, 0, mbimport, name.c_str());
}

}  // namespace velmora
