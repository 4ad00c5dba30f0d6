// TELL and PING: requests to other mailboxes sent as mails to the boards T and PING, and the
// jobs that answer the requests stored here. Requests and answers travel as ordinary mails;
// whether a remote mailbox can be reached is asked of the forwarding below.
#pragma once

namespace velmora {

struct header_t;

// What TELL and PING ask of forwarding: by default the address database and the routing
// decision; tests put their own in (an empty record brings the default back).
struct tell_route_t {
  // True when the address database knows the mailbox (a non-zero time).
  bool (*known)(const char* box) = nullptr;
  // True when the routing finds a way for `destination` (a board or call) at `at`.
  bool (*routable)(const char* at, const char* destination) = nullptr;
};
void set_tell_route(const tell_route_t& r);

void send_tell(char* args);  // may wait
void send_ping(char* args);  // may wait
// Job entries (fork flags 0x19, a copy of the storing session): the argument is the path of
// the request's mail file.
void tellresp(char* mailpath);  // may wait
void pingresp(char* mailpath);  // may wait
// True when a command line may run inside a TELL job: read-only public commands only, never
// one that names or lists a personal mail box.
bool tell_allows(const char* line);
// A mail stored for this station: the notice of a personal mail, and the answer jobs.
void tell_delivered(const header_t& h, int number, const char* mailpath);
void tell_install();

}  // namespace velmora
