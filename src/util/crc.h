// The two 16-bit transfer checksums (CRCfbb, CRCthp) and the byte-sink interface through which
// a coder hands its output bytes to a checksum or any other observer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// Receives bytes in order. A coder hands each byte exactly once, possibly several at a time.
class byte_sink_t {
 public:
  virtual void sink_bytes(const uint8_t* data, size_t length) = 0;

 protected:
  ~byte_sink_t() = default;
};

// A checksum object: `value` starts at 0; add feeds one byte, addbuf a run of bytes in order.
// Both kinds use the CRC-16 table of polynomial 0x1021, most significant bit first.
class crc_t : public byte_sink_t {
 public:
  virtual uint16_t add(uint8_t b) = 0;  // returns the new value
  virtual void addbuf(const void* data, size_t length) = 0;
  void sink_bytes(const uint8_t* data, size_t length) override { addbuf(data, length); }

  uint16_t value = 0;

 protected:
  ~crc_t() = default;
};

// CRC of the FBB blocks and compressed files: CRC-16/XMODEM (start 0, no final XOR).
class crcfbb_t final : public crc_t {
 public:
  uint16_t add(uint8_t b) override;
  void addbuf(const void* data, size_t length) override;
};

// CRC of the binary transfers: the same division without the 16 appended zero bits, so the
// CRCthp of a text followed by two zero bytes equals the CRCfbb of the text.
class crcthp_t final : public crc_t {
 public:
  uint16_t add(uint8_t b) override;
  void addbuf(const void* data, size_t length) override;
};

// The CRC-16 table (polynomial 0x1021, MSB first) that both kinds use.
uint16_t crc16_table(uint8_t index);

// Raw CRCfbb step over a buffer, from `value`; what crcfbb_t::addbuf computes.
[[nodiscard]] uint16_t crcfbb_update(uint16_t value, const uint8_t* data, size_t length);

// Feeds a whole file from `offset` in 1024-byte blocks, yielding after each block. A file that
// cannot be opened feeds nothing.
void crcfile(crc_t& crc, const char* name, long offset);  // may wait

}  // namespace velmora
