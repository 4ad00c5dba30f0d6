// Login rules on link sessions: passwords, admission, rights by origin, the failed-password
// cost, and the interpreter's restriction lists.
#include "session/login.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/config.h"
#include "db/user_db.h"
#include "forward/fwd_config.h"
#include "kernel/current.h"
#include "platform/disk.h"
#include "session/command.h"
#include "session/command_internal.h"
#include "session/session_task.h"
#include "session_harness.h"

namespace velmora {
namespace {

using testing::link_script;
using testing::run_kernel;

class LinkLogin : public testing::session_test {
 protected:
  // Writes the record in a kernel run of its own; loaduser with true also makes a record that does
  // not exist yet. The cache is cleared afterwards so that the next session reads the saved state.
  void store_user(const char* call, const char* password, uint16_t status = 0) {
    run_kernel([&] {
      char c[8];
      snprintf(c, sizeof c, "%s", call);
      user_t u;
      ASSERT_EQ(loaduser(c, u, true), 1);
      snprintf(u.password, sizeof u.password, "%s", password);
      u.status = status;
      ASSERT_TRUE(saveuser(u));
    });
    user_cache_clear();
  }
  // One link session; returns what the station sent (CR as line end) and the session state.
  std::string session(const char* call, const char* uplink, std::deque<std::string> lines,
                      uint8_t* sysop = nullptr, uint8_t* errors = nullptr) {
    run_link(lines, [&] {
      session_t* s = cur_session();
      // The origin has to be set before sessionentry, which decides on passwords and rights during
      // the login.
      s->origin = session_origin::link;
      sessionentry(call, uplink, "QX0BOX");
      s = cur_session();
      if (sysop) *sysop = s->sysop;
      if (errors) *errors = s->errors;
    });
    std::string out = link_script().received;
    for (auto& c : out)
      if (c == '\r') c = '\n';
    return out;
  }
};

TEST_F(LinkLogin, PasswordChallengeAdmitsTheRightAnswerOnly) {
  store_user("QX1ABC", "abcdefghij");
  // A script line of "@answer:" plus a password stands for the reply to the challenge that this
  // password makes right.
  std::string ok = session("QX1ABC", "QX0DIGI", {"@answer:abcdefghij", "WHOAMI", "QUIT"});
  EXPECT_NE(ok.find("QX0BOX> "), std::string::npos) << ok;
  EXPECT_NE(ok.find("You are (QX1ABC)."), std::string::npos) << ok;
  // After a wrong answer WHOAMI must get no reply, whatever becomes of the rest of the script.
  std::string bad = session("QX1ABC", "QX0DIGI", {"zzzzz", "WHOAMI", "QUIT"});
  EXPECT_EQ(bad.find("You are"), std::string::npos) << bad;
  EXPECT_NE(testing::read_file("trace/pwlog.vel").find("userpw failure"), std::string::npos);
}

// Only the scheme that asks grants pwok; the inactive schemes 1 and 2 log in without it.
TEST_F(LinkLogin, InactivePasswordSchemesGiveNoPwok) {
  struct row_t {
    uint8_t type;
    uint8_t pwok;
  } rows[] = {{kPwVeltra, 1}, {kPwInactive1, 0}, {kPwInactive2, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(int(r.type));
    run_kernel([&] {
      char c[8] = "QX1PWT";
      user_t u;
      ASSERT_EQ(loaduser(c, u, true), 1);
      snprintf(u.password, sizeof u.password, "%s", "abcdefghij");
      u.loginpwtype = r.type;
      ASSERT_TRUE(saveuser(u));
    });
    user_cache_clear();
    // 9 is neither of the expected values, so a session that does not get to the assignment fails
    // the check.
    uint8_t pwok = 9;
    run_link({"@answer:abcdefghij", "QUIT"}, [&] {
      session_t* s = cur_session();
      s->origin = session_origin::link;
      sessionentry("QX1PWT", "QX0DIGI", "QX0BOX");
      pwok = cur_session()->pwok;
    });
    EXPECT_EQ(pwok, r.pwok);
  }
}

TEST_F(LinkLogin, AdmissionRules) {
  struct row {
    const char* name;
    uint16_t status;
    int maxlogins;
    bool other_session;
    bool admitted;
  };
  const row rows[] = {
      {"plain", 0, 0, false, true},
      {"status 2", 2, 0, false, false},
      {"status 4", 4, 0, false, false},
      {"maxlogins reached", 0, 1, true, false},
      {"maxlogins not reached", 0, 2, true, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row starts without user records; the status 4 row, for one, leaves its record changed
    // to 2. The state in memory is reset after the files are gone, so that it does not go on
    // describing them.
    std::filesystem::remove(kUsersFile);
    std::filesystem::remove(kUserHashFile);
    user_db_reset();
    store_user("QX1ABC", "", r.status);
    cfg().maxlogins = int16_t(r.maxlogins);
    testing::write_file("msg/cstat4.gb", "Held for the sysop.\n");
    bool other = r.other_session;
    run_link({"WHOAMI", "QUIT"}, [&] {
      if (other) {
        // Puts up a second session under the same call that counts as a login and then sleeps.
        // With it a limit of 1 is used up and the caller is refused, while a limit of 2 still has
        // room.
        testing::fork_task(
            [] {
              session_t* s = cur_session();
              snprintf(s->call, sizeof s->call, "QX1ABC");
              s->counted = 1;
              wdelay(60000);
            },
            "other", kForkSession);
      }
      cur_session()->origin = session_origin::link;
      sessionentry("QX1ABC", "QX0DIGI", "QX0BOX");
    });
    std::string out = link_script().received;
    EXPECT_EQ(out.find("You are (QX1ABC).") != std::string::npos, r.admitted) << out;
    // Status 4 refuses the caller with the text from msg/cstat4.gb, queues a NEW_USER mail and
    // sets the status to 2. The next call then falls under the rule for status 2, which refuses as
    // well.
    if (r.status == 4) {
      EXPECT_NE(out.find("Held for the sysop."), std::string::npos) << out;
      user_cache_clear();
      run_kernel([] {
        char c[8] = "QX1ABC";
        user_t u;
        ASSERT_EQ(loaduser(c, u, false), 1);
        EXPECT_EQ(u.status, 2);
      });
      bool mail = false;
      for (auto& e : std::filesystem::directory_iterator("temp"))
        mail = mail ||
               testing::read_file(e.path().string()).find("NEW_USER: QX1ABC") != std::string::npos;
      // The import job may already have taken its file; the trace says it was queued.
      EXPECT_TRUE(mail || testing::read_file("trace/syslog_r.vel").find("mail queued") !=
                              std::string::npos);
    }
  }
  cfg().maxlogins = 0;
}

TEST_F(LinkLogin, SysopRightsNeverComeFromTheUplinkText) {
  // These texts include names that sound like local origins. They must not lift a link session to
  // sysop, since rights go by `origin`.
  for (const char* uplink : {"Console", "Import", "xyz"}) {
    SCOPED_TRACE(uplink);
    uint8_t sysop = 9;
    session("QX1ABC", uplink, {"QUIT"}, &sysop);
    EXPECT_EQ(sysop, 0);
  }
}

TEST_F(LinkLogin, FailedSysopAnswerCostsFiveErrorsAndRightOneGivesRights) {
  testing::write_file("passwd.vel", "topsecret9\r\n");
  uint8_t sysop = 9, errors = 0;
  session("QX1ABC", "QX0DIGI", {"SYSOP", "wrong", "BYE"}, &sysop, &errors);
  EXPECT_EQ(sysop, 0);
  EXPECT_NE(testing::read_file("trace/pwlog.vel").find("sysop failure"), std::string::npos);
  // The session ended with BYE, which resets the count: look at the answer before it.
  std::string out;
  // Runs one command by hand without QUIT or BYE: getline takes "SYSOP", and mbcommand reads
  // "wrong" as the answer. The count can then be read before a session end resets it, and shows 5
  // for one wrong answer.
  run_link({"SYSOP", "wrong"}, [&] {
    cur_session()->origin = session_origin::link;
    mblogin("QX1ABC", kLoginMain, "QX0DIGI");
    char line[84];
    getline(line, 80, true);
    mbcommand(line, true);
    errors = cur_session()->errors;
  });
  EXPECT_EQ(errors, 5);
  session("QX1ABC", "QX0DIGI", {"SYSOP", "@answer:topsecret9", "BYE"}, &sysop);
  EXPECT_EQ(sysop, 1);
  EXPECT_NE(testing::read_file("trace/cmdlog.vel").find("*** PW ok"), std::string::npos);
}

// The password log tells who changed a password and its length: for the sysop's eyes only.
TEST_F(LinkLogin, PasswordLogIsShownToTheSysopOnly) {
  testing::write_file("trace/pwlog.vel",
                      "24.12.05 12:00:00 QX1XYZ via QX0DIGI   pw appended "
                      "(len 0 -> 8)\r\n");
  testing::write_file("passwd.vel", "topsecret9\r\n");
  std::string user = session("QX1ABC", "QX0DIGI", {"PWLOG", "QUIT"});
  EXPECT_EQ(user.find("pw appended"), std::string::npos) << user;
  EXPECT_NE(user.find("Sysop only."), std::string::npos) << user;
  std::string sysop =
      session("QX1ABC", "QX0DIGI", {"SYSOP", "@answer:topsecret9", "PWLOG", "QUIT"});
  EXPECT_NE(sysop.find("QX1XYZ via QX0DIGI   pw appended (len 0 -> 8)"), std::string::npos)
      << sysop;
}

// A box closed by a full disk opens by itself for the next caller once there is room with a
// margin; closed by the sysop, it stays closed.
TEST_F(LinkLogin, FullDiskClosesUntilThereIsRoomAgain) {
  platform::manual_disk disk;
  // `disk` is a local object, so the source has to be set back to null before the test returns, or
  // later checks would use a dangling pointer.
  platform::set_disk_source(&disk);
  struct {
    const char* name;
    bool by_disk;
    uint64_t free_kb;
    bool partner;  // QX1ABC is a forward partner
    bool admitted;
    int disable_after;
  } rows[] = {
      {"disk still full", true, 0, false, false, 1},
      {"room for a mail, not the margin", true, 1500, false, false, 1},
      {"room again", true, 5000, false, true, 0},
      {"closed by the sysop", false, 5000, false, false, 1},
      // A partner is let in to hear LATER for each offer, rather than left at the door.
      {"forward partner, disk still full", true, 0, true, true, 1},
      {"forward partner, closed by the sysop", false, 5000, true, false, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // An entry in fwd.vel makes the caller a partner; initfwdlist must read the file again for
    // each row, or the list of the row before would stay.
    testing::write_file("fwd.vel", r.partner ? "QX1ABC - QX1ABC\n" : "");
    initfwdlist();
    // Every row starts closed, and `diskclosed` tells whether the disk or the sysop did it. 1500
    // KB is below what reopening needs and 5000 is enough, but 5000 does not help when the sysop
    // closed the box.
    cfg().disable = 1;
    cfg().diskclosed = r.by_disk;
    disk.free_kb = r.free_kb;
    std::string out = session("QX1ABC", "QX0DIGI", {"WHOAMI", "QUIT", "QUIT"});
    EXPECT_EQ(out.find("is closed for users") == std::string::npos, r.admitted) << out;
    // A partner admitted with the disk still full does not open the box: disable stays 1. It falls
    // to 0 just in the row where room has come back.
    EXPECT_EQ(cfg().disable, r.disable_after);
  }
  testing::write_file("fwd.vel", "");
  initfwdlist();
  platform::set_disk_source(nullptr);
}

int g_ran = 0;
void test_handler(char*, int) { g_ran++; }

TEST_F(LinkLogin, RestrictionListsRefuseTheirCommands) {
  struct row {
    const char* line;
    uint16_t status;
    uint16_t job;
    int userpw;
    bool runs;
    const char* answer;
  };
  // Status 8 and the job kinds each bar their own commands: ERASE runs under kJobTell and
  // kJobConvers while WALL does not. In the last row userpw is 2, and this session without a
  // password login may not erase.
  const row rows[] = {
      {"WALL hello", 8, 0, 0, false, "Unknown or not allowed: WALL hello"},
      {"WALL hello", 0, 0, 0, true, ""},
      {"ERASE 1", 0, kJobTell, 0, true, ""},
      {"HELP", 0, kJobTell, 0, false, "Unknown or not allowed: HELP"},
      {"WALL x", 0, kJobTell, 0, false, "Unknown or not allowed: WALL x"},
      {"WALL x", 0, kJobConvers, 0, false, "Unknown or not allowed: WALL x"},
      {"ERASE 1", 0, kJobConvers, 0, true, ""},
      {"ERASE 1", 0, 0, 2, false, "needs a login with password"},
  };
  // The parts' own handlers are hooked in first, so that the test's stay in place.
  register_own_commands();
  register_command_handler("WALL", test_handler);
  register_command_handler("ERASE", test_handler);
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    g_ran = 0;
    cfg().userpw = int16_t(r.userpw);
    const row* rp = &r;
    run_link({}, [rp] {
      cur_session()->origin = session_origin::link;
      mblogin("QX1ABC", kLoginMain, "QX0DIGI");
      session_t* s = cur_session();
      // The limits are set after the login, so that they act on the command and not on admission.
      // quit is cleared so that the command runs in a live session even though the script is
      // empty.
      s->user.status = rp->status;
      s->job = rp->job;
      s->quit = 0;
      mbcommand(rp->line, false);
    });
    EXPECT_EQ(g_ran == 1, r.runs);
    if (r.answer[0]) {
      EXPECT_NE(link_script().received.find(r.answer), std::string::npos);
    }
  }
  cfg().userpw = 1;
  // Handlers are registered globally, so the test's own are taken out again for the tests that
  // follow.
  register_command_handler("WALL", nullptr);
  register_command_handler("ERASE", nullptr);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

struct remote_t {
  std::string to_sysop;  // what the remote sends
  std::string from_box;  // what the box sent to it
  bool open = true;
};
remote_t& remote() {
  static remote_t r;
  return r;
}

class SysopDownlink : public testing::session_test {
 protected:
  std::string run(const char* path) {
    remote() = remote_t{};
    // The prompt ends in five positions, the password question. Position n picks the nth
    // character, so 1 2 3 4 5 with the password "abcdefgh" asks for "abcde".
    remote().to_sysop = "Welcome\rQX0ABC> 1 2 3 4 5\r";
    const downlink_link_t link{[](const char*, const char*) { return 2; },
                               [](int) { return remote().open; },
                               [](int) { remote().open = false; }};
    std::string p = path;
    console_text_ = std::string();
    // The sysop types "pw" and then ":d", which ends the link.
    run_console("pw\n:d\n", [&] {
      output_devices_t dev;
      dev.console = [](int c) { testing::console_text() += char(c); };
      dev.link = [](int, int c) { remote().from_box += char(c); };
      set_output_devices(dev);
      input_devices_t in;
      // The remote answers once it has been sent the password command.
      in.link_peek = [](int) {
        return remote().from_box.empty() || remote().to_sysop.empty() ? 0 : 1;
      };
      in.link_getc = [](int) {
        int c = static_cast<unsigned char>(remote().to_sysop[0]);
        remote().to_sysop.erase(0, 1);
        return c;
      };
      set_input_devices(in);
      mblogin("QX0SYS", kLoginMain, "Console");
      downlink(p.c_str(), link);
      cur_session()->call[0] = 0;
      set_input_devices(input_devices_t{});
    });
    return remote().from_box;
  }
  std::string console_text_;
};

TEST_F(SysopDownlink, AnswersOnlyForARemoteWithItsOwnPassword) {
  // The first line is the box's own password; after it come a remote's call and its password. The
  // lower-case "qx0abc" must find this entry.
  testing::write_file("passwd.vel", "localsecret\r\nQX0ABC\r\nabcdefgh\r\n");
  std::string sent = run("qx0abc");
  EXPECT_EQ(sent.rfind("pw\r", 0), 0u) << sent;
  EXPECT_NE(sent.find("abcde"), std::string::npos) << sent;
  EXPECT_NE(testing::console_text().find(">>> Connected to QX0ABC\n"), std::string::npos);
  EXPECT_NE(testing::console_text().find("Welcome\n"), std::string::npos);
  EXPECT_NE(testing::console_text().find(">>> Disconnected from QX0ABC\n"), std::string::npos);
  // There is no entry for this remote, so just the typed "pw" goes out and the numbers get no
  // answer; the local password must not be used instead.
  std::string other = run("qx0xyz");
  EXPECT_EQ(other, "pw\r") << other;
}

}  // namespace
}  // namespace velmora
