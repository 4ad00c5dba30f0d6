// Simulated stations for tests: users who connect to the mailbox, partners it connects to,
// digipeaters, dropped links and monitor frames, all on the kernel's clock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "link/l2_driver.h"

namespace velmora::sim {

// How a station the mailbox connects to behaves.
struct station_t {
  bool refuse = false;  // answers the connect with DM
  int setup_ms = 500;   // time until the link is up (or refused)
};

void reset();  // no stations, no links, no frames
void add_station(std::string_view call, const station_t& how = {});

// A user connects to `to` (one of the mailbox's calls); returns the link id, 0 when the
// simulation refuses the texts itself (bad call sign).
int connect_in(std::string_view from, std::string_view to,
               const std::vector<std::string>& digis = {});
void type(int link, std::string_view bytes);  // the far station sends
std::string take(int link);     // what the mailbox sent (and flushed) since the last take
std::string pending(int link);  // written but not yet flushed
bool up(int link);
bool exists(int link);
void disconnect(int link);           // the far station ends the link
void drop(int link);                 // the link fails
void set_room(int link, bool room);  // false: the link gives no room to send
// The link of the mailbox's latest outgoing connect to `call`, 0 when none.
int outgoing(std::string_view call);
std::string local_call(int link);       // own call the mailbox used or was connected to
int control_count(int link, int code);  // how often a control code reached the link

// Monitor: frames that the simulated radio hears.
void frame(const l2frame_t& f, std::string_view info);
struct ui_t {
  std::string from, to, text;
};
std::vector<ui_t> sent_ui();

// From inside a kernel task: waits up to timeout_ms (kernel time) until what the mailbox sent
// on the link contains `text`; everything received meanwhile is appended to `seen`.
bool wait_for(int link, std::string_view text, std::string& seen, int timeout_ms = 30000);

}  // namespace velmora::sim
