// Login and logout of a session, and the password procedures: the five-number challenge, the
// sysop password check from passwd.vel, the PRIV check against pwlist.vel, the new-user
// questions and the sysop downlink that answers a remote station's challenges.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Login kinds.
enum : int { kLoginJob = 0, kLoginMain = 1, kLoginFwdCall = 2, kLoginForward = 3, kLoginUser = 4 };
// Logout reasons.
enum : int { kLogoutRegular = 0, kLogoutKilled = 1, kLogoutDisconnect = 2 };

// The session is logged in when its call is not empty afterwards.
void mblogin(const char* call, int kind, const char* uplink);  // may wait
void mblogout(int how);                                        // may wait
// 1 when the user answers the challenge for `password` right.
int challenge(std::string_view password);  // may wait
// The session's sysop flag after the sysop password check.
int getpw();  // may wait
// Whether passwd.vel gives a sysop password (a first line that is not empty): without one
// the sysop check has nothing to ask.
[[nodiscard]] bool sysop_password_set();
// 1 when `answer` is the PRIV password for the session's login time.
int privcheck(const char* answer, const char* file);
// The PRIV position in pwlist.vel for a local login time.
long priv_offset(int minute, int mday, int hour);
void cein(const char* call);      // may wait
void downlink(const char* path);  // may wait
// The channel operations of a downlink; tests hand in a remote of their own.
struct downlink_link_t {
  int (*connect)(const char* call, const char* path);  // the channel, or 0 on failure
  bool (*is_open)(int port);
  void (*disconnect)(int port);
};
void downlink(const char* path, const downlink_link_t& link);  // may wait
// The disk-space report a sysop gets at login and with the sysop commands.
void sysop_diskcheck();

// Password schemes.
enum : int { kPwVeltra = 0, kPwInactive1 = 1, kPwInactive2 = 2, kPwOff = 100, kPwInvalid = 101 };
int pwtype_value(std::string_view name);
const char* pwtype_name(int value);
int pwtype_count();

// The challenge's pieces, for tests: five positions from 1..n (distinct when n > 4), the
// prompt text and the expected answer.
struct challenge_t {
  int pos[5] = {};
  std::string prompt;
  std::string expected;
};
challenge_t make_challenge(std::string_view password, int (*rnd)() = nullptr);
bool challenge_answer_ok(std::string_view line, std::string_view expected);
// The downlink's automatic answer to a received line, or "" when none is due. `password` is
// the remote's password from passwd.vel.
std::string downlink_answer(std::string_view line, std::string_view password,
                            int (*rnd)() = nullptr);
// The remote's password from the lines of passwd.vel; false when no call line matches.
bool passwd_lookup(const char* remote, std::string& password);

}  // namespace velmora
