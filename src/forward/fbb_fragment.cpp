// Fragment file header, names and the search for a resumable fragment.
#include "forward/fbb_fragment.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "kernel/files.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"

namespace velmora {
namespace {

// Writes and checks the fixed header of a fragment file, builds file names from call and number,
// and searches one partner's numbers for a fragment of the wanted BID. The size of the file found
// gives the offset at which the transfer can go on. That search also cleans up, dropping what is
// too old, too short or damaged, while the search for a free number only looks for a name without
// a file.
constexpr char kSign[] = "FBBHSIGN";
constexpr size_t kSignAt2 = 116;
constexpr size_t kVersionAt = 11;
constexpr size_t kBidAt = 15;
constexpr size_t kBidField = 13;

void drop(const std::string& name) { (void)platform::remove_file(name.c_str()); }

}  // namespace

void fbb_fragment_encode(const fbb_fragment_header_t& h, fbb_fragment_bytes_t& out) {
  out.fill(0);
  // sizeof counts the NUL, so nine bytes are written here and at 116, and the decoder compares the
  // NUL as well.
  std::memcpy(out.data(), kSign, sizeof kSign);
  std::memcpy(out.data() + kSignAt2, kSign, sizeof kSign);
  std::memcpy(out.data() + kVersionAt, "001", 4);
  // At most 12 characters are copied; the zero fill leaves the 13th byte as the NUL that ends the
  // BID.
  size_t n = std::min(h.bid.size(), kBidField - 1);
  std::memcpy(out.data() + kBidAt, h.bid.data(), n);
}

fbb_fragment_check fbb_fragment_decode(std::span<const uint8_t> in, fbb_fragment_header_t& out) {
  // The length is tested first because the comparisons below reach up to byte 124.
  if (in.size() < kFbbFragmentHeader) return fbb_fragment_check::short_header;
  if (std::memcmp(in.data(), kSign, sizeof kSign) != 0 ||
      std::memcmp(in.data() + kSignAt2, kSign, sizeof kSign) != 0) {
    return fbb_fragment_check::sign_broken;
  }
  if (std::memcmp(in.data() + kVersionAt, "001", 4) != 0) {
    return fbb_fragment_check::wrong_version;
  }
  const char* bid = reinterpret_cast<const char*>(in.data() + kBidAt);
  out.bid.assign(bid, strnlen(bid, kBidField - 1));
  return fbb_fragment_check::ok;
}

std::string fbb_fragment_name(const std::string& call, int number) {
  std::string lower;
  for (char c : call) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  char buf[64];
  // N0CALL with number 7 gives fwd/fbb/n0call07.lhb; the cut at 20 characters keeps the name well
  // inside buf.
  std::snprintf(buf, sizeof buf, "fwd/fbb/%.20s%02d.lhb", lower.c_str(), number);
  return buf;
}

int fbb_free_fragment(const std::string& call) {
  for (int n = 1; n <= kFbbFragmentNumbers; ++n) {
    if (!platform::exists(fbb_fragment_name(call, n).c_str())) return n;
  }
  return 0;
}

fbb_resume_t fbb_check_fragment(const std::string& call, const std::string& bid, int64_t now) {
  lastfunc("fbb:check_fragment");
  for (int n = 1; n <= kFbbFragmentSearch; ++n) {
    std::string name = fbb_fragment_name(call, n);
    if (!platform::exists(name.c_str())) continue;
    if (now - platform::file_mtime(name.c_str()) > kFbbFragmentMaxAge) {
      drop(name);
      continue;
    }
    if (filestate(name.c_str()) != 0) continue;  // being written by another session
    int64_t size = platform::file_size(name.c_str());
    if (size < kFbbFragmentMinSize) {
      drop(name);
      continue;
    }
    fbb_fragment_bytes_t head{};
    bool read = false;
    {
      // The inner block ends the life of f before drop may remove the same file below.
      guarded_file f(name.c_str(), "lrb");
      if (!f) {
        trace(2, "fbb:check_fragment", "open %s", name.c_str());
        continue;
      }
      read = std::fread(head.data(), 1, head.size(), f.get()) == head.size();
    }
    fbb_fragment_header_t h;
    fbb_fragment_check c = read ? fbb_fragment_decode(head, h) : fbb_fragment_check::short_header;
    if (c != fbb_fragment_check::ok) {
      if (c == fbb_fragment_check::sign_broken) {
        trace(2, "fbb:check_fragment", "sign broken %s", name.c_str());
      }
      drop(name);
      continue;
    }
    if (h.bid != bid) continue;
    // The end of the file is given up and asked for again. With the smallest size let through,
    // 2048, this is 2048 - 1024 - 127 = 897, so a found fragment is not mistaken for offset 0,
    // which means none.
    int64_t offset = size - kFbbFragmentDiscard - static_cast<int64_t>(kFbbFragmentHeader);
    return {static_cast<uint32_t>(offset), n};
  }
  return {};
}

}  // namespace velmora
