// Mail file names from times and back. Year digit is (year-1990) mod 36, so names made before
// 2026 keep their form; decoding places the year in a 36-year window ending next year, and
// names are ordered by decoded time, never by bytes ('0' of 2026 sorts after 'Z' of 2025).
#include "util/mailname.h"

#include <cstring>

#include "kernel/task.h"
#include "kernel/trace.h"
#include "util/encoding.h"

namespace velmora {

namespace {

constexpr vtime_t kSlotSeconds = 4;
constexpr int kSlotsPerTwoMinutes = 30;  // the fifth and sixth characters count these

struct mailname_state_t {
  char name[kMailNameLen + 1] = {};
  mailname_seq_t seq;  // the station-wide sequence of time2fname
  mailname_clock_t clock;
};
mailname_state_t g_mn;

vtime_t now() { return g_mn.clock.now ? g_mn.clock.now() : clock_now(); }

inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

int current_last_year() {
  caltime_t c{};
  if (!breakdown(now(), c)) return 2027;
  return c.year + 1900 + 1;
}

// The decoded year of a year character within the window ending at last_year.
int decode_year(char c, int last_year) {
  const int v = b36value(upper(c));
  int year = 1990 + v;
  if (year > last_year) return year;  // cannot happen for last_year >= 2025
  year += ((last_year - year) / kYearWindow) * kYearWindow;
  return year;
}

// Seven values that order names by time: decoded year, then the raw base-36 values of the
// month, day, hour, minute pair, 4-second slot and counter characters.
void name_key(const char* name, int last_year, int key[kMailNameLen]) {
  bool ended = false;
  for (int i = 0; i < kMailNameLen; i++) {
    const char c = ended ? 0 : name[i];
    if (!c) ended = true;
    key[i] = i == 0 ? (c ? decode_year(c, last_year) : 0) : b36value(upper(c));
  }
}

bool read_record(FILE* f, long index, char* rec) {
  if (index < 0) return false;
  if (std::fseek(f, index * kIndexRecord, SEEK_SET) != 0) return false;
  return std::fread(rec, 1, kIndexRecord, f) == static_cast<size_t>(kIndexRecord);
}

long record_count(FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return 0;
  const long size = std::ftell(f);
  return size > 0 ? size / kIndexRecord : 0;
}

void seek_record(FILE* f, long index) { std::fseek(f, index * kIndexRecord, SEEK_SET); }

int compare_at_window(const char* a, const char* b, int last_year) {
  int ka[kMailNameLen], kb[kMailNameLen];
  name_key(a, last_year, ka);
  name_key(b, last_year, kb);
  for (int i = 0; i < kMailNameLen; i++)
    if (ka[i] != kb[i]) return ka[i] < kb[i] ? -1 : 1;
  for (int i = 0; i < kMailNameLen; i++) {
    const char ca = upper(a[i]), cb = upper(b[i]);
    if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb) ? -1 : 1;
    if (!ca) break;
  }
  return 0;
}

}  // namespace

namespace {

// Writes the name of time `t` with `counter` into the shared buffer.
std::string_view encode(vtime_t t, int counter) {
  caltime_t c{};
  breakdown(t, c);
  const int year = c.year + 1900;
  const int ychar = ((year - 1990) % kYearWindow + kYearWindow) % kYearWindow;
  char* out = g_mn.name;
  out[0] = b36digit(ychar);
  out[1] = b36digit(c.mon + 1);
  out[2] = b36digit(c.mday);
  out[3] = b36digit(c.hour);
  out[4] = b36digit(c.min / 2);
  out[5] = b36digit((c.min % 2) * 15 + c.sec / 4);
  out[6] = b36digit(counter);
  out[7] = 0;
  return std::string_view(out, kMailNameLen);
}

// The base-36 value of a name character; -1 for anything else.
int strict_value(char c) {
  c = upper(c);
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view mailname_next(mailname_seq_t& seq, vtime_t t) {
  const vtime_t clock_slot = t / kSlotSeconds;
  if (seq.slot >= 0 && seq.slot - clock_slot > kNameLeadMax / kSlotSeconds) {
    trace(kTraceNote, "mailname", "names %ld s ahead of the clock, restarted at the clock",
          long((seq.slot - clock_slot) * kSlotSeconds));
    seq.slot = -1;
  }
  if (seq.slot < clock_slot) {
    seq.slot = clock_slot;
    seq.counter = 0;
  } else if (++seq.counter >= kNamesPerSlot) {
    // A full slot: the next one's time, not a wait; the clock catches up when the burst ends.
    ++seq.slot;
    seq.counter = 0;
  }
  return encode(seq.slot * kSlotSeconds, seq.counter);
}

bool mailname_decode(const char* name, mailname_seq_t& seq) {
  int v[kMailNameLen];
  for (int i = 0; i < kMailNameLen; i++) {
    if (!name[i] || (v[i] = strict_value(name[i])) < 0) return false;
  }
  if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] >= kSlotsPerTwoMinutes ||
      v[5] >= kSlotsPerTwoMinutes)
    return false;
  caltime_t c{};
  c.year = decode_year(name[0], current_last_year()) - 1900;
  c.mon = v[1] - 1;
  c.mday = v[2];
  c.hour = v[3];
  c.min = v[4] * 2 + v[5] / 15;
  c.sec = (v[5] % 15) * 4;
  seq.slot = static_cast<vtime_t>(compose(c) / kSlotSeconds);
  seq.counter = v[6];
  return true;
}

