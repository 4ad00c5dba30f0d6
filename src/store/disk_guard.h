// The store's disk-space guard: the mailbox closes (DISABLE) when a mail root runs short of
// room and opens again by itself once there is room with a margin, unless the sysop has spoken.
#pragma once

#include <cstdint>

namespace velmora {

// Room a mail root needs for one more mail, in kilobytes.
constexpr uint64_t kUserRootNeedKb = 500;   // personal mails, below USERPATH
constexpr uint64_t kInfoRootNeedKb = 1000;  // bulletins, below INFOPATH
constexpr uint64_t kHomeNeedKb = 1000;      // the databases and logs, in the home directory
// The mailbox reopens only when both roots have this many times their need free, so that it
// does not open and close again with every mail while the disk stays nearly full.
constexpr uint64_t kReopenFactor = 2;

// True when the root of a personal mail (`personal`) or of a bulletin has less room than it
// needs; the mailbox is then closed (trace "disabled, disk full" when it was open). A disk
// that cannot be measured never stops the mailbox. With room, a closing of its own is lifted
// when the margin is there.
[[nodiscard]] bool disk_short(bool personal);
// Lifts the guard's own closing when both roots have their need times kReopenFactor free;
// true when the mailbox was opened. A DISABLE set by the sysop stays.
bool disk_reopen();
// The sysop's warning when a session gains sysop rights: the full-disk line when the home,
// the user or the info root is below its need.
void diskcheck();  // may wait

}  // namespace velmora
