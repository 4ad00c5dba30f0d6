// The LOG command: the logbook lines of a period, filtered, the last 20 or all of them, or a
// summary per call sign.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/dialog.h"
#include "kernel/files.h"
#include "kernel/input.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/task_memory.h"
#include "session/logbook.h"
#include "session/session.h"

namespace velmora {

namespace {

// Lists or sums up the daily logbook files of a period. putlogauszug reads an end date or a search
// text from the arguments, walks the files from the oldest day on and passes each line through
// accepted. A line then goes to the sums per call, straight to the output, or into a ring that
// keeps the last 20 until the end. Options travel as bits, with letter A as bit 0, so the letters
// must be upper case.
constexpr uint32_t bit(char c) { return 1u << (c - 'A'); }
constexpr int kRingLines = 21;
// 80 characters and the closing zero, matching the cut made before a line enters the ring.
constexpr int kRingWidth = 81;
constexpr int kShownLines = 20;
constexpr int kSummaryMax = 1000;

// Entries lie in raw task memory, so a new one must have its sums and count zeroed by hand. The
// call holds six characters and a zero, as summary_words cuts it.
struct sum_t {
  char call[7];
  double tx, rx, txm, rxm;
  int16_t count;
};

// Task memory that is given back when the command ends (or its task is killed).
struct task_block {
  // Null when the allocation failed, which callers must test. A copy of this object would free the
  // same block twice.
  void* p;
  task_block(size_t n, const char* tag) : p(t_malloc(n, tag)) {}
  ~task_block() {
    if (p) t_free(p);
  }
};

struct filters_t {
  std::string search;
  uint32_t opt = 0;
  bool sysop = false;
};

bool accepted(const char* line, const filters_t& f) {
  size_t len = strlen(line);
  char flag = len > 51 ? line[51] : ' ';
  if (!f.search.empty() && !strstr(line, f.search.c_str())) return false;
  // Lines flagged F stay hidden unless option F or G is given. F merely adds them, while G drops
  // the rest. S and U each demand their own flag, so both together accept nothing.
  if (flag == 'F' && !(f.opt & (bit('F') | bit('G')))) return false;
  if ((f.opt & bit('G')) && flag != 'F') return false;
  if ((f.opt & bit('S')) && flag != 'S') return false;
  if ((f.opt & bit('U')) && flag != 'U') return false;
  if (!f.sysop && len > 61 && strstr(line + 61, "TTY")) return false;
  return true;
}

// Words of a logbook line: call, date, span, tx, rx, cpu, [flag], txm, rxm.
bool summary_words(const char* line, std::string& call, double v[4]) {
  std::vector<std::string> w;
  const char* p = line;
  while (*p) {
    while (*p == ' ' || *p == '\n') ++p;
    if (!*p) break;
    std::string word;
    while (*p && *p != ' ' && *p != '\n') word += *p++;
    w.push_back(word);
  }
  // Eight words is a line without a flag; a blank flag column leaves no word behind.
  if (w.size() < 8) return false;
  call = w[0].substr(0, 6);
  v[0] = atof(w[3].c_str());
  v[1] = atof(w[4].c_str());
  size_t k = 6;
  // A single letter here is the flag and moves the mail counts on by one. With words 6 to 8 being
  // "S", "3", "1", k becomes 7 and the counts are 3 and 1.
  if (w[k].size() == 1 && isalpha(static_cast<unsigned char>(w[k][0]))) k++;
  if (k + 1 >= w.size()) return false;
  v[2] = atof(w[k].c_str());
  v[3] = atof(w[k + 1].c_str());
  return true;
}

void title(bool summary, vtime_t start, vtime_t end, int days, const filters_t& f) {
  std::string from(format_time(start, 2));
  std::string to(format_time(end, 2));
  if (summary) {
    putf("Summary %s", from.c_str());
  } else {
    putv(ms(62));
    if (!(f.opt & bit('A'))) putf("(max %d) ", kShownLines);
    putf("%s", from.c_str());
  }
  if (days > 1) putf("-%s", to.c_str());
  if (!f.search.empty()) putf(" (\"%s\")", f.search.c_str());
  if (summary) {
    putf(":\n\n");
    putf("Call      TXBytes    RXBytes    TXFiles    RXFiles     Logins\n");
    putf("%s\n", std::string(62, '-').c_str());
  } else {
    putf(":\n%s", kLogHeader);
  }
}

}  // namespace

void putlogauszug(char* args, uint32_t opt) {
  lastfunc("putlogauszug");
  vtime_t end = clock_now();
  task_block ring_mem(kRingLines * kRingWidth, "logr");
  if (!ring_mem.p) return;
  char(*ring)[kRingWidth] = static_cast<char(*)[kRingWidth]>(ring_mem.p);
  while (*args == ' ') ++args;
  for (char* p = args; *p; ++p) *p = char(toupper(static_cast<unsigned char>(*p)));
  filters_t f;
  f.opt = opt;
  f.sysop = cur_session() && cur_session()->sysop;
  char first[16] = {};
  for (size_t i = 0; args[i] && args[i] != ' ' && i < 15; ++i) first[i] = args[i];
  char probe[16];
  snprintf(probe, sizeof probe, "%s", first);
  // A call may begin with a digit, so the call test comes before the date test. A first word that
  // is no call but starts with a digit is the end date, and what follows is the search text.
  if (!callok(probe) && isdigit(static_cast<unsigned char>(args[0]))) {
    end = parse_date(first);
    if (!end) return;
    char* rest = args + strlen(first);
    while (*rest == ' ') ++rest;
    f.search = rest;
  } else {
    f.search = args;
  }
  while (!f.search.empty() && f.search.back() == ' ') f.search.pop_back();
  int days = 1;
  // The longest period given wins, since later tests overwrite earlier ones.
  if (opt & bit('W')) days = 8;
  if (opt & bit('M')) days = 31;
  if (opt & bit('Q')) days = 91;
  if (opt & bit('Y')) days = 366;
  // The end day is part of the period: W with an end on the 10th covers the 3rd to the 10th.
  vtime_t start = end - vtime_t(days - 1) * 86400;
  bool summary = opt & bit('Z');
  std::unique_ptr<task_block> sums_mem;
  sum_t* sums = nullptr;
  int nsums = 0;
  if (summary) {
    // The owner is declared outside this block so that the sums live until the command returns.
    sums_mem = std::make_unique<task_block>(sizeof(sum_t) * kSummaryMax, "logs");
    if (!sums_mem->p) return;
    sums = static_cast<sum_t*>(sums_mem->p);
    title(true, start, end, days, f);
  } else if (!(opt & bit('C'))) {
    title(false, start, end, days, f);
  }
  uint32_t count = 0;
  int ring_head = 0, ring_used = 0;
  bool broken = false, overflow = false;
  for (int d = 0; d < days && !broken && !overflow; ++d) {
    FILE* fp = s_fopen(logbook_path(start + vtime_t(d) * 86400), "lrt");
    if (!fp) continue;
    struct closer {
      FILE* f;
      ~closer() { s_fclose(f); }
    } file{fp};
    char line[100];
    // Skips the header line; an empty file ends here too.
    if (!fgets(line, sizeof line, fp)) continue;
    while (fgets(line, 99, fp)) {
      if (accepted(line, f)) {
        if (summary) {
          std::string call;
          double v[4];
          if (summary_words(line, call, v)) {
            int i = 0;
            while (i < nsums && call != sums[i].call) ++i;
            if (i == nsums) {
              if (nsums + 1 >= kSummaryMax) {
                putf("More than %d entries found, too much for me... aborting.\n\n", kSummaryMax);
                overflow = true;
                break;
              }
              // The new entry lands at index i, so the additions below serve new and known calls
              // alike.
              sum_t& e = sums[nsums++];
              snprintf(e.call, sizeof e.call, "%s", call.c_str());
              e.tx = e.rx = e.txm = e.rxm = 0;
              e.count = 0;
            }
            sums[i].tx += v[0], sums[i].rx += v[1], sums[i].txm += v[2], sums[i].rxm += v[3];
            sums[i].count++;
          }
        } else {
          line[80] = 0;
          size_t n = strlen(line);
          if (n == 0 || line[n - 1] != '\n') {
            // A 90-character line is cut to 80 and then gives up its last character for the
            // newline, so the row still fits the ring.
            if (n >= 80) n = 79;
            line[n] = '\n';
            line[n + 1] = 0;
          }
          if (opt & bit('A')) {
            if (!(opt & bit('C'))) putv(line);
          } else {
            snprintf(ring[ring_head], kRingWidth, "%s", line);
            // Once 20 rows are in use, the head points at the oldest, which the next line
            // overwrites.
            ring_head = (ring_head + 1) % kShownLines;
            if (ring_used < kShownLines) ring_used++;
          }
          count++;
        }
      }
      waitfor(kEventSlice);
      // Lines the filter drops come through here too, so a break works even while nothing is
      // shown.
      if (breakcheck()) {
        broken = true;
        break;
      }
    }
  }
  if (broken || overflow) return;
  if (summary) {
    if (!nsums) {
      putv(ms(63));
      return;
    }
    double t[4] = {};
    long logins = 0;
    for (int i = 0; i < nsums; ++i) {
      const sum_t& e = sums[i];
      putf("%6s %10.0f %10.0f %10.0f %10.0f %10d\n", e.call, e.tx, e.rx, e.txm, e.rxm, e.count);
      t[0] += e.tx, t[1] += e.rx, t[2] += e.txm, t[3] += e.rxm;
      logins += e.count;
    }
    putf("%s\n", std::string(62, '-').c_str());
    putf("       %10.0f %10.0f %10.0f %10.0f %10d\n\n", t[0], t[1], t[2], t[3], int(logins));
    return;
  }
  if (count == 0) {
    putv(ms(63));
    return;
  }
  if (!(opt & bit('C'))) {
    int oldest = ring_used < kShownLines ? 0 : ring_head;
    for (int i = 0; i < ring_used; ++i) putv(ring[(oldest + i) % kShownLines]);
  }
  // Counts every accepted line, not just the 20 shown.
  if (count > 1)
    putv(msgf(64, long(count)));
  else
    putv(ms(65));
}

}  // namespace velmora