bool mailname_seq_after(const mailname_seq_t& a, const mailname_seq_t& b) {
  return a.slot != b.slot ? a.slot > b.slot : a.counter > b.counter;
}

std::string_view time2fname(vtime_t t) {
  lastfunc("time2fname");
  if (t == 0) return mailname_next(g_mn.seq, now());
  return encode(t, g_mn.seq.counter);
}

vtime_t f2time_window(const char* name, int last_year) {
  lastfunc("f2time");
  const size_t n = strnlen(name, 9);
  if (n > 8 || name[0] == ' ') trace(kTraceTaskEnd, "f2time", "%.60s too long", name);
  char buf[9] = {};
  for (size_t i = 0; i < 8 && name[i]; i++) buf[i] = upper(name[i]);
  caltime_t c{};
  c.year = decode_year(buf[0] ? buf[0] : '0', last_year) - 1900;
  c.mon = b36value(buf[1]) - 1;
  c.mday = b36value(buf[2]);
  c.hour = b36value(buf[3]);
  c.min = b36value(buf[4]) * 2 + b36value(buf[5]) / 15;
  c.sec = b36value(buf[6]);
  return static_cast<vtime_t>(compose(c));
}

vtime_t f2time(const char* name) { return f2time_window(name, current_last_year()); }

int mailname_compare(const char* a, const char* b) {
  return compare_at_window(a, b, current_last_year());
}

bool mailname_less::operator()(std::string_view a, std::string_view b) const {
  char na[kMailNameLen + 1] = {}, nb[kMailNameLen + 1] = {};
  std::memcpy(na, a.data(), a.size() < kMailNameLen ? a.size() : kMailNameLen);
  std::memcpy(nb, b.data(), b.size() < kMailNameLen ? b.size() : kMailNameLen);
  return mailname_compare(na, nb) < 0;
}

vtime_t seek_fname(FILE* f, const char* name, int& found, bool fallback, char* rec) {
  lastfunc("seek_fname");
  found = 0;
  if (!f) {
    trace(kTraceError, "seek_fname", "no file");
    return 0;
  }
  const long count = record_count(f);
  if (count == 0) return 0;
  const long n = count - 1;
  if (!read_record(f, n, rec)) return 0;
  rec[kMailNameLen] = 0;
  const vtime_t result = f2time(rec);
  const int last_year = current_last_year();
  const int c = compare_at_window(rec, name, last_year);
  if (c == 0) {
    seek_record(f, n);
    found = 1;
    return result;
  }
  if (c > 0 && n == 0) {
    // One record, and it is not the one: nothing left to search.
    seek_record(f, 0);
  } else if (c > 0) {
    long p2 = 1;
    while (p2 < n + 1) p2 <<= 1;
    long step = p2 / 2;
    long p = step - 1;
    for (;;) {
      const long idx = p < n ? p : n;
      if (!read_record(f, idx, rec)) break;
      const int r = compare_at_window(rec, name, last_year);
      if (r == 0) {
        seek_record(f, idx);
        found = 1;
        return result;
      }
      step /= 2;
      if (r < 0) {
        p += step;
      } else {
        p -= step;
      }
      if (step == 0) {
        // Left at the record probed when it is greater, else just after it.
        seek_record(f, r > 0 ? idx : idx + 1);
        break;
      }
    }
  } else {
    std::fseek(f, 0, SEEK_END);
  }
  if (fallback) return seek_fname_all(f, name, found, rec);
  return result;
}

vtime_t seek_fname_all(FILE* f, const char* name, int& found, char* rec) {
  lastfunc("seek_fname_all");
  found = 0;
  if (!f) {
    trace(kTraceError, "seek_fname_all", "no file");
    return 0;
  }
  const long count = record_count(f);
  if (count == 0) return 0;
  const int last_year = current_last_year();
  vtime_t result = 0;
  int last_cmp = 0;
  for (long i = count - 1; i >= 0; i--) {
    if (!read_record(f, i, rec)) break;
    rec[kMailNameLen] = 0;
    if (i == count - 1) result = f2time(rec);
    last_cmp = compare_at_window(rec, name, last_year);
    if (last_cmp == 0) {
      seek_record(f, i);
      found = 1;
      return result;
    }
  }
  if (last_cmp > 0) seek_record(f, 0);
  return result;
}

void mailname_set_clock(const mailname_clock_t& clock) { g_mn.clock = clock; }

void mailname_reset() { g_mn.seq = mailname_seq_t{}; }

}  // namespace velmora
