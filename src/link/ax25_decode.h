// Raw AX.25 frames (addresses, control, PID, information; no flags, no FCS) turned into the
// monitor's frame records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/l2_driver.h"

namespace velmora {

// False for a frame too short or with a broken address field; `f` is then untouched. `mod128`
// says that the link uses two control bytes for I and S frames (set up by SABME). The info
// field is copied into `info`; f.info is left for the caller to point at it.
bool ax25_decode(const uint8_t* p, size_t n, bool mod128, l2frame_t& f, std::string& info);
// True when the frame is a SABME, which makes the link modulo 128.
bool ax25_is_sabme(const uint8_t* p, size_t n);

}  // namespace velmora
