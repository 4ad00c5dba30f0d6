// Decoding of raw AX.25 frames (without flags and FCS) into monitor records, for back ends
// that hand over the frames they hear.
#include "link/ax25_decode.h"

namespace velmora {

namespace {

void address(const uint8_t* p, l2callfield_t& out) {
  for (int i = 0; i < 6; ++i) out[size_t(i)] = uint8_t(p[i] >> 1);
  out[6] = uint8_t((p[6] >> 1) & 0x0f);
}

}  // namespace

bool ax25_decode(const uint8_t* p, size_t n, bool mod128, l2frame_t& f, std::string& info) {
  l2frame_t out;
  // At least destination, source and one control byte.
  if (n < 15) return false;
  size_t pos = 0;
  int naddr = 0;
  bool last = false;
  bool cdest = false, csrc = false;
  while (!last) {
    if (pos + 7 > n || naddr >= 2 + kMaxDigis) return false;
    const uint8_t* a = p + pos;
    if (naddr == 0) {
      address(a, out.to);
      cdest = a[6] & 0x80;
    } else if (naddr == 1) {
      address(a, out.from);
      csrc = a[6] & 0x80;
    } else {
      address(a, out.digi[size_t(naddr - 2)]);
      // The has-been-repeated bits run from the first digipeater on.
      if ((a[6] & 0x80) && out.ndone == naddr - 2) out.ndone++;
    }
    last = a[6] & 0x01;
    pos += 7;
    naddr++;
  }
  if (naddr < 2) return false;
  out.ndigi = uint8_t(naddr - 2);
  if (pos >= n) return false;
  out.command = cdest && !csrc;
  uint8_t c = p[pos++];
  if ((c & 1) == 0 || (c & 3) == 1) {
    // I and S frames: one control byte, or two on a modulo-128 link.
    uint8_t c2 = 0;
    if (mod128) {
      if (pos >= n) return false;
      c2 = p[pos++];
    }
    if ((c & 1) == 0) {
      out.type = kFrameI;
      out.ns = uint8_t(mod128 ? (c >> 1) & 0x7f : (c >> 1) & 7);
    } else {
      static const uint8_t kS[4] = {kFrameRR, kFrameRNR, kFrameREJ, 0};
      out.type = kS[(c >> 2) & 3];
    }
    out.nr = uint8_t(mod128 ? (c2 >> 1) & 0x7f : (c >> 5) & 7);
    out.poll = uint8_t(mod128 ? c2 & 1 : (c >> 4) & 1);
  } else {
    out.poll = (c >> 4) & 1;
    switch (c & ~0x10) {
      case 0x2f:  // SABM
      case 0x6f:  // SABME, its extended form
        out.type = kFrameSABM;
        break;
      case 0x43:
        out.type = kFrameDISC;
        break;
      case 0x0f:
        out.type = kFrameDM;
        break;
      case 0x63:
        out.type = kFrameUA;
        break;
      case 0x87:
        out.type = kFrameFRMR;
        break;
      case 0x03:
        out.type = kFrameUI;
        break;
      default:
        out.type = 0;  // XID, TEST and the rest show as "??"
        break;
    }
  }
  if (out.type == kFrameI || out.type == kFrameUI) {
    if (pos >= n) return false;
    out.pid = p[pos++];
  }
  info.assign(reinterpret_cast<const char*>(p + pos), n - pos);
  f = out;
  return true;
}

bool ax25_is_sabme(const uint8_t* p, size_t n) {
  size_t pos = 0;
  while (pos + 7 <= n) {
    bool last = p[pos + 6] & 1;
    pos += 7;
    if (last) break;
  }
  return pos < n && (p[pos] & ~0x10) == 0x6f;
}

}  // namespace velmora
