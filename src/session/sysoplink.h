// Automatic sysop links: asysop.vel names the calls that get sysop rights when they connect
// to a given call of the station through a given path.
#pragma once

namespace velmora {

// 1 when a line of asysop.vel matches the user's call, the call the user connected to and the
// third word of the connect line; 0 otherwise or without the file. The caller gives the
// rights only to a session whose origin it has verified (may wait).
[[nodiscard]] int autosysop(const char* call, const char* connected_to, const char* third_word);

}  // namespace velmora
