// Whole sessions on the real kernel with a scripted console: keys are typed into the session
// task's ring as it reads them, and everything it writes to the console is collected.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>

#include "config/config.h"
#include "config/messages.h"
#include "db/user_db.h"
#include "kernel/input.h"
#include "kernel/kernel_settings.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "session/session.h"
#include "session/session_task.h"
#include "support/kernel_harness.h"

namespace velmora::testing {

inline std::string& console_text() {
  static std::string s;
  return s;
}

// The other side of a scripted link channel: lines it sends, bytes it received.
struct link_script_t {
  std::deque<std::string> lines;
  std::string received;
};
inline link_script_t& link_script() {
  static link_script_t s;
  return s;
}

// A station home with the shipped texts and a small configuration.
class session_test : public kernel_test {
 protected:
  void SetUp() override {
    kernel_test::SetUp();
    std::filesystem::create_directories("msg");
    std::filesystem::create_directories("log");
    std::filesystem::create_directories("temp");
    for (const char* f : {"messages.gb", "messages.dl"})
      std::filesystem::copy_file(std::string(VELMORA_SOURCE_DIR) + "/data/msg/" + f,
                                 std::string("msg/") + f);
    std::filesystem::copy_file(std::string(VELMORA_SOURCE_DIR) + "/data/speech.vel", "speech.vel");
    saved_ = cfg();
    config_t& c = cfg();
    snprintf(c.boxcall, sizeof c.boxcall, "QX0BOX");
    snprintf(c.boxaddress, sizeof c.boxaddress, "QX0BOX.#LOCAL.USA.NOAM");
    snprintf(c.sysopcall, sizeof c.sysopcall, "QX0SYS");
    snprintf(c.boxheader, sizeof c.boxheader, "Testbox");
    snprintf(c.defprompt, sizeof c.defprompt, "%%c de %%b>");
    snprintf(c.mycall[0], sizeof c.mycall[0], "QX0BOX");
    c.defcmd[0] = 0;
    c.mycalls = 1;
    c.disable = 0;
    kernel_settings().tracelevel = 0;
    c.defhelp = 0;
    msg_dealloc(true);
    user_db_reset();
    console_text().clear();
  }
  void TearDown() override {
    user_db_reset();
    cfg() = saved_;
    kernel_test::TearDown();
  }

  // Runs `body` in a console session task (window, session) while `keys` are typed into it.
  void run_console(const std::string& keys, const std::function<void()>& body) {
    run_kernel([&] {
      session_services_install();
      output_devices_t dev;
      dev.console = [](int c) { console_text() += char(c); };
      set_output_devices(dev);
      bool done = false;
      int tid = fork_task(
          [&] {
            session_t* s = cur_session();
            s->origin = session_origin::console;
            body();
            done = true;
          },
          "Console", kForkSession | kForkWindow);
      size_t pos = 0;
      for (int rounds = 0; !done && rounds < 200000; ++rounds) {
        while (pos < keys.size()) {
          uint16_t key = keys[pos] == '\n' ? uint16_t(0x1C0D) : uint16_t(uint8_t(keys[pos]));
          if (!t_putkey(tid, key)) break;
          pos++;
        }
        wdelay(55);
        if (!t_task(tid)) break;
      }
    });
  }

  // Runs `body` in a link session task on channel 1 while the other side sends `lines`.
  void run_link(const std::deque<std::string>& lines, const std::function<void()>& body) {
    link_script() = link_script_t{};
    link_script().lines = lines;
    run_kernel([&] {
      session_services_install();
      output_devices_t dev;
      dev.link = [](int, int c) { link_script().received += char(c); };
      set_output_devices(dev);
      input_devices_t in;
      in.link_getline = [](int, char* buf, int max) {
        auto& l = link_script().lines;
        if (l.empty()) {
          cur_session()->quit = 1;  // the other side is gone
          buf[0] = 0;
          return 0;
        }
        std::string line = l.front();
        l.pop_front();
        if (line.rfind("@answer:", 0) == 0) {
          // Answer the last challenge "call>  n n n n n" with the given password.
          std::string pw = line.substr(8), got = link_script().received;
          size_t gt = got.rfind('>');
          line.clear();
          for (const char* p = got.c_str() + gt + 1; *p && *p != '\r';) {
            char* end = nullptr;
            long n = strtol(p, &end, 10);
            if (end == p) break;
            if (n >= 1 && size_t(n) <= pw.size()) line += pw[size_t(n - 1)];
            p = end;
          }
        }
        snprintf(buf, size_t(max) + 1, "%s", line.c_str());
        return int(strlen(buf));
      };
      in.link_peek = [](int) { return link_script().lines.empty() ? 0 : 1; };
      in.link_getc = [](int) {
        auto& l = link_script().lines;
        if (l.empty()) return 0;
        int c = l.front().empty() ? '\r' : static_cast<unsigned char>(l.front()[0]);
        l.pop_front();
        return c;
      };
      set_input_devices(in);
      bool done = false;
      int tid = fork_task(
          [&] {
            body();
            done = true;
          },
          "Link", kForkSession, 1);
      for (int rounds = 0; !done && rounds < 20000 && t_task(tid); ++rounds) wdelay(55);
      set_input_devices(input_devices_t{});
    });
  }

  config_t saved_;
};

}  // namespace velmora::testing
