// The routing decision: which forward partners get a mail, from the destination table, the
// star destinations, option R, the active routes of the H-address database and the fall-backs
// through the address conversions and the addressee's home mailbox.
#pragma once

#include "store/mail_header.h"

namespace velmora {

// Results of the decision.
enum : int { kRouteNone = 0, kRoutePartners = 1, kRouteHere = 2, kRouteActive = 4 };

// What the decision needs of the session and the user database beyond the header.
struct route_env_t {
  bool fwd_session = false;  // the session is a forward session
  // The addressee's home mailbox (40 bytes); false when the user is unknown or has none.
  bool (*home_of)(const char* call, char* out) = nullptr;
  // Mode 1: the user without a home mailbox gets `at` as home mailbox.
  void (*learn_home)(const char* call, const char* at) = nullptr;
};

// The whole decision for `destination` (the board or addressee) on `h`: writes the chosen
// partners into h.fwdline and may rewrite h.at (may wait).
int weiterleiten(int mybbs_mode, const char* destination, header_t& h, const route_env_t& env);
// One pass with the given H-address expansion level.
int weiterleiten4(int mybbs_mode, const char* destination, header_t& h, const route_env_t& env,
                  int level);

// The environment of the running task's session (store context, user database).
route_env_t route_env_current();

}  // namespace velmora
