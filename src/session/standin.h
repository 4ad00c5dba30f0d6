// Temporary stand-ins for helpers of other subsystems that are still being written (message
// texts, call signs, options, macros, file helpers). Same names and signatures as theirs, so
// that this file and standin.cpp are deleted once the real ones are on main.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "util/time.h"

namespace velmora {

// --- call signs, encodings, mail names (util) ---
constexpr int kCallLen = 6;
[[nodiscard]] int callok(char* text);
enum : int { kDestBad = 0, kDestCall = 1, kDestBoard = 2 };
[[nodiscard]] int destkind(const char* address);
[[nodiscard]] uint16_t strhash(const char* text);
std::string_view time2fname(vtime_t t);  // may wait

// --- options ---
constexpr int kOptionGroups = 8;
enum : int { kOptIdir = 0, kOptUdir, kOptIlist, kOptUlist, kOptIread, kOptUread, kOptCheck, kOptPs };
struct optmasks_t {
  uint32_t on = 0;
  uint32_t keep = ~0u;
};
void getoptions(char* args, optmasks_t& masks);
[[nodiscard]] uint32_t applyoptions(int group, const optmasks_t& masks,
                                    const uint32_t user_opts[kOptionGroups], bool personal_box,
                                    bool& continuous);

// --- macros ---
constexpr size_t kMacroOut = 80;
struct macro_values_t {
  int avg_load = 0;
  const char* board = "";
  const char* call = "";
  uint32_t check_count = 0;
  int link_free_buffers = 0;
  int helplevel = 0;
  vtime_t logintime = 0;
  bool sysop = false;
  vtime_t lastlogin = 0;
  const char* mybbs = "";
  int logins = 0;
  long free_kb = 0;
  long bytes = 0;
};
size_t chartomakro(char letter, const macro_values_t& values, char* out, size_t cap);
void expandmacros(const char* text, char* out, const macro_values_t& values);

// --- file helpers ---
int xrename(const char* oldname, const char* newname);
int xunlink(const char* name);
[[nodiscard]] vtime_t regfiletime(const char* name);
[[nodiscard]] int lowdisk(uint32_t bytes);
[[nodiscard]] int autosysop(const char* call, const char* connected_to, const char* third_word);
const char* stristr(const char* text, const char* pattern);

// --- message texts (config) ---
constexpr int kMsgSuffix = 10000;
struct msg_cache_t {
  int lang = -1;
  uint32_t stamp = 0;
};
struct msg_user_ref {
  const char* speech = nullptr;
  msg_cache_t* cache = nullptr;
};
using msg_current_fn = bool (*)(msg_user_ref& out);
void msg_set_current(msg_current_fn fn);
std::string speechof(std::string_view text);
bool langexists(std::string_view code);
uint32_t msg_generation();
std::string_view ms(int n);

namespace standin {
struct arg_t {
  bool is_text;
  long long i;
  std::string_view s;
  template <typename T>
  arg_t(T v) : is_text(false), i(static_cast<long long>(v)) {}  // NOLINT
  arg_t(const char* t) : is_text(true), i(0), s(t ? t : "") {}   // NOLINT
  arg_t(std::string_view t) : is_text(true), i(0), s(t) {}       // NOLINT
  arg_t(const std::string& t) : is_text(true), i(0), s(t) {}     // NOLINT
};
std::string format(std::string_view fmt, const arg_t* args, size_t n);
}  // namespace standin

template <typename... A>
std::string msgf(int n, const A&... args) {
  const standin::arg_t list[sizeof...(A) + 1] = {standin::arg_t(args)..., standin::arg_t(0)};
  return standin::format(ms(n), list, sizeof...(A));
}
template <typename... A>
std::string msg_formatf(std::string_view fmt, const A&... args) {
  const standin::arg_t list[sizeof...(A) + 1] = {standin::arg_t(args)..., standin::arg_t(0)};
  return standin::format(fmt, list, sizeof...(A));
}

}  // namespace velmora
