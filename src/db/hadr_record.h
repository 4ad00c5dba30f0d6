// The record of one mailbox in the H-address database (hadr4.vel, 1024 bytes) and the older
// 256-byte record of hadr2.vel that is read once for the conversion.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace velmora {

constexpr size_t kHadrRecordSize = 1024;
constexpr size_t kHadrOldRecordSize = 256;
constexpr int kHadrSlots = 20;      // neighbour slots of one record
constexpr int kHadrAddrLen = 39;    // longest address kept
constexpr int kHadrHeaderLen = 60;  // longest routing-line text kept

//  off width          field
//    0 int32          bulletins    bulletins entered at this mailbox
//    4 int32          usermails    personal mails entered there
//    8 20 x int32     delay        per slot: age of the routing line on arrival + 7200
//   88 20 x int32     heard        per slot: last update
//  168 int32          hdate        newest routing line seen from it
//  172 int32          wptime       newest White Pages information
//  176 int32          wpchange     White Pages information last changed
//  180 int32          bversion     version number (10 for this system)
//  184 int32          rtime        time of the active route
//  188 int32          rreserved    cleared with rtime
//  192 88 bytes       reserved
//  280 20 x int16     count        per slot: mails received through it
//  320 20 x int16     hops         per slot: hops of the last mail
//  360 uint16         next         next record of the hash chain, 0 ends it
//  362 50 bytes       reserved
//  412 40 bytes       address      full address
//  452 20 x 7 bytes   neighbour    per slot: the partner that delivered
//  592 61 bytes       rheader      text after the address in its routing line
//  653 13 bytes       lastbid
//  666 9 bytes        lastboard
//  675 7 bytes        lastuser
//  682 21 bytes       version      software version text
//  703 7 bytes        sysop
//  710 11 bytes       hwkind
//  721 50 bytes       hwaddress
//  771 7 bytes        rneighbour   active route: neighbour to send through
//  778 int16          rhops
//  780 int32          rquality     smaller is better; 0 set by hand
//  784 240 bytes      reserved
// All integers little-endian; texts zero-terminated inside their field.
struct hadr_t {
  int32_t bulletins = 0;
  int32_t usermails = 0;
  std::array<int32_t, kHadrSlots> delay{};
  std::array<int32_t, kHadrSlots> heard{};
  int32_t hdate = 0;
  int32_t wptime = 0;
  int32_t wpchange = 0;
  int32_t bversion = 0;
  int32_t rtime = 0;
  int32_t rreserved = 0;
  std::array<int16_t, kHadrSlots> count{};
  std::array<int16_t, kHadrSlots> hops{};
  uint16_t next = 0;
  char address[40] = {};
  std::array<std::array<char, 7>, kHadrSlots> neighbour{};
  char rheader[61] = {};
  char lastbid[13] = {};
  char lastboard[9] = {};
  char lastuser[7] = {};
  char version[21] = {};
  char sysop[7] = {};
  char hwkind[11] = {};
  char hwaddress[50] = {};
  char rneighbour[7] = {};
  int16_t rhops = 0;
  int32_t rquality = 0;
};

// Writes every field into exactly 1024 bytes (reserved bytes zero).
void hadr_encode(const hadr_t& r, std::span<unsigned char, kHadrRecordSize> out);
// False (out untouched) on fewer than 1024 bytes. A text field without its terminator is
// cut at its last byte, as a reader of the file always did.
[[nodiscard]] bool hadr_decode(std::span<const unsigned char> in, hadr_t& out);
// The old 256-byte record with its field mapping; false (out untouched) when short.
[[nodiscard]] bool hadr_decode_old(std::span<const unsigned char> in, hadr_t& out);

}  // namespace velmora
