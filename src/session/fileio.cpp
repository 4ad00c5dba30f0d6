// File transfer with the session's user: names kept inside the home, text and AutoBIN sending
// and receiving through temp/, the header line and the shown short name.
#include "session/fileio.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/messages.h"
#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/input.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/fs.h"
#include "session/session.h"
#include "store/mail_ctx.h"
#include "util/crc.h"
#include "util/fileops.h"
#include "util/mailname.h"

namespace velmora {

namespace {

template <typename... A>
void tell(int n, const A&... args) {
  putv(msgf(n, args...));
}

// Takes size, times and CRC from the disk again. The size counts the bytes from the offset on, so
// it is 0 when the offset lies past the end. A directory counts as not existing, and for a missing
// file the other fields keep their old values.
void refresh(fileio_t& f) {
  int64_t length = platform::file_size(f.path.c_str());
  f.exists = length >= 0 && !platform::is_dir(f.path.c_str());
  if (!f.exists) return;
  f.sent = 0;
  f.size = int32_t(length > f.offset ? length - f.offset : 0);
  f.ftime = vtime_t(platform::file_mtime(f.path.c_str()));
  f.dostime = dos_filetime(f.ftime);
  // Only the binary header carries a CRC, so a text file is not read through just to name it.
  if (f.kind == fio_kind::binary) {
    crcthp_t crc;
    if (f.size > 0) crcfile(crc, f.path.c_str(), f.offset);
    f.crc = crc.value;
  }
}

// A fresh file in temp/ for a reception, deleted when the task is killed before the rename.
FILE* open_temp(std::string& name, const char* mode) {
  if (!platform::is_dir("temp") && xmkdir("temp") != 0) return nullptr;
  std::string base(time2fname(0));
  for (char& c : base) c = char(tolower(static_cast<unsigned char>(c)));
  // Set before the open, so that a caller can name the file when it fails. It stays empty when
  // temp/ itself could not be made, and the callers then show the target's path.
  name = "temp/" + base;
  FILE* t = s_fopen(name.c_str(), mode);
  // Covers only a killed task; on an ordinary failure the callers remove the file themselves.
  if (t) s_fsetopt(t, kOptKillDelete);
  return t;
}

// The received file replaces the target: 1 done, else the user was told why.
int install(const fileio_t& f, const std::string& temp, bool existed) {
  if (existed) {
    (void)platform::remove_file(f.path.c_str());
    // The result of the removal is not used; a target that is still there is what stops the
    // replacement, and the received file is dropped.
    if (platform::exists(f.path.c_str())) {
      tell(177);
      (void)platform::remove_file(temp.c_str());
      return 0;
    }
  }
  if (platform::rename_file(temp.c_str(), f.path.c_str()) != 0) {
    trace(kTraceError, "fio_receive", "rename %s %s: %s", temp.c_str(), f.path.c_str(),
          platform::error_text(platform::last_errno()));
    tell(178);
    (void)platform::remove_file(temp.c_str());
    return 0;
  }
  return 1;
}

bool named_for_use(const fileio_t& f) {
  // Tested before the missing name, since a refused path also leaves `named` false and would get
  // the wrong message.
  if (f.refused) {
    putf("No, %s is outside the station's directories.\n", f.path.c_str());
    return false;
  }
  if (!f.named) {
    tell(171);
    return false;
  }
  return true;
}

// One raw byte of the session's input, -1 at the end of an input file.
int getbyte() {
  task_t* t = current().task;
  if (!t) return -1;
  if (t->indev == kDevFile) {
    session_t* s = current().session;
    int c = s && s->infile ? fgetc(s->infile) : EOF;
    return c == EOF ? -1 : c;
  }
  if (t->indev != kDevLink && t->indev != kDevConsole) return -1;
  // The mask keeps a byte in 0 to 255, so that 0xFF cannot be taken for the -1 that means the end.
  return getc() & 0xFF;
}

bool user_broke() {
  session_t* s = current().session;
  return s && s->abort;
}

unsigned long bits_per_second(long bytes, vtime_t started) {
  long secs = long(clock_now() - started);
  // A transfer within one second counts as a full second, which avoids a division by zero: 3000
  // bytes then give 24000 bit/s.
  if (secs < 1) secs = 1;
  return (unsigned long)(bytes * 8 / secs);
}

// --- text kind ------------------------------------------------------------------------------

int text_send(fileio_t& f) {
  lastfunc("fio_send");
  guarded_file in(f.path.c_str(), "lrt");
  if (!in) {
    tell(172, f.path);
    return 0;
  }
  if (f.delafter) s_fsetopt(in.get(), kOptCloseDelete);
  FILE* fp = in.get();
  // With limit -500 and 2000 bytes, reading starts at byte 1500 and skips to the next line start,
  // so no half line is shown. A file of 500 bytes or less goes out whole.
  if (f.limit < 0 && long(-f.limit) < long(f.size)) {
    fseek(fp, f.limit, SEEK_END);
    for (int c; (c = fgetc(fp)) != EOF && c != '\n';) {
    }
  }
  // Starts as a line end so that an empty file gets no extra blank line below.
  int last = '\n';
  for (int c; (c = fgetc(fp)) != EOF;) {
    putc(c);
    last = c;
    ++f.sent;
    // Other tasks get their turn at each line end, and every 256 characters in a file with long
    // lines; a break by the user is noticed at the same points.
    if (c == '\n' || f.sent % 256 == 0) {
      waitfor(kEventSlice);
      if (user_broke()) break;
    }
    // With limit 100 the text runs on to the first line end at or after the 100th character.
    if (f.limit > 0 && c == '\n' && f.sent >= f.limit) break;
  }
  if (last != '\n') putc('\n');
  return 1;
}

// Typed lines up to "/EX" or Ctrl-Z; blank lines are part of the text.
int text_receive(fileio_t& f) {
  lastfunc("fio_receive");
  bool existed = f.exists;
  if (existed) tell(173);
  tell(175, "TEXT", f.path);
  flushout();
  std::string temp;
  owned_file out;
  out.reset(open_temp(temp, "lwt"));
  if (!out) {
    tell(172, temp.empty() ? f.path : temp);
    return 0;
  }
  long lines = 0;
  char buf[kFioLineLen + 3];
  while (getline(buf, kFioLineLen, true)) {
    if (session_t* s = current().session; s && s->quit) break;  // the link went away
    // Only the first three characters count, in either case, so "/exit" ends the text too.
    if (strncasecmp(buf, "/EX", 3) == 0) break;
    if (char* z = strchr(buf, 26)) {
      *z = 0;
      // Text typed before the Ctrl-Z on the same line still belongs to the file.
      if (buf[0]) {
        fprintf(out.get(), "%s\n", buf);
        ++lines;
      }
      break;
    }
    fprintf(out.get(), "%s\n", buf);
    ++lines;
  }
  // Closed here so that the buffered lines are written out before the file is renamed or removed.
  out.reset(nullptr);
  // Without a single line the target stays as it was.
  if (lines == 0) {
    tell(176);
    (void)platform::remove_file(temp.c_str());
    return 0;
  }
  if (!install(f, temp, existed)) return 0;
  tell(179, f.path);
  return 1;
}

// --- binary kind ----------------------------------------------------------------------------

int binary_send(fileio_t& f) {
  lastfunc("fio_send");
  refresh(f);  // the file may have changed since the name was set: the header tells the truth
  if (f.size == 0) {
    tell(180, f.path);
    return 0;
  }
  guarded_file in(f.path.c_str(), "lrb");
  if (!in) {
    tell(172, f.path);
    return 0;
  }
  if (f.delafter) s_fsetopt(in.get(), kOptCloseDelete);
  // Starts at the same offset from which refresh counted the size announced in the header.
  fseek(in.get(), f.offset, SEEK_SET);
  // A header set by the caller replaces the AutoBIN line. It gets its line end here, while
  // autobin_header brings its own.
  if (!f.header.empty())
    putf("%s\n", f.header.c_str());
  else
    putv(autobin_header(f.size, f.crc, f.dostime, f.shortname.c_str()));
  vtime_t started = clock_now();
  {
    // The raw mode lasts only for this block, so the result line below goes out as normal text
    // again.
    binary_scope raw;
    long n = 0;
    // The size is tested before the read, so a file that grew meanwhile sends no more than the
    // header announced.
    for (int c; n < f.size && (c = fgetc(in.get())) != EOF; ++n) {
      rawputc(c);
      if ((n + 1) % 256 == 0) waitfor(kEventSlice);
    }
    // A file cut while it was sent: the receiver still gets the bytes it was promised.
    for (; n < f.size; ++n) rawputc(0);
  }
  putf("\nBIN-TX OK (%05u/%04Xh, %lu bit/s)\n", f.crc, f.crc, bits_per_second(f.size, started));
  return 1;
}

// Room for `length` bytes: the disk keeps 1000 kB free beside them.
bool room_for(const fileio_t& f, long length) {
  const char* where = f.directory.empty() ? "." : f.directory.c_str();
  uint64_t free_kb = platform::disk_kb(where, false);
  // A transfer of 2048000 bytes needs 2000 + 1000 = 3000 kB free. A figure of 0 from disk_kb does
  // not refuse it.
  return free_kb == 0 || uint64_t(length) / 1024 + 1000 <= free_kb;
}

// The bytes announced by `head` into `out`; the number read and their CRC.
long receive_bytes(FILE* out, long length, uint16_t& crc_out) {
  crcthp_t crc;
  binary_scope raw;
  long got = 0;
  for (; got < length; ++got) {
    int c = getbyte();
    if (c < 0) break;
    if (session_t* s = current().session; s && s->quit) break;  // the link went away
    fputc(c, out);
    crc.add(uint8_t(c));
    if ((got + 1) % 512 == 0) {
      if (task_t* t = current().task) t->lastinput = int32_t(clock_now());  // not idle
    }
  }
  crc_out = crc.value;
  return got;
}

// Waits for the header line, answers "#OK#" or "#ABORT#", then reads the raw bytes into a
// temporary file. The target is touched only by install, after length, writing and CRC have been
// checked.
int binary_receive(fileio_t& f) {
  lastfunc("fio_receive");
  bool existed = f.exists;
  if (existed) tell(173);
  tell(175, "AutoBIN", f.path);
  flushout();
  char buf[kFioLineLen + 3] = {};
  int more = 1;
  // Blank lines before the header are skipped; 0 from getline means that the input ended.
  while ((more = getline(buf, kFioLineLen, true)) != 0 && !buf[0]) {
  }
  autobin_head_t head;
  if (!more || !autobin_parse(buf, head)) {
    tell(176);
    return 0;
  }
  if (!room_for(f, head.length)) {
    trace(kTraceError, "fio_receive", "%ld bytes for %s refused: disk full", head.length,
          f.path.c_str());
    putline_raw("#ABORT#");
    tell(176);
    return 0;
  }
  std::string temp;
  owned_file out;
  out.reset(open_temp(temp, "lwb"));
  if (!out) {
    putline_raw("#ABORT#");
    tell(172, temp.empty() ? f.path : temp);
    return 0;
  }
  // Sent only once the temporary file is open, because this answer invites the sender to start
  // with the bytes.
  putline_raw("#OK#");
  vtime_t started = clock_now();
  uint16_t crc = 0;
  long got = receive_bytes(out.get(), head.length, crc);
  // Asked before the close, as buffered bytes may fail to reach the disk only at the flush and the
  // stream's error state is gone afterwards.
  bool written = fflush(out.get()) == 0 && !ferror(out.get());
  out.reset(nullptr);
  if (got == 0 || got < head.length || !written) {
    tell(176);
    (void)platform::remove_file(temp.c_str());
    return 0;
  }
  // The CRC is optional in the header; without one the length alone decides.
  if (head.hascrc && head.crc != crc) {
    tell(181);
    (void)platform::remove_file(temp.c_str());
    return 0;
  }
  putf("\nBIN-RX OK (%05u/%04Xh, %lu bit/s)\n", crc, crc, bits_per_second(got, started));
  if (!install(f, temp, existed)) return 0;
  // Set after the rename, on the target's own path. A time that decodes to 0 is ignored and the
  // file keeps the time of its reception.
  if (head.hastime) {
    if (vtime_t t = dos_filetime_decode(head.dostime)) (void)platform::set_mtime(f.path.c_str(), t);
  }
  return 1;
}

// The two transfer directions of one kind; fio_send and fio_receive do the common checks and then
// call through this table.
struct fio_ops_t {
  int (*receive)(fileio_t&);
  int (*send)(fileio_t&);
};
constexpr fio_ops_t kTextOps{text_receive, text_send};
constexpr fio_ops_t kBinaryOps{binary_receive, binary_send};

const fio_ops_t& ops(const fileio_t& f) {
  return f.kind == fio_kind::binary ? kBinaryOps : kTextOps;
}

// Reads digits from s[i] on and leaves `i` behind the last one used. Fails without a digit or
// above `max`, and `out` is written only on success.
bool parse_number(std::string_view s, size_t& i, int base, unsigned long max, unsigned long& out) {
  size_t start = i;
  unsigned long v = 0;
  for (; i < s.size(); ++i) {
    int d = isdigit(static_cast<unsigned char>(s[i]))
                ? s[i] - '0'
                : (base == 16 && isxdigit(static_cast<unsigned char>(s[i]))
                       ? toupper(static_cast<unsigned char>(s[i])) - 'A' + 10
                       : -1);
    if (d < 0) break;
    v = v * unsigned(base) + unsigned(d);
    // Tested after each digit, so parsing stops at the first one that takes the value past the
    // limit.
    if (v > max) return false;
  }
  if (i == start) return false;
  out = v;
  return true;
}

}  // namespace

fileio_t fio_text() { return fileio_t{}; }

fileio_t fio_binary() {
  fileio_t f;
  f.kind = fio_kind::binary;
  return f;
}

void fio_destroy(fileio_t& f) { f = fileio_t{}; }

// True means that the name can be used, not that the file exists: a reception needs names of new
// files. An empty name returns at once and leaves the object as it was.
bool fio_setname(fileio_t& f, const char* name) {
  lastfunc("fio_setname");
  if (!name || !*name) return false;
  std::string p = name;
  for (char& c : p) c = c == '\\' ? '/' : char(tolower(static_cast<unsigned char>(c)));
  f.path = p;
  // Cleared before the check, so that a refused path cannot be used under the previous name's
  // approval.
  f.named = false;
  f.refused = p.size() > kFioPathLen || !path_inside_home(p);
  if (f.refused) {
    trace(kTraceRoutine, "fio_setname", "path %s refused", p.c_str());
    return false;
  }
  size_t slash = p.rfind('/');
  f.shortname = fio_shortname(p.c_str());
  f.directory = slash == std::string::npos ? "" : p.substr(0, slash);
  // A path that ends in '/' has no last component and so does not count as named.
  f.named = !f.shortname.empty();
  // A delete request holds for one name only; limit, offset and header stay set for the next one.
  f.delafter = false;
  f.size = 0;
  f.crc = 0;
  refresh(f);
  return f.named;
}

void fio_setoffset(fileio_t& f, int32_t offset) {
  f.offset = offset > 0 ? offset : 0;
  // Size and CRC depend on the offset, so they are worked out anew.
  if (f.named) refresh(f);
}

void fio_deleteafter(fileio_t& f) { f.delafter = true; }
void fio_setlimit(fileio_t& f, int limit) { f.limit = limit; }

void fio_setheader(fileio_t& f, const char* text) {
  // A null or empty text brings back the AutoBIN line in binary_send.
  f.header = std::string(text ? text : "").substr(0, kFioHeaderLen);
}

int fio_send(fileio_t& f) {
  if (!named_for_use(f)) return 0;
  if (!f.exists) {
    tell(170, f.path);
    return 0;
  }
  return ops(f).send(f);
}

int fio_receive(fileio_t& f) {
  if (!named_for_use(f)) return 0;
  // A missing file is fine here, unlike in fio_send, but a directory cannot be replaced by a
  // received file.
  if (f.shortname.empty() || platform::is_dir(f.path.c_str())) {
    tell(172, f.path);
    return 0;
  }
  return ops(f).receive(f);
}

// "#BIN#1234#|00042#$5A210000#a.txt" gives length 1234, CRC 42 and the file time 5A210000 in hex;
// the name is not read. `out` is changed only when the line is accepted.
bool autobin_parse(std::string_view s, autobin_head_t& out) {
  if (s.substr(0, 5) != "#BIN#") return false;
  autobin_head_t h;
  size_t i = 5;
  unsigned long v = 0;
  if (!parse_number(s, i, 10, 0x7FFFFFFFul, v) || v == 0) return false;
  h.length = long(v);
  size_t bar = s.find("#|", i);
  if (bar != std::string_view::npos) {
    size_t j = bar + 2;
    // A CRC field that is present but unreadable rejects the whole header, while an unreadable
    // time further down is just left out.
    if (!parse_number(s, j, 10, 0xFFFFul, v)) return false;
    h.hascrc = true;
    h.crc = uint16_t(v);
  }
  size_t dollar = s.find('$', i);
  if (dollar != std::string_view::npos) {
    size_t j = dollar + 1;
    if (parse_number(s, j, 16, 0xFFFFFFFFul, v)) {
      h.hastime = true;
      h.dostime = uint32_t(v);
    }
  }
  out = h;
  return true;
}

}  // namespace velmora
