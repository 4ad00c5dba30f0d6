// The lines of White Pages and E/M traffic: the checksummed WPROT lines (V, B, M, E, R), the
// one-line E/M messages of the m-queues and the "On" line of the FBB White Pages, each with
// its writer and its reader. Readers never read past their line and leave their output
// untouched when a field is missing or out of range.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/time.h"

namespace velmora {

constexpr int32_t kWpVersion = 10;
constexpr vtime_t kWpTimeShift = 18000;  // times travel shifted by this
constexpr vtime_t kWpMaxAge = 2529000;   // older statements are not taken
constexpr int kWpMaxRouteHops = 50;
constexpr int32_t kWpMaxQuality = 32768;  // route qualities stay below this

// One White Pages statement (M, B, R; the fields a kind does not use stay empty).
struct wprec_t {
  char call[7] = {};      // user or route call sign
  char bid[13] = {};      // BID of the statement
  char home[40] = {};     // home mailbox address (M)
  char source[7] = {};    // origin of the statement (M; "WP" for FBB lines)
  char name[15] = {};     // "?" when unknown
  char zip[9] = {};       // "?" when unknown
  char qth[31] = {};      // "?" when unknown
  char boxaddr[40] = {};  // mailbox address (B)
  char vtext[21] = {};    // software version text (B)
  char sysop[7] = {};     // sysop call (B)
  char hwkind[11] = {};   // kind of hardware address (B)
  char hwaddr[50] = {};   // hardware address (B)
  vtime_t time = 0;       // time of the statement
  int16_t hops = 0;
  int32_t quality = 0;  // route quality (R)
  int32_t version = 0;  // protocol or software version (B, R)
};

// An erase request (E).
struct wp_erase_t {
  char address[40] = {};  // the family of mailboxes it is meant for
  char sender[7] = {};    // who asks for the erasure
  char bid[13] = {};      // BID of the request itself
  char erased[13] = {};   // BID of the mail to erase
  char origin[7] = {};    // the mailbox the request started at
  int16_t hops = 0;
  char reason[100] = {};
};

// The 8-bit sum of the characters of `body` (the type letter and everything after it).
[[nodiscard]] uint8_t wp_checksum(std::string_view body);
// "XX body" with the checksum of the body.
[[nodiscard]] std::string wp_line(std::string_view body);

// WPROT lines; each sends the entry's hop count plus 1 and its time minus kWpTimeShift.
[[nodiscard]] std::string wp_line_v();
[[nodiscard]] std::string wp_line_b(const wprec_t& e);
[[nodiscard]] std::string wp_line_m(const wprec_t& e);
[[nodiscard]] std::string wp_line_e(const wp_erase_t& e);
[[nodiscard]] std::string wp_line_r(const wprec_t& e);
// The own mailbox description at the head of a WPROT mail.
[[nodiscard]] std::string wp_line_ownbox(const char* boxaddress, const char* sysop,
                                         const char* mycalls, vtime_t now);

// E/M lines of the m-queues.
[[nodiscard]] std::string em_line_m(const wprec_t& e);
[[nodiscard]] std::string em_line_e(const wp_erase_t& e);

// The FBB White Pages line ("On ..."), with its line end; `zone` is the local offset.
[[nodiscard]] std::string fbb_wp_line(const wprec_t& e, int32_t zone);

// Readers of received lines (the whole line, checksum included; the checksum is not
// checked). `now` bounds the statement's age.
[[nodiscard]] bool wp_parse_v(std::string_view line, int32_t& version);
[[nodiscard]] bool wp_parse_m(std::string_view line, vtime_t now, wprec_t& out);
[[nodiscard]] bool wp_parse_b(std::string_view line, wprec_t& out);
[[nodiscard]] bool wp_parse_e(std::string_view line, wp_erase_t& out);
[[nodiscard]] bool wp_parse_r(std::string_view line, vtime_t now, wprec_t& out);
// "On yymmdd CALL/U @ HOME [zip ZIP NAME QTH]"; the BID is left for the caller to make.
[[nodiscard]] bool wp_parse_on(std::string_view line, vtime_t now, wprec_t& out);

}  // namespace velmora
