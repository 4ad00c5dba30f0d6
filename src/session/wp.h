// White Pages and E/M traffic: home-mailbox statements, mailbox descriptions, erase requests
// and route announcements go into the partners' m-queues (fwd/m_<call>.vel, one-line E/M
// mails) and w-queues (fwd/w_<call>.vel, packed into a White Pages mail); received White
// Pages mails are evaluated into the user and address databases and the mail store.
//
// Which partners get the traffic is the sysop's choice in fwd.vel: the partners that the
// routing decision gives for a bulletin at "$EM" (m-queues) and "$WP" (w-queues).
#pragma once

#include <string>

#include "forward/wp_lines.h"
#include "store/mail_header.h"

namespace velmora {

constexpr long kWpQueueMax = 200000;        // a larger w-queue is discarded unsent
constexpr int kWpQueueLinesUrgent = 50;     // more waiting lines make a mail at once
constexpr vtime_t kWpIntervalWprot = 1800;  // least pause between mails, WPROT partner
constexpr vtime_t kWpIntervalOther = 300;   // the same for other partners
constexpr vtime_t kWpOwnRouteEvery = 18000;

// Appends `line` to the `letter` queue ('M' or 'W') of every partner that the routing decision
// gives for a bulletin to `board` at `address`, except `fromcall` and partners already named
// in the line; the number of queues written (may wait).
int add_emfile(const char* line, const char* fromcall, char letter, const char* board,
               const char* address);

// A home-mailbox statement: the E/M line M and the WP line M (may wait).
void wp_mybbs(const wprec_t& e);
// A mailbox description passed on (may wait).
void wp_bbs(const wprec_t& e);
// An erase request passed on (may wait).
void wp_erase(const wp_erase_t& e);
// A route announcement: taken by the address database (unless it is the own call) and passed
// on; 1 when announced (may wait).
int wp_route(wprec_t e);
// The own route, at most every kWpOwnRouteEvery seconds (may wait).
void wp_ownroute();

// What a forward connection knows of the partner when it is set up: the partner's SID asks
// for the WPROT form (letter W).
struct wp_peer_t {
  const char* call = "";
  bool wprot_sid = false;
};
// Packs the partner's w-queue into a White Pages mail, stored by an import job. Called when a
// forward connection with the partner is set up. 1 when a mail was made (may wait).
int gen_wpmail(const wp_peer_t& peer);
// The mail as an import file (`name`), without starting the job: the number of lines it
// carries, 0 when none is due (then no file is left) (may wait).
int wpmail_file(const wp_peer_t& peer, std::string& name);

// Evaluates the mail just stored (the store context's current mail) when it is a White Pages
// mail addressed to this mailbox by a forwarding station; it is erased first. 1 when it was
// one (may wait).
int scan_wp();

// An erase request: registered and passed on when new, then carried out when the mail with
// the erased BID was sent by the request's sender (may wait).
void remerase(const wp_erase_t& e, const char* fromcall);

// A forwarded bulletin erased here by its sender (code E) or with K: the other mailboxes are
// asked to erase it too, under a request BID of its own (may wait).
void wp_erase_request(const header_t& h, char code);

// Installs the White Pages into the home-mailbox logic and the store.
void wp_install();

// Test support: forget the time of the last own route announcement.
void wp_reset_for_tests();

}  // namespace velmora
