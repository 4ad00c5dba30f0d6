// The listings of the forward configuration and state: DIR PATH (partners with their paths,
// options and destinations), DIR DESTINATIONS and STATUS FORWARD. They write through a sink
// so that the commands layer decides where the text goes; a sink that returns false (the
// user stopped the output) ends the listing.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace velmora {

using fwd_sink = std::function<bool(std::string_view text)>;

// DIR PATH for partners whose call contains `filter`; "=" hops of a connect path (node
// logins, perhaps passwords) are shown only to a sysop (may wait).
void printfwdlist(const char* filter, bool sysop, const fwd_sink& out);
// DIR DESTINATIONS: all names, or with `arg` the partners of the matching ones ("+" all).
void dirfwdlist(const char* arg, const fwd_sink& out);
// STATUS FORWARD for partners whose call contains `filter` (may wait).
void fwdstat(const char* filter, const fwd_sink& out);

// The forward state of another session with this call (Part of the link and protocol code;
// 0 when there is none or nothing is installed).
void set_fwd_state_query(int (*state_of)(const char* call));

// A connect path with its "=" hops hidden: "=***" in their place.
std::string mask_path_secrets(const char* path);

}  // namespace velmora
