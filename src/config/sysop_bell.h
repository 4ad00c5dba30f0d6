// The sysop's bell: the connect, disconnect and failed-channel signals when SYSOPBELL is on.
#pragma once

namespace velmora {

// Connect (1), disconnect (2) and failed-channel (3) sounds when SYSOPBELL is on.
void signal_sound(int kind);

}  // namespace velmora
