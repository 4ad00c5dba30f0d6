// init.vel: the key table with its checks and corrections, the line parser, the reading at
// start-up and the save in the fixed layout that shows every setting in force.
#include "config/init_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "config/calls.h"
#include "config/config.h"
#include "kernel/files.h"
#include "kernel/kernel_settings.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "util/fileops.h"
#include "util/options.h"
#include "util/time.h"

namespace velmora {

namespace {

// ---- Hooks into subsystems that are not built yet --------------------------------------

// Rebuilds the cached routing line of this mailbox from BOXHEADER and BOXADDRESS (make_rline).
// The routing-line cache does not exist yet, so there is nothing to rebuild.
void rline_rebuild() {}

// Tells the link layer the MYCALL list, under which it accepts connections. The link layer
// has no such notice yet; it reads cfg().mycall when it starts listening.
void mycall_notice() {}

// Enters this mailbox's own routing line into the H-address database, once it is there.
void (*g_own_entry)() = nullptr;
void hadr_own_entry() {
  if (g_own_entry) g_own_entry();
}

config_mkdir_fn& mkdir_fn() {
  static config_mkdir_fn fn = nullptr;
  return fn;
}

// ---- Values ----------------------------------------------------------------------------

// A plain string-to-integer conversion: optional sign, digits up to the first other
// character, no digits = 0. It wraps instead of saturating, so that a 16-bit field keeps the
// low bits of an over-long number.
int32_t ini_number(const char* v) {
  bool neg = false;
  if (*v == '+' || *v == '-') neg = *v++ == '-';
  uint32_t n = 0;
  while (*v >= '0' && *v <= '9') n = n * 10 + uint32_t(*v++ - '0');
  return int32_t(neg ? 0u - n : n);
}

// Copies at most size - 1 characters of `v` into `dst` and terminates it.
void copy_text(char* dst, size_t size, const char* v, bool upper) {
  size_t i = 0;
  for (; i + 1 < size && v[i]; ++i) {
    char c = v[i];
    if (upper && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    dst[i] = c;
  }
  dst[i] = 0;
}

void note(const char* text) { trace(kTraceError, "mbinitbef", "%s", text); }

// ---- Apply functions of the key table -----------------------------------------------------

using apply_fn = void (*)(char* value, int fromfile);

template <auto Member>
void set_number(char* v, int) {
  auto& field = cfg().*Member;
  field = static_cast<std::remove_reference_t<decltype(field)>>(ini_number(v));
}

template <auto Member>
void set_kernel_number(char* v, int) {
  auto& field = kernel_settings().*Member;
  field = static_cast<std::remove_reference_t<decltype(field)>>(ini_number(v));
}

template <auto Member, bool Upper>
void set_text(char* v, int) {
  auto& field = cfg().*Member;
  copy_text(field, sizeof field, v, Upper);
}

// Lifetimes in days: 0 means the longest.
template <auto Member>
void set_days(char* v, int) {
  uint16_t n = uint16_t(ini_number(v));
  cfg().*Member = n ? n : 999;
}

template <int Group>
void set_letters(char* v, int) {
  for (; *v; ++v) {
    char c = *v;
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') cfg().defopts[Group] |= uint32_t(1) << (c - 'A');
  }
}

void set_boxaddress(char* v, int fromfile) {
  auto& c = cfg();
  copy_text(c.boxaddress, sizeof c.boxaddress, v, true);
  // The call sign is the part before the first '.', cut to 6 characters and at its SSID.
  size_t i = 0;
  while (i + 1 < sizeof c.boxcall && c.boxaddress[i] && c.boxaddress[i] != '.' &&
         c.boxaddress[i] != '-') {
    c.boxcall[i] = c.boxaddress[i];
    ++i;
  }
  c.boxcall[i] = 0;
  char call[sizeof c.boxcall];
  memcpy(call, c.boxcall, sizeof call);
  // A sysop who gives the station a real address means it to take users.
  if (!fromfile && callok(call)) {
    c.disable = 0;
    c.diskclosed = false;
  }
}

// The sysop's word on DISABLE replaces a closing by a full disk.
void set_disable(char* v, int) {
  cfg().disable = int16_t(ini_number(v));
  cfg().diskclosed = false;
}

void set_boxheader(char* v, int) {
  copy_text(cfg().boxheader, sizeof cfg().boxheader, v, false);
  rline_rebuild();
}

// USERPATH and INFOPATH: lower case, '/' separators, no trailing '/'. A path that would lead
// out of the home directory is refused, since mails and boards are created below it.
template <auto Member>
void set_path(char* v, int) {
  auto& field = cfg().*Member;
  char path[sizeof field];
  copy_text(path, sizeof path, v, false);
  for (char* p = path; *p; ++p) {
    if (*p >= 'A' && *p <= 'Z') *p = char(*p - 'A' + 'a');
    if (*p == '\\') *p = '/';
  }
  size_t n = strlen(path);
  if (n && path[n - 1] == '/') path[n - 1] = 0;
  if (!path_inside_home(path)) {
    trace(kTraceError, "mbinitbef", "path %s outside home, not changed", path);
    return;
  }
  memcpy(field, path, sizeof field);
  (mkdir_fn() ? mkdir_fn() : xmkdir)(field);
}

void set_oldestbeacon(char* v, int) {
  uint16_t n = uint16_t(ini_number(v));
  cfg().oldestbeacon = (n == 0 || n > 1000) ? 1 : n;
}

void set_maxbids(char* v, int) {
  uint32_t n = uint32_t(ini_number(v));
  cfg().maxbids = n < 131072 ? 131072 : n;
}

void set_mycall(char* v, int) {
  auto& c = cfg();
  memset(c.mycall, 0, sizeof c.mycall);
  int count = 0;
  char* p = v;
  while (count < 4) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    char* word = p;
    while (*p && *p != ' ' && *p != '\t') ++p;
    size_t len = size_t(p - word);
    if (len > sizeof c.mycall[0] - 1) len = sizeof c.mycall[0] - 1;
    char w[sizeof c.mycall[0]] = {};
    memcpy(w, word, len);
    copy_text(c.mycall[count++], sizeof c.mycall[0], w, true);
  }
  c.mycalls = int16_t(count);
  mycall_notice();
}

void set_bidoffset(char* v, int) {
  uint16_t n = uint16_t(ini_number(v));
  cfg().bidoffset = n > 3 ? 0 : n;
}

// The format is compared unsigned, so that a negative value is out of range as well.
void set_callformat(char* v, int) {
  auto& c = cfg();
  uint16_t n = uint16_t(ini_number(v));
  if (n > 2) n = 0;
  c.callformat = int16_t(n);
  char call[sizeof c.boxcall];
  memcpy(call, c.boxcall, sizeof call);
  if (!callok_format(call, n)) {
    note("box callformat wrong, not saved");
    c.callformat = 2;
  }
}

void set_paclen(char* v, int) {
  int16_t n = int16_t(ini_number(v));
  if (n != 0 && (uint16_t(n) < 40 || uint16_t(n) > 255)) {
    note("paclen only between 40-255 or 0");
    n = 0;
  }
  cfg().paclen = n;
}

void set_minpaclen(char* v, int) {
  int16_t n = int16_t(ini_number(v));
  if (n < 40) {
    note("minpaclen too small, now 40");
    n = 40;
  }
  cfg().minpaclen = n;
}

void set_maxpaclen(char* v, int) {
  int16_t n = int16_t(ini_number(v));
  if (n > 256) {
    note("maxpaclen too big, now 256");
    n = 256;
  }
  if (n <= cfg().minpaclen) {
    note("maxpaclen <= minpaclen, now 256");
    n = 256;
  }
  cfg().maxpaclen = n;
}

void set_ltquery(char* v, int) {
  uint16_t n = uint16_t(ini_number(v));
  cfg().ltquery = n > 2 ? 0 : n;
}

void set_tellmode(char* v, int) {
  uint16_t n = uint16_t(ini_number(v));
  cfg().tellmode = n > 2 ? 2 : n;
}

void set_summertime(char* v, int) {
  int16_t n = int16_t(ini_number(v));
  if (n != 0 && n != 1) {
    note("summertime only 0 or 1, set to 1");
    n = 1;
  }
  kernel_settings().summertime = n;
}

// ---- The key table -----------------------------------------------------------------------

struct key_entry_t {
  const char* name;  // upper case
  apply_fn apply;    // nullptr: accepted without effect
};

// The order decides abbreviations: the first key that begins with the word wins.
const key_entry_t kKeys[] = {
    {"BOXADRESS", set_boxaddress},
    {"BOXADDRESS", set_boxaddress},
    {"BOXHEADER", set_boxheader},
    {"SYSOPCALL", set_text<&config_t::sysopcall, true>},
    {"SYSOPBELL", set_number<&config_t::sysopbell>},
    {"INFOLIFE", set_days<&config_t::infolife>},
    {"USERLIFE", set_days<&config_t::userlife>},
    {"OLDESTFWD", set_days<&config_t::oldestfwd>},
    {"OLDESTBEACON", set_oldestbeacon},
    {"TRACELEVEL", set_kernel_number<&kernel_settings_t::tracelevel>},
    {"FWDTRACE", set_number<&config_t::fwdtrace>},
    {"USERPATH", set_path<&config_t::userpath>},
    {"INFOPATH", set_path<&config_t::infopath>},
    {"FWDSSID", set_number<&config_t::fwdssid>},
    {"USERQUOTA", set_number<&config_t::userquota>},
    {"USVSENSE", set_number<&config_t::usvsense>},
    {"WATCHDOG", set_kernel_number<&kernel_settings_t::watchdog>},
    {"MAXLOGINS", set_number<&config_t::maxlogins>},
    {"DISABLE", set_disable},
    {"DEFPROMPT", set_text<&config_t::defprompt, false>},
    {"DEFHELP", set_number<&config_t::defhelp>},
    {"DEFLINES", set_number<&config_t::deflines>},
    {"DEFLF", set_number<&config_t::deflf>},
    {"DEFSWAPLF", set_number<&config_t::defswaplf>},
    {"DEFCMD", set_text<&config_t::defcmd, true>},
    {"DEFSPEECH", nullptr},
    {"DEFIDIR", set_letters<kOptIdir>},
    {"DEFUDIR", set_letters<kOptUdir>},
    {"DEFILIST", set_letters<kOptIlist>},
    {"DEFULIST", set_letters<kOptUlist>},
    {"MAILBEACON", set_number<&config_t::mailbeacon>},
    {"PURGEHOUR", nullptr},
    {"DEFIREAD", set_letters<kOptIread>},
    {"DEFUREAD", set_letters<kOptUread>},
    {"DEFCHECK", set_letters<kOptCheck>},
    {"DEFPS", set_letters<kOptPs>},
    {"READLOCK", set_number<&config_t::readlock>},
    {"NEXTBID", nullptr},
    {"NEXTFILE", nullptr},
    {"SCROLLDELAY", nullptr},
    {"TIMESLOT", nullptr},
    {"DOSINPUT", set_number<&config_t::dosinput>},
    {"HADRSTORE", nullptr},
    {"USERPW", set_number<&config_t::userpw>},
    {"REMERASE", set_number<&config_t::remerase>},
    {"ERASELOG", set_number<&config_t::eraselog>},
    {"CREATEBOARD", set_number<&config_t::createboard>},
    {"MAXBIDS", set_maxbids},
    {"FWDTIMEOUT", set_number<&config_t::fwdtimeout>},
    {"USRTIMEOUT", set_number<&config_t::usrtimeout>},
    {"MYCALL", set_mycall},
    {"NOPURGE", set_number<&config_t::nopurge>},
    {"SAVEBROKEN", set_number<&config_t::savebroken>},
    {"BIDOFFSET", set_bidoffset},
    {"CALLFORMAT", set_callformat},
    {"PACLEN", set_paclen},
    {"MINPACLEN", set_minpaclen},
    {"MAXPACLEN", set_maxpaclen},
    {"ALTBOARDINFO", set_number<&config_t::altboardinfo>},
    {"TIMEOUTWARNING", set_number<&config_t::timeoutwarning>},
    {"NOUNKNOWNROUTE", set_number<&config_t::nounknownroute>},
    {"ASKLOGIN", set_number<&config_t::asklogin>},
    {"SMOOTHHEADER", set_number<&config_t::smoothheader>},
    {"SFONLY", set_number<&config_t::sfonly>},
    {"M_FILTER", set_text<&config_t::m_filter, false>},
    {"OLDUMAIL", set_number<&config_t::oldumail>},
    {"LTQUERY", set_ltquery},
    {"DEFSTATUS", set_number<&config_t::defstatus>},
    {"TELLMODE", set_tellmode},
    {"NOPOPSMTP", nullptr},
    {"HTTPACCOUNT", nullptr},
    {"DEFHTTPSURFACE", nullptr},
    {"HTTPGUESTFIRST", nullptr},
    {"HTTPTTYPW", nullptr},
    {"HTTPROBOTS", nullptr},
    {"UNSECURETTYPW", nullptr},
    {"HOLDTIME", set_number<&config_t::holdtime>},
    {"DEFREA", set_number<&config_t::defrea>},
    {"DEFHOLD", set_number<&config_t::defhold>},
    {"SUMMERTIME", set_summertime},
    {"CRTSAVE", set_number<&config_t::crtsave>},
    {"PCISUTC", set_kernel_number<&kernel_settings_t::pcisutc>},
    {"STIMEOFFSET", set_kernel_number<&kernel_settings_t::stimeoffset>},
    // Written by the save (always 0) and read back without effect.
    {"TCPIPTRACE", nullptr},
};

// The key whose first characters the word at `p` is, with the word's length. The word ends
// at the end of the text, a blank or '='. An empty word is no key.
const key_entry_t* find_key(const char* p, size_t* wordlen) {
  size_t n = 0;
  while (p[n] && p[n] != ' ' && p[n] != '=') ++n;
  if (n == 0) return nullptr;
  for (const key_entry_t& k : kKeys) {
    size_t i = 0;
    while (i < n && k.name[i]) {
      char c = p[i];
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      if (c != k.name[i]) break;
      ++i;
    }
    if (i == n) {
      *wordlen = n;
      return &k;
    }
  }
  return nullptr;
}

// ---- Saving ------------------------------------------------------------------------------

unsigned u16(int v) { return unsigned(uint16_t(v)); }

// Writes formatted lines and remembers the first failure.
struct save_writer_t {
  FILE* f;
  bool ok = true;
  int err = 0;

