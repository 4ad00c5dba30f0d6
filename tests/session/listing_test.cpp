// Task and session listings, LOG with its options, inactivity timeouts, import jobs and
// generated mails.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/config.h"
#include "kernel/current.h"
#include "kernel/files.h"
#include "session/command.h"
#include "session/logbook.h"
#include "session/login.h"
#include "session/session_task.h"
#include "session/task_listing.h"
#include "session_harness.h"
#include "util/time.h"

namespace velmora {
namespace {

using testing::console_text;
using testing::run_kernel;

// Option letters map to bits from 'A' = 1 on, so bit('C') is 4; the capitals A to Z fit into the
// 32 bits.
constexpr uint32_t bit(char c) { return 1u << (c - 'A'); }

class Listing : public testing::session_test {
 protected:
  // Runs `body` in a console session logged in as the sysop.
  std::string as_sysop(const std::function<void()>& body) {
    console_text().clear();
    run_console("", [&] {
      mblogin("QX0SYS", 1, "Console");
      // Drops what the login printed, so that the returned text is the output of `body` alone.
      console_text().clear();
      body();
      cur_session()->call[0] = 0;  // no logout, no logbook line of its own
    });
    return console_text();
  }
};

TEST_F(Listing, PsColumnsFollowTheOptionLetters) {
  struct row {
    uint32_t flags;
    const char* header;
  };
  const row rows[] = {
      {0, "Task  CPUt Create Input Name      Command\n"},
      {bit('T'), "Task TP  CPUt Create Input Name      Command\n"},
      {bit('A'), "Task Event  Kdeb  CPUt Create Input Name      Command\n"},
      {bit('K') | bit('C'), "Task  CPUt Create Input Name    Killt Bytes   Command\n"},
      {bit('M') | bit('U'), "Task  CPUt Create Input Name    Mycall   Uplink     Command\n"},
      {bit('R'), "Task  CPUt Create Input Name    Board    Command\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.header);
    std::string out = as_sysop([&] { listprocess(r.flags); });
    // rfind with position 0 matches at the start only, so the header must be the first thing
    // printed.
    EXPECT_EQ(out.rfind(r.header, 0), 0u) << out;
    EXPECT_NE(out.find(std::string(79, '-') + "\n"), std::string::npos);
  }
  // Only session tasks, unless B; a session's row carries its sysop mark.
  std::string plain = as_sysop([] { listprocess(0); });
  EXPECT_NE(plain.find("\ns "), std::string::npos) << plain;
  EXPECT_EQ(plain.find(" test"), std::string::npos) << plain;
  std::string all = as_sysop([] { listprocess(bit('B')); });
  EXPECT_GT(all.size(), plain.size()) << all;
  // Every column: the command column has no room left and is printed whole.
  std::string wide = as_sysop([] {
    lastcmd("a command text that is long enough to be cut somewhere");
    listprocess(bit('T') | bit('A') | bit('K') | bit('N') | bit('M') | bit('U') | bit('D') |
                bit('C') | bit('R'));
  });
  EXPECT_NE(wide.find("a command text that is long enough to be cut somewhere\n"),
            std::string::npos)
      << wide;
  std::string cut = as_sysop([] {
    lastcmd("a command text that is long enough to be cut somewhere");
    // These four columns leave some width for the command, which is cut to it; with all nine above
    // no width is left.
    listprocess(bit('T') | bit('A') | bit('K') | bit('N'));
  });
  EXPECT_EQ(cut.find("cut somewhere"), std::string::npos) << cut;
}

TEST_F(Listing, UsersListsSessionsByKind) {
  std::string one = as_sysop([] { listsessions(1); });
  EXPECT_EQ(one, "You      QX0SYS  via Console\n");
  std::string two = as_sysop([] { listsessions(2); });
  EXPECT_EQ(two, "You      QX0SYS > (n/a)      via Console\n");
  std::string compact = as_sysop([] { listsessions(4); });
  EXPECT_EQ(compact, "\n0:QX0SYS\n");
}

TEST_F(Listing, LogOptionsSelectPeriodFlagsAndSummary) {
  vtime_t now = clock_now();
  auto line = [](const char* call, char flag, int tx) {
    char b[120];
    snprintf(b, sizeof b, "%-6.6s %-14.14s-%s%8lu%8lu%6s %c%4u%4u  via QX0DIGI\r\n", call,
             "22.12.26 10:00", "10:05l", (unsigned long)tx, 100ul, "0.10", flag, 1u, 2u);
    return std::string(b);
  };
  // Swaps the last character of kLogHeader for "\r\n", to match the entries.
  std::string book = std::string(kLogHeader).substr(0, strlen(kLogHeader) - 1) + "\r\n";
  // Even numbers give 13 entries for QX1BBB, odd ones 12 for QX1AAA. At 1000 each these are the
  // summary's 13000 and 12000, and the search finds the 12. With the F and U entries there are 27;
  // the plain listing leaves out F and counts 26, though it shows at most 20.
  for (int i = 0; i < 25; ++i) book += line(i % 2 ? "QX1AAA" : "QX1BBB", ' ', 1000);
  book += line("QX0FWD", 'F', 5000);
  book += line("QX0UNL", 'U', 7000);
  testing::write_file(logbook_path(now), book);
  // Has to go to another file than `book`, or it would overwrite it. Without the week option this
  // entry must stay out of the listing.
  testing::write_file(logbook_path(now - 5 * 86400),
                      std::string(kLogHeader) + line("QX1OLD", ' ', 10));
  struct row {
    const char* name;
    uint32_t opt;
    const char* args;
    std::vector<std::string> has;
    std::vector<std::string> lacks;
  };
  const row rows[] = {
      {"plain", 0, "", {"Log (max 20) ", "26 entries."}, {"QX0FWD", "QX1OLD"}},
      {"all", bit('A'), "", {"QX0UNL"}, {"(max 20)", "QX1OLD"}},
      {"count", bit('C'), "", {"26 entries."}, {"Log ", "QX1AAA"}},
      {"forward", bit('F'), "", {"QX0FWD", "27 entries."}, {}},
      {"only forward", bit('G'), "", {"QX0FWD", "1 entry."}, {"QX1AAA"}},
      {"only unlisted", bit('U'), "", {"QX0UNL", "1 entry."}, {"QX1AAA"}},
      {"week", bit('W') | bit('A'), "", {"QX1OLD"}, {}},
      {"search", 0, "QX1AAA", {"12 entries."}, {"QX1BBB"}},
      {"summary", bit('Z'), "", {"Summary ", "QX1AAA      12000", "QX1BBB      13000"}, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string args = r.args;
    std::string out = as_sysop([&] {
      char a[40];
      snprintf(a, sizeof a, "%s", args.c_str());
      putlogauszug(a, r.opt);
    });
    for (auto& h : r.has) EXPECT_NE(out.find(h), std::string::npos) << h << "\n" << out;
    for (auto& l : r.lacks) EXPECT_EQ(out.find(l), std::string::npos) << l << "\n" << out;
  }
}

TEST_F(Listing, TimeoutKillsOnlyTheTaskItFoundExpired) {
  bool victim_alive = true;
  run_kernel([&] {
    session_services_install();
    int tid = testing::fork_task(
        [&] {
          // t_setkilltime gives the session a limit, and the next line moves its end one second
          // into the past, so the task is expired from the start.
          t_setkilltime(1);
          current().task->killtime = clock_now() - 1;
          for (;;) wdelay(1000);
        },
        "idle", kForkSession);
    int typed = testing::fork_task(
        [&] {
          t_setkilltime(1);
          current().task->killtime = clock_now() - 1;
          // Types a command while the timeout waits: its kill time lies ahead again.
          wdelay(500);
          t_setkilltime(5);
          for (;;) wdelay(1000);
        },
        "typing", kForkSession);
    // Both tasks look expired at first. The call has to check again before it kills: by then the
    // second one has a new kill time and must live, while the idle one must go.
    test_killtime();
    victim_alive = t_task(tid) != nullptr;
    EXPECT_NE(t_task(typed), nullptr);
    killtask(typed, 0);
  });
  EXPECT_FALSE(victim_alive);
}

TEST_F(Listing, GeneratedMailIsQueuedAsAnImportThatStaysText) {
  // With this box header genmail must refuse and return false; the second half sets another one to
  // get a mail queued.
  snprintf(cfg().boxheader, sizeof cfg().boxheader, "Velmora");
  run_kernel([] {
    session_services_install();
    EXPECT_FALSE(genmail("SP QX0SYS < QX0BOX", "text\n"));
  });
  snprintf(cfg().boxheader, sizeof cfg().boxheader, "Testbox");
  std::string file;
  run_kernel([&] {
    session_services_install();
    testing::fork_task(
        [] {
          // Holding this lock keeps the import job from running, so its file is still in temp when
          // the test looks for it.
          lock("sendlock");
          wdelay(60000);
        },
        "holder");
    EXPECT_TRUE(genmail("SP QX0SYS < QX0BOX", "line one\nnnnn\nWHOAMI\n"));
    for (auto& e : std::filesystem::directory_iterator("temp")) file = e.path().string();
  });
  ASSERT_FALSE(file.empty());
  std::string text = testing::read_file(file);
  // A body line "nnnn" would end the mail early, so it gets a leading blank, and WHOAMI stays
  // text. The bare "nnnn" after the body ends the mail, and "impdel" then makes the job delete its
  // own file.
  EXPECT_EQ(text, "SP QX0SYS < QX0BOX\r\nline one\r\n nnnn\r\nWHOAMI\r\n\r\nnnnn\r\nimpdel\r\n");
}

TEST_F(Listing, ImportJobRunsItsCommandsAsTheSysopOfTheBox) {
  testing::write_file("temp/job.imp", "CT\r\nIMPDEL\r\n");
  std::string out;
  run_kernel([&] {
    session_services_install();
    bool done = false;
    testing::fork_task(
        [&] {
          mbimport(const_cast<char*>("temp/job.imp"));
          done = true;
        },
        "temp/job.imp", kForkSession | kForkBackground);
    // Gives the job up to 2000 waits of 100 to finish; mbimport must return by itself.
    for (int i = 0; i < 2000 && !done; ++i) wdelay(100);
    EXPECT_TRUE(done);
  });
  EXPECT_FALSE(std::filesystem::exists("temp/job.imp"));
  // The box's own record got the CT time; imports leave no logbook line.
  EXPECT_FALSE(std::filesystem::exists(logbook_path(clock_now())));
  // Forces the record to be read from the user file, so the check sees what the job saved and not
  // a cached copy.
  user_cache_clear();
  run_kernel([] {
    char c[8] = "QX0BOX";
    user_t u;
    ASSERT_EQ(loaduser(c, u, false), 1);
    EXPECT_NE(u.lastcheck, 0);
  });
}

}  // namespace
}  // namespace velmora
