// Encoding and decoding of H-address records, field by field at the offsets of hadr_record.h.
#include "db/hadr_record.h"

#include <cstring>

#include "db/hash_file.h"

namespace velmora {

namespace {

// Translates mailbox records between hadr_t and their fixed byte layout, independent of the host's
// byte order and struct padding. Encoding clears the whole record first, and the text writer
// relies on that: it copies at most width - 1 characters and leaves the terminator to the zeros
// already there. Decoding cuts each text to its field. The old layout is first rearranged into a
// new-format image and then takes the same decoding path, so both formats share one set of field
// rules.
void put_text(unsigned char* p, const char* text, size_t width) {
  size_t n = strnlen(text, width - 1);
  memcpy(p, text, n);
}

// Seven non-zero bytes in a 7-byte field give six characters. The clamp to N - 1 covers a
// destination no larger than the field; the width check after it matters when the destination is
// larger.
template <size_t N>
void get_text(const unsigned char* p, char (&out)[N], size_t width) {
  static_assert(N >= 1);
  size_t n = strnlen(reinterpret_cast<const char*>(p), width);
  if (n > N - 1) n = N - 1;
  if (n == width && n > 0) n = width - 1;  // an unterminated field loses its last byte
  memcpy(out, p, n);
  out[n] = 0;
}

}  // namespace

void hadr_encode(const hadr_t& r, std::span<unsigned char, kHadrRecordSize> o) {
  unsigned char* p = o.data();
  memset(p, 0, kHadrRecordSize);
  put_le32(p + 0, uint32_t(r.bulletins));
  put_le32(p + 4, uint32_t(r.usermails));
  for (int i = 0; i < kHadrSlots; ++i) {
    // Each per-slot array ends where the next field begins: slot 19 has its delay at 84 to 87, and
    // heard starts at 88. Raising kHadrSlots would therefore overwrite neighbouring fields.
    put_le32(p + 8 + 4 * i, uint32_t(r.delay[size_t(i)]));
    put_le32(p + 88 + 4 * i, uint32_t(r.heard[size_t(i)]));
    put_le16(p + 280 + 2 * i, uint16_t(r.count[size_t(i)]));
    put_le16(p + 320 + 2 * i, uint16_t(r.hops[size_t(i)]));
    put_text(p + 452 + 7 * i, r.neighbour[size_t(i)].data(), 7);
  }
  put_le32(p + 168, uint32_t(r.hdate));
  put_le32(p + 172, uint32_t(r.wptime));
  put_le32(p + 176, uint32_t(r.wpchange));
  put_le32(p + 180, uint32_t(r.bversion));
  put_le32(p + 184, uint32_t(r.rtime));
  put_le32(p + 188, uint32_t(r.rreserved));
  put_le16(p + 360, r.next);
  put_text(p + 412, r.address, 40);
  put_text(p + 592, r.rheader, 61);
  put_text(p + 653, r.lastbid, 13);
  put_text(p + 666, r.lastboard, 9);
  put_text(p + 675, r.lastuser, 7);
  put_text(p + 682, r.version, 21);
  put_text(p + 703, r.sysop, 7);
  put_text(p + 710, r.hwkind, 11);
  put_text(p + 721, r.hwaddress, 50);
  put_text(p + 771, r.rneighbour, 7);
  put_le16(p + 778, uint16_t(r.rhops));
  put_le32(p + 780, uint32_t(r.rquality));
}

bool hadr_decode(std::span<const unsigned char> in, hadr_t& out) {
  if (in.size() < kHadrRecordSize) return false;
  const unsigned char* p = in.data();
  hadr_t r;
  // The cast back to a signed type restores negative values that the encoder stored as unsigned
  // bits.
  r.bulletins = int32_t(get_le32(p + 0));
  r.usermails = int32_t(get_le32(p + 4));
  for (int i = 0; i < kHadrSlots; ++i) {
    r.delay[size_t(i)] = int32_t(get_le32(p + 8 + 4 * i));
    r.heard[size_t(i)] = int32_t(get_le32(p + 88 + 4 * i));
    r.count[size_t(i)] = int16_t(get_le16(p + 280 + 2 * i));
    r.hops[size_t(i)] = int16_t(get_le16(p + 320 + 2 * i));
    // The neighbour slots are std::array, which get_text cannot take as its char array, hence the
    // detour through a local buffer.
    char n[7];
    get_text(p + 452 + 7 * i, n, 7);
    memcpy(r.neighbour[size_t(i)].data(), n, 7);
  }
  r.hdate = int32_t(get_le32(p + 168));
  r.wptime = int32_t(get_le32(p + 172));
  r.wpchange = int32_t(get_le32(p + 176));
  r.bversion = int32_t(get_le32(p + 180));
  r.rtime = int32_t(get_le32(p + 184));
  r.rreserved = int32_t(get_le32(p + 188));
  r.next = get_le16(p + 360);
  get_text(p + 412, r.address, 40);
  get_text(p + 592, r.rheader, 61);
  get_text(p + 653, r.lastbid, 13);
  get_text(p + 666, r.lastboard, 9);
  get_text(p + 675, r.lastuser, 7);
  get_text(p + 682, r.version, 21);
  get_text(p + 703, r.sysop, 7);
  get_text(p + 710, r.hwkind, 11);
  get_text(p + 721, r.hwaddress, 50);
  get_text(p + 771, r.rneighbour, 7);
  r.rhops = int16_t(get_le16(p + 778));
  r.rquality = int32_t(get_le32(p + 780));
  out = r;
  return true;
}

// Old layout: 0 address(40), 40 neighbour slots 0-4 (35), 75 count (10), 85 delay (20),
// 105 heard (20), 125 hops (10), 135 bulletins, 139 usermails, 143 hdate, 147 rheader (61),
// 208 lastbid (13), 221 lastboard (9), 230 lastuser (7), 254 next. Byte ranges are copied
// onto the new fields as they lie, so the old counts and times keep their bytes.
bool hadr_decode_old(std::span<const unsigned char> in, hadr_t& out) {
  if (in.size() < kHadrOldRecordSize) return false;
  const unsigned char* p = in.data();
  // Fields the old format lacks, such as White Pages data, the active route and slots 5 to 19,
  // stay zero and decode as empty.
  unsigned char n[kHadrRecordSize] = {};
  memcpy(n + 412, p + 0, 40);
  memcpy(n + 452, p + 40, 35);
  memcpy(n + 280, p + 75, 10);
  memcpy(n + 8, p + 85, 20);
  memcpy(n + 88, p + 105, 20);
  memcpy(n + 320, p + 125, 10);
  memcpy(n + 0, p + 135, 4);
  memcpy(n + 4, p + 139, 4);
  memcpy(n + 168, p + 143, 4);
  memcpy(n + 592, p + 147, 61);
  memcpy(n + 653, p + 208, 13);
  memcpy(n + 666, p + 221, 9);
  memcpy(n + 675, p + 230, 7);
  // The link can be kept as it is because hadr_convert writes the records in their old order, so
  // each keeps its number.
  memcpy(n + 360, p + 254, 2);
  return hadr_decode(std::span<const unsigned char>(n, kHadrRecordSize), out);
}

}  // namespace velmora
