// The forward session: the outgoing link set-up (fwdsend) with its hops and prompts, the
// incoming forward login (fwdmainloop), the SID exchange with the forward passwords, the line
// input and output of forward sessions with their trace, and the hand-over to a protocol.
//
// Hand-over point: after both SIDs, fwd_run_protocol runs the batch protocol when it is
// installed (set_fwd_batch_protocol) and both SIDs carry F; otherwise the ASCII protocol.
#pragma once

#include <cstdint>

#include "forward/fwd_config.h"

namespace velmora {

// Forward states (the session's job while forwarding).
enum : uint16_t {
  kFwdJobSetup = 1,
  kFwdJobSend = 2,
  kFwdJobSendText = 3,
  kFwdJobLogin = 4,  // incoming forward login; the ASCII receiver waiting for a line
  kFwdJobReceive = 5,
};

// What the partner of an outgoing session answered to the own SID (session_t::sidanswer).
// Only a partner that went on with the protocol makes the connection a successful one; a
// first line beginning with "***" (a refused forward password) or a silent hang-up counts as
// a failed connection.
enum : uint8_t {
  kSidAnswerNone = 0,
  kSidAnswerAwaited = 1,
  kSidAnswerAccepted = 2,
  kSidAnswerRefused = 3,
};

// --- Line input and output of a forward session ------------------------------------------------

// A forward trace line (direction 'S' sent, 'R' received, '-' status) when FWDTRACE wants it.
void fwdtrace(const char* first, const char* second, char direction);  // may wait
// Sends "%s%s\n" to the partner and traces it.
void fwd_putline(const char* first, const char* second = "");  // may wait
// Reads a line of at most `max` characters (Return dropped), re-arms the forward time-out and
// traces it. 0 when the input ended (the link is gone).
int fwd_getline(char* buf, int max);  // may wait
// A line the partner sent: the first one after the own SID of an outgoing session decides
// whether the link works ("***" refuses it). fwd_getline calls it; the batch protocol, which
// reads the link itself, calls it for each line it receives.
void fwd_note_answer(const char* line);

// 1 when another session of `call` is setting up or in a protocol, or two others count as
// logins.
[[nodiscard]] bool fwd_busy(const char* call);

// 1 connected, 0 failed (the node's answer to a connect).
int waitconnect(char* buf, bool percent);  // may wait
// 0 failure, 1 prompt seen, 2 "|>" seen.
int waitfwdprompt(char* buf);  // may wait

// --- SID exchange -----------------------------------------------------------------------------

// Sends the own SID with its password text; false when a SID could not be sent.
bool putsid(bool answering);  // may wait
// Reads the partner's SID (up to 8 lines) and checks its password text; 1 accepted, 0 not.
int sidauswert(char* buf);  // may wait
// The five-number scheme and the pad scheme; 1 accepted.
int fwd_pwauswert(const char* text);                         // may wait
int fwd_privauswert(const char* text, const char* padfile);  // may wait
// The pad file of a partner: "<call>.pwd" in lower case.
std::string fwd_padfile(const char* call);

// --- Sessions -----------------------------------------------------------------------------------

// Task body of the forward job (flags 9): the partner call as argument.
void fwdsend(char* call);  // may wait
// The forward session of a partner that logged in.
void fwdmainloop();  // may wait
// Starts the forward job of a partner (the connect seam of the forward round) (may wait).
void fwd_connect_job(const char* call);

// The partner entry of the running forward session.
fwdpartner_t* fwd_partner();  // may wait

// Protocols after the SID: `outgoing` says which side called.
using fwd_protocol_fn = void (*)(bool outgoing);
void set_fwd_batch_protocol(fwd_protocol_fn fn);
// True when the own SID offered the batch protocol in this session.
[[nodiscard]] bool fwd_batch_offered();
void fwd_run_protocol(bool outgoing);  // may wait

// Installs the forward session: F> (the login hand-over) and forwarding's connect seam.
void fwd_session_install();

}  // namespace velmora
