// The 640-byte user record: field-by-field little-endian encoding and decoding.
#include <cstring>
#include <type_traits>

#include "db/user_db.h"

namespace velmora {

namespace {

// Appends at `off` without a bounds check: the caller must supply room for the whole record, which
// user_encode's fixed-size span does.
struct writer {
  char* p;
  size_t off = 0;
  void text(const char* s, size_t width) {
    // Stops at the first zero and pads the field, so leftovers behind a text never reach the file:
    // "AB" in a 7-byte field becomes two letters and five zeros.
    size_t n = strnlen(s, width);
    memcpy(p + off, s, n);
    memset(p + off + n, 0, width - n);
    off += width;
  }
  void u8(uint8_t v) { p[off++] = char(v); }
  void u16(uint16_t v) {
    // Low byte first whatever the host's byte order: 0x1234 is stored as 34 12.
    u8(uint8_t(v));
    u8(uint8_t(v >> 8));
  }
  void u32(uint32_t v) {
    u16(uint16_t(v));
    u16(uint16_t(v >> 16));
  }
  void bytes(const uint8_t* b, size_t n) {
    memcpy(p + off, b, n);
    off += n;
  }
};

struct reader {
  const char* p;
  size_t off = 0;
  // Always terminated: a field whose text fills its width loses its last character.
  void text(char* s, size_t width) {
    memcpy(s, p + off, width);
    s[width - 1] = 0;
    off += width;
  }
  uint8_t u8() { return uint8_t(p[off++]); }
  uint16_t u16() {
    // The low half is read in its own statement because C++ does not fix the order of two reads
    // inside one expression.
    uint16_t lo = u8();
    return uint16_t(lo | (uint16_t(u8()) << 8));
  }
  uint32_t u32() {
    uint32_t lo = u16();
    return lo | (uint32_t(u16()) << 16);
  }
  void bytes(uint8_t* b, size_t n) {
    memcpy(b, p + off, n);
    off += n;
  }
};

// One list of fields for both directions, in file order.
template <typename IO, typename U>
void fields(IO& io, U& u) {
  constexpr bool kWrite = std::is_same_v<IO, writer>;
  // `f` is a reference to the array, so sizeof gives the field's width. Resizing an array in
  // user_t therefore moves every later field in the file.
  auto text = [&](auto& f) { io.text(f, sizeof f); };
  auto u8 = [&](auto& f) {
    // Chosen at compile time: when writing, `u` is const and the assignment in the other branch
    // would not compile.
    if constexpr (kWrite)
      io.u8(uint8_t(f));
    else
      f = io.u8();
  };
  auto u16 = [&](auto& f) {
    if constexpr (kWrite)
      io.u16(uint16_t(f));
    else
      f = static_cast<std::remove_reference_t<decltype(f)>>(io.u16());
  };
  auto u32 = [&](auto& f) {
    if constexpr (kWrite)
      io.u32(uint32_t(f));
    else
      f = static_cast<std::remove_reference_t<decltype(f)>>(io.u32());
  };
  text(u.call);
  text(u.name);
  text(u.qth);
  u8(u.qthset);
  text(u.zip);
  u8(u.zipset);
  text(u.mybbs);
  u8(u.mybbsset);
  u32(u.mybbstime);
  text(u.via);
  text(u.newcall);
  text(u.prompt);
  text(u.speech);
  text(u.password);
  text(u.reject);
  text(u.command);
  u16(u.helplevel);
  u32(u.logins);
  u16(u.lf);
  u16(u.lines);
  u8(u.nopurge);
  u8(u.nameset);
  u32(u.lastlogin);
  u32(u.lastcheck);
  u32(u.lastquit);
  u32(u.lastload);
  u32(u.sentcount);
  u32(u.rcvdcount);
  u32(u.readcount);
  u32(u.daybytes);
  for (auto& o : u.opts) u32(o);
  text(u.ufwd);
  u8(u.loginpwtype);
  u8(u.sfpwtype);
  text(u.ttypw);
  u16(u.fdelay);
  u16(u.fhold);
  u16(u.status);
  u8(u.readlock);
  u8(u.rlimit);
  u8(u.pwline);
  u8(u.echo);
  u16(u.paclen);
  u8(u.dirformat);
  u8(u.binmode);
  u8(u.reserved433);
  u8(u.away);
  u32(u.awayend);
  text(u.awaymsg);
  io.bytes(u.reserved519.data(), 3);
  text(u.notify);
  // Copied raw, since text() would stop at the first zero byte. The cast follows the constness of
  // `u` in each direction.
  io.bytes(reinterpret_cast<std::conditional_t<kWrite, const uint8_t*, uint8_t*>>(u.reserved529),
           9);
  u8(u.reserved538);
  u8(u.httpsurface);
  io.bytes(u.reserved540.data(), u.reserved540.size());
  u16(u.oldrecno);
  u16(u.oldnext);
  u32(u.recno);
  u32(u.next);
}

}  // namespace

void user_encode(const user_t& u, std::span<char, kUserRecordSize> out) {
  writer w{out.data()};
  fields(w, u);
}

bool user_decode(std::span<const char> in, user_t& u) {
  if (in.size() < kUserRecordSize) return false;
  // Input beyond 640 bytes is ignored.
  user_t tmp;
  reader r{in.data()};
  fields(r, tmp);
  u = tmp;
  return true;
}

}  // namespace velmora