  void put(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (!ok) return;
    va_list ap;
    va_start(ap, format);
    int r = vfprintf(f, format, ap);
    va_end(ap);
    if (r < 0) {
      ok = false;
      err = errno;
    }
  }
};

void option_text(uint32_t set, char* out) {
  int n = 0;
  for (int bit = 0; bit < 32; ++bit)
    if (set & (uint32_t(1) << bit)) out[n++] = char('A' + bit);
  out[n] = 0;
}

void write_settings(save_writer_t& w) {
  const config_t& c = cfg();
  const kernel_settings_t& k = kernel_settings();
  w.put("; --- mailbox ---\n");
  w.put("boxaddress %s\n", c.boxaddress);
  w.put("boxheader %s\n", c.boxheader);
  w.put("sysopcall %s\n", c.sysopcall);
  if (c.callformat) w.put("callformat %d\n", c.callformat);
  w.put("savebroken %d\n", c.savebroken);
  w.put("infopath %s\n", c.infopath);
  w.put("userpath %s\n", c.userpath);
  w.put("remerase %u\n", u16(c.remerase));
  w.put("maxbids %lu\n", static_cast<unsigned long>(c.maxbids));
  if (c.bidoffset) w.put("bidoffset %u\n", u16(c.bidoffset));
  w.put("; --- packet interface ---\n");
  w.put("mycall");
  for (int i = 0; i < c.mycalls && i < 4; ++i) w.put(" %s", c.mycall[i]);
  w.put("\n");
  w.put("fwdssid %u\n", u16(c.fwdssid));
  w.put("; --- timers ---\n");
  w.put("infolife %u\n", u16(c.infolife));
  w.put("userlife %u\n", u16(c.userlife));
  w.put("oldestfwd %u\n", u16(c.oldestfwd));
  w.put("oldestbeacon %u\n", u16(c.oldestbeacon));
  w.put("fwdtimeout %u\n", u16(c.fwdtimeout));
  w.put("usrtimeout %u\n", u16(c.usrtimeout));
  w.put("holdtime %u\n", u16(c.holdtime));
  w.put("; --- logging ---\n");
  w.put("tracelevel %u\n", u16(k.tracelevel));
  w.put("fwdtrace %u\n", u16(c.fwdtrace));
  w.put("tcpiptrace %u\n", u16(c.tcpiptrace));
  w.put("eraselog %u\n", u16(c.eraselog));
  w.put("; --- system ---\n");
  w.put("disable %d\n", c.diskclosed ? 0 : c.disable);
  w.put("sfonly %d\n", c.sfonly);
  w.put("usvsense %d\n", c.usvsense);
  w.put("watchdog %d\n", k.watchdog);
  w.put("timeslot %d\n", k.timeslot);
  w.put("dosinput %d\n", c.dosinput);
  w.put("summertime %d\n", k.summertime);
  w.put("sysopbell %u\n", u16(c.sysopbell));
  w.put("crtsave %u\n", u16(c.crtsave));
  w.put("pcisutc %d\n", k.pcisutc);
  w.put("stimeoffset %d\n", k.stimeoffset);
  w.put("scrolldelay %d\n", c.scrolldelay);
  w.put("; --- user constraints ---\n");
  w.put("paclen %i\n", c.paclen);
  w.put("minpaclen %i\n", c.minpaclen);
  w.put("maxpaclen %i\n", c.maxpaclen);
  w.put("mailbeacon %d\n", c.mailbeacon);
  w.put("altboardinfo %d\n", c.altboardinfo);
  w.put("timeoutwarning %d\n", c.timeoutwarning);
  w.put("nounknownroute %d\n", c.nounknownroute);
  w.put("asklogin %d\n", c.asklogin);
  w.put("smoothheader %d\n", c.smoothheader);
  w.put("userquota %d\n", c.userquota);
  w.put("maxlogins %d\n", c.maxlogins);
  w.put("userpw %d\n", c.userpw);
  w.put("readlock %d\n", c.readlock);
  w.put("createboard %d\n", c.createboard);
  w.put("nopurge %u\n", u16(c.nopurge));
  w.put("ltquery %u\n", u16(c.ltquery));
  w.put("m_filter %s\n", c.m_filter);
  w.put("; --- server ---\n");
  w.put("tellmode %u\n", u16(c.tellmode));
  w.put("oldumail %u\n", u16(c.oldumail));
  w.put("defswaplf %u\n", u16(c.defswaplf));
  w.put("; --- user defaults ---\n");
  w.put("defstatus %u\n", u16(c.defstatus));
  w.put("defprompt %s\n", c.defprompt);
  w.put("defcmd %s\n", c.defcmd);
  w.put("defhelp %u\n", u16(c.defhelp));
  w.put("deflines %u\n", u16(c.deflines));
  w.put("deflf %u\n", u16(c.deflf));
  static const char* const kGroups[kOptionGroups] = {"defidir",  "defudir",  "defilist", "defulist",
                                                     "defiread", "defuread", "defcheck", "defps"};
  for (int g = 0; g < kOptionGroups; ++g) {
    char letters[33];
    option_text(c.defopts[g], letters);
    w.put("%s %s\n", kGroups[g], letters);
  }
  w.put("defrea %i\n", c.defrea);
  w.put("defhold %u\n", u16(c.defhold));
  w.put("defhttpsurface %d\n", c.defhttpsurface);
}

// Flushes init.$$$ to the disk. The text stream has no descriptor of its own, so a second
// descriptor opened while the stream is still open carries the fsync and sees its errors.
int sync_new_file() {
  int fd = platform::open_handle(kInitNew, platform::handle_mode::read);
  if (fd < 0) return -1;
  int r = platform::handle_sync(fd);
  int err = platform::last_errno();
  platform::close_handle(fd);
  errno = err;
  return r;
}

// Writes init.$$$ completely and durably, then rotates it in. Every step is checked before
// the next: init.vel and init.bak are only touched once the new file is whole on disk.
int write_init_file() {
  guarded_file f(kInitNew, "swt");
  if (!f) {
    trace(kTraceError, "mbparsave", "fopen errno=%d", errno);
    return -1;
  }
  save_writer_t w{f.get()};
  write_settings(w);
  if (w.ok && fflush(f.get()) != 0) {
    w.ok = false;
    w.err = errno;
  }
  if (!w.ok) {
    trace(kTraceError, "mbparsave", "errno=%d", w.err);
    f.close();
    return -1;
  }
  if (sync_new_file() != 0) {
    trace(kTraceError, "mbparsave", "fsync errno=%d", errno);
    f.close();
    return -1;
  }
  if (f.close() != 0) {
    trace(kTraceError, "mbparsave", "fclose errno=%d", errno);
    return -1;
  }
  // The rename replaces init.bak, so there is no moment without a backup.
  if (platform::exists(kInitFile) && platform::rename_file(kInitFile, kInitBackup) != 0) {
    trace(kTraceError, "mbparsave", "rename %s errno=%d", kInitFile, errno);
    return -1;
  }
  if (platform::rename_file(kInitNew, kInitFile) != 0) {
    int err = errno;
    // Put the previous file back rather than leave the station without one.
    platform::rename_file(kInitBackup, kInitFile);
    trace(kTraceError, "mbparsave", "rename %s errno=%d", kInitNew, err);
    return -1;
  }
  if (platform::sync_dir(kInitFile) != 0) {
    trace(kTraceError, "mbparsave", "sync dir errno=%d", errno);
  }
  return 0;
}

// Reads init.vel line by line into the record. The rest of an over-long line is dropped:
// read as a line of its own it could set a key that was never written as one.
void read_init_file() {
  guarded_file f(kInitFile, "srt");
  if (!f) return;
  char line[kInitLineLen + 2];
  char shown[kInitLineLen + 2];
  for (int number = 0; fgets(line, kInitLineLen + 1, f.get()); ++number) {
    size_t n = strlen(line);
    if (n && line[n - 1] != '\n') {
      int ch;
      while ((ch = fgetc(f.get())) != EOF && ch != '\n') {
      }
    }
    while (n && static_cast<unsigned char>(line[n - 1]) <= ' ') line[--n] = 0;
    memcpy(shown, line, n + 1);
    if (!mbinitbef(line, 1)) trace(kTraceNote, "ini", "line %d: %s", number, shown);
  }
}

void complete_mycall() {
  auto& c = cfg();
  char call[sizeof c.boxcall];
  memcpy(call, c.boxcall, sizeof call);
  if (!callok(call)) return;
  if (c.mycalls == 0) {
    snprintf(c.mycall[0], sizeof c.mycall[0], "%s-8", c.boxcall);
    c.mycalls = 1;
  }
  if (c.mycalls == 1) {
    snprintf(c.mycall[1], sizeof c.mycall[1], "%s-7", c.boxcall);
    c.mycalls = 2;
  }
}

}  // namespace

void set_config_mkdir(config_mkdir_fn fn) { mkdir_fn() = fn; }

int mbinitbef(char* line, int fromfile) {
  lastfunc("mbinitbef");
  char* p = line;
  while (*p == ' ' || *p == ',' || *p == '\r') ++p;
  if (!*p || *p == ';' || *p == '[') return 1;
  if (fromfile) {
    if (char* semi = strchr(p, ';')) *semi = 0;
    for (char* q = p; *q; ++q)
      if (static_cast<unsigned char>(*q) < ' ') *q = ' ';
    // A line indented with a tab would otherwise be lost: the save writes only known keys.
    while (*p == ' ') ++p;
    if (!*p) return 1;
  }
  size_t wordlen = 0;
  const key_entry_t* key = find_key(p, &wordlen);
  if (!key) return 0;
  char* v = p + wordlen;
  while (*v == ' ') ++v;
  if (*v == '=') ++v;
  while (*v == ' ') ++v;
  size_t n = strlen(v);
  while (n && static_cast<unsigned char>(v[n - 1]) <= ' ') v[--n] = 0;
  if (!*v) return 1;
  if (key->apply) key->apply(v, fromfile);
  return 1;
}

int mbparsave() {
  lastfunc("mbparsave");
  char call[sizeof cfg().boxcall];
  memcpy(call, cfg().boxcall, sizeof call);
  if (!callok(call) && platform::exists(kInitFile)) {
    trace(kTraceError, "parsave", "BOXADDR not specified, not saved");
    return -1;
  }
  int r = write_init_file();
  rline_rebuild();
  hadr_own_entry();
  return r;
}

bool host_zone_defaults(int64_t utc, int16_t& stimeoffset, int16_t& summertime) {
  platform::host_zone_t z;
  if (!platform::host_zone(utc, z)) return false;
  const int32_t standard = z.january <= z.july ? z.january : z.july;
  stimeoffset = int16_t(standard / 3600);
  summertime = z.july - z.january == 3600 ? 1 : 0;
  return true;
}

void mbinitread() {
  lastfunc("mbinitread");
  cfg() = config_t{};
  kernel_settings() = kernel_settings_t{};
  cfg().readtime = clock_now();
  // A new file is written below: its local time is the host's, not the defaults' UTC+1.
  if (!platform::exists(kInitFile) && !platform::exists(kInitReplacement))
    (void)host_zone_defaults(clock_now(), kernel_settings().stimeoffset,
                             kernel_settings().summertime);
  if (platform::file_mtime(kInitReplacement) > platform::file_mtime(kInitFile)) {
    if (xrename(kInitReplacement, kInitFile) != 0) {
      trace(kTraceError, "mbinitread", "rename %s: %s", kInitReplacement,
            platform::error_text(platform::last_errno()));
    }
  }
  read_init_file();
  (void)mbparsave();
  complete_mycall();
  mycall_notice();
  hadr_own_entry();
}

void set_config_own_entry(void (*fn)()) { g_own_entry = fn; }

}  // namespace velmora
