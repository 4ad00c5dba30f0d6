// Test ground for the reading, listing and settings code: a temporary home with the shipped
// English messages, a session made current without a running kernel, captured output, and the
// real user database of that home. Include this header with READING_SUPPORT_DEFINE in exactly
// one file of a test program.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "kernel/current.h"
#include "platform/fs.h"
#include "session/login.h"
#include "session/reading_deps.h"

namespace velmora::testing_support {

// The user records of the test home, read from the real user database: `[call]` loads the
// record afresh into a cache entry; `commit(call)` writes a changed entry back.
struct user_view {
  std::map<std::string, user_t> cache;
  user_t& operator[](const std::string& call) {
    user_t u;
    std::string c = call;
    if (!loaduser(c.data(), u, false)) u = user_t{};
    cache[call] = u;
    return cache[call];
  }
  void commit(const std::string& call) {
    auto it = cache.find(call);
    if (it != cache.end()) saveuser(it->second);
  }
  void clear() { cache.clear(); }
};
user_view& fake_users();
std::string& captured();
// Answer the next askyes questions give (1 yes).
int& fake_answer();

class reading_home {
 public:
  reading_home() {
    old_ = std::filesystem::current_path();
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-rd-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
    std::filesystem::create_directories(dir_ + "/msg");
    std::filesystem::create_directories(dir_ + "/trace");
    EXPECT_EQ(platform::change_dir(dir_.c_str()), 0);
    std::filesystem::copy_file(std::string(VELMORA_SOURCE_DIR) + "/data/msg/messages.gb",
                               dir_ + "/msg/messages.gb");
    msg_search();
    user_db_reset();
    userinit();
    fake_users().clear();
    captured().clear();
    fake_answer() = 1;
    output_devices_t dev;
    dev.console = [](int c) { captured().push_back(char(c)); };
    set_output_devices(dev);
    session_ = new session_t();
    // A console task without a kernel: its line input is the scripted yes or no answer.
    task_.indev = task_.outdev = kDevConsole;
    kernel_internal::current_mut().task = &task_;
    set_window_getline([](char* buf, int max) {
      snprintf(buf, size_t(max) + 1, "%s", fake_answer() == 1 ? "Y" : "N");
      return int(strlen(buf));
    });
    kernel_internal::current_mut().session = session_;
    kernel_internal::current_mut().io = session_;
    kernel_internal::current_mut().user = &session_->user;
    // The store reads the session's facts from the record, as session_services_install sets.
    set_session_facts([](session_t* s) -> session_facts_t* { return s; });
    config_t& c = const_cast<config_t&>(cfg());
    saved_cfg_ = c;
    strcpy(c.boxaddress, "QX0BOX.#NRW.DEU.EU");
    strcpy(c.boxcall, "QX0BOX");
    strcpy(c.infopath, "info");
    strcpy(c.userpath, "user");
  }
  ~reading_home() {
    kernel_internal::current_mut().session = nullptr;
    kernel_internal::current_mut().io = nullptr;
    kernel_internal::current_mut().user = nullptr;
    kernel_internal::current_mut().task = nullptr;
    set_window_getline(nullptr);
    delete session_;
    const_cast<config_t&>(cfg()) = saved_cfg_;
    set_output_devices(output_devices_t{});
    platform::change_dir(old_.c_str());
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  reading_home(const reading_home&) = delete;
  reading_home& operator=(const reading_home&) = delete;

  session_t& session() { return *session_; }
  config_t& config() { return const_cast<config_t&>(cfg()); }
  // Logs `call` in: a user record, the session's call and its record.
  user_t& login(const char* call, bool sysop = false) {
    user_t u;
    std::string c = call;
    loaduser(c.data(), u, true);
    strcpy(session_->call, call);
    session_->user = u;
    session_->sysop = sysop ? 1 : 0;
    return fake_users()[call];
  }
  // Writes a record changed through fake_users() or login() back, and into the session.
  void commit(const char* call) {
    fake_users().commit(call);
    if (strcmp(session_->call, call) == 0) session_->user = fake_users().cache[call];
  }
  std::string take() {
    std::string out = captured();
    captured().clear();
    return out;
  }
  void write(const std::string& rel, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(dir_ + "/" + rel).parent_path());
    std::ofstream out(dir_ + "/" + rel, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(dir_ + "/" + rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::filesystem::path old_;
  session_t* session_ = nullptr;
  task_t task_;
  config_t saved_cfg_;
};

}  // namespace velmora::testing_support

#ifdef READING_SUPPORT_DEFINE
namespace velmora {
namespace testing_support {
user_view& fake_users() {
  static user_view m;
  return m;
}
std::string& captured() {
  static std::string s;
  return s;
}
int& fake_answer() {
  static int a = 1;
  return a;
}
}  // namespace testing_support

}  // namespace velmora
#endif
