// The helpers the mail store takes from other subsystems, gathered under one name so that the
// store's files reach all of them through this header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/calls.h"
#include "util/encoding.h"
#include "util/fileops.h"
#include "util/mailname.h"
#include "util/sevenplus.h"
#include "util/time.h"
#include "util/words.h"

namespace velmora::store_deps {

// Call signs (the call-sign rules of the station).
using velmora::callok;
using velmora::destkind;
// Base-128 numbers of records and header lines, base-36 digits, the hash of the databases.
using velmora::ascdez;
using velmora::b36digit;
using velmora::dezasc;
using velmora::sizepack;
using velmora::sizeunpack;
using velmora::strhash;
// Mail file names.
using velmora::f2time;
using velmora::mailname_compare;
using velmora::time2fname;
// Word reader: quoted words may hold blanks; others end at a blank, a control or '@'.
using velmora::getword;
// Files.
using velmora::xmkdir;
using velmora::xrename;
using velmora::xunlink;
// 7plus line check: 0 bad, 1 code line, 2 header line.
using velmora::sevenplusline;
// Pattern search, case-insensitive and unanchored; 0 for a refused pattern.
[[nodiscard]] int re_match(const char* pattern, const char* text);

}  // namespace velmora::store_deps
