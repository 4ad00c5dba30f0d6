// TELL and PING requests and their answers. A TELL command runs as a restricted guest with its
// output in a file; the answer is then stored by the SEND command of a job session whose input
// is that file, so no line of the answer ever reaches the command interpreter.
#include "session/tell.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/config.h"
#include "db/hadr_db.h"
#include "forward/routing.h"
#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "session/change.h"
#include "session/command.h"
#include "session/command_internal.h"
#include "session/login.h"
#include "session/runutil.h"
#include "session/session.h"
#include "session/session_task.h"
#include "session/talk.h"
#include "store/board_tree.h"
#include "store/mail_ctx.h"
#include "store/mail_events.h"
#include "store/mail_file.h"
#include "store/mail_header.h"
#include "util/callsign.h"
#include "util/fileops.h"
#include "util/time.h"
#include "util/words.h"

namespace velmora {

namespace {

constexpr size_t kTellCommandMax = 46;

// What forwarding says of a remote mailbox: known to the address database, and a way there.
bool forward_knows(const char* box) { return hadr_lastheard(box) != 0; }
bool forward_routes(const char* at, const char* destination) {
  header_t h;
  snprintf(h.at, sizeof h.at, "%s", at);
  return weiterleiten(0, destination, h, route_env_current()) != kRouteNone;
}

tell_route_t& route() {
  static tell_route_t r{forward_knows, forward_routes};
  return r;
}

void upcase(char* t) {
  for (; *t; ++t) *t = char(toupper(static_cast<unsigned char>(*t)));
}

bool reachable(const char* box, const char* destination) {
  const tell_route_t& r = route();
  return r.known && r.routable && r.known(box) && r.routable(box, destination);
}

// The user's home address for the answer: the home mailbox when set, else this box.
const char* home_address() {
  const session_t* s = cur_session();
  return s->user.mybbsset == 1 && s->user.mybbs[0] ? s->user.mybbs : cfg().boxcall;
}

void request_sent(const char* box) {
  putv(msgf(7, 2, box));
  putc(' ');
  putv(msgf(8));
}

// A line of the command's output as it goes into the answer: the only end mark of the text
// the job reads is "nnnn" at a line start, and Ctrl-Z is no text. Even a line that ended the
// text early would only shorten the answer: the job reads no command after its SEND.
std::string answer_line(std::string line) {
  for (char& c : line)
    if (c == 26) c = ' ';
  // A "#BIN#" line would start a binary part that swallows the rest of the answer.
  for (const char* mark : {"nnnn", "NNNN", "#BIN#"})
    if (line.rfind(mark, 0) == 0) {
      line.insert(0, " ");
      break;
    }
  return line;
}

// The request mail's first lines: the header line decoded into the store's header, lines 2
// and 3 passed over, the title; false when the file cannot be read.
bool read_request(const char* path, std::string& title, std::string* rest) {
  guarded_file f(path, "sr");
  if (!f) return false;
  std::string line;
  if (!read_line_bin(f.get(), line, 298)) return false;
  mbsend_parse(line.c_str(), kParseStored);
  std::string skip;
  if (!read_line_bin(f.get(), skip, 298) || !read_line_bin(f.get(), skip, 298)) return false;
  if (!read_line_bin(f.get(), title, 298)) return false;
  if (rest) {
    while (read_line_bin(f.get(), line, 298)) *rest += "PING> " + answer_line(line) + "\n";
  }
  return true;
}

// Stores a mail through SEND in this job's session: logged in as the box, as an import is,
// the title and text read from `in` (closed and deleted when read). Nothing but the one SEND
// line given here is ever run as a command.
void store_from(const std::string& sendline, FILE* in) {
  session_t* s = cur_session();
  s->origin = session_origin::import;
  task_t* t = current().task;
  t->outdev = kDevNone;
  mblogin(cfg().boxcall, kLoginJob, "Import");
  s_fsetopt(in, kOptCloseDelete);
  s = cur_session();
  s->infile = in;
  s->inrestore = kDevNone;
  current().task->indev = kDevFile;
  mbcommand(sendline.c_str(), false);
  s = cur_session();
  if (s->infile) {
    s_fclose(s->infile);
    s->infile = nullptr;
  }
  current().task->indev = kDevNone;
}

void store_answer(const std::string& sendline, const std::string& text_file) {
  FILE* in = s_fopen(text_file.c_str(), "lrt");
  if (!in) {
    trace(kTraceError, "tellresp", "can't open %s", text_file.c_str());
    return;
  }
  store_from(sendline, in);
}

// Job entry of a request: the file's first line is the send line, the rest title and text.
void request_job(char* path) {
  snprintf(current().task->name, sizeof current().task->name, "Request");
  FILE* in = s_fopen(path, "lrt");
  if (!in) return;
  char line[200] = {};
  if (!fgets(line, sizeof line, in)) {
    s_fsetopt(in, kOptCloseDelete);
    s_fclose(in);
    return;
  }
  line[strcspn(line, "\r\n")] = 0;
  store_from(line, in);
}

// Sends a request mail from the user through a job of its own; false when it cannot be
// written, so that the user is never told of a request that does not exist.
bool send_request(const std::string& sendline, const std::string& title) {
  mailfile_t mf;
  if (!create_mailfile("temp", "swt", mf)) return false;
  // A mail needs a line of text to be stored; a request has nothing but its title.
  bool ok = fprintf(mf.file.get(), "%s\n%s\n\n", sendline.c_str(), title.c_str()) > 0;
  const std::string path = mf.path;
  mf.file.close();
  if (!ok || t_fork(kForkSession | kForkBackground, 0, request_job, path.c_str()) < 0) {
    (void)xunlink(path.c_str());
    return false;
  }
  return true;
}

// A new file in temp for text the job writes; empty when it cannot be created.
std::string temp_file(guarded_file& out) {
  mailfile_t mf;
  if (!create_mailfile("temp", "sw+t", mf)) return {};
  out = std::move(mf.file);
  return mf.path;
}

// The guest's command with its output in `out_path`.
void run_as_guest(const char* requester, const char* command, const std::string& out_path) {
  char call[10];
  snprintf(call, sizeof call, "%s", requester);
  cur_session()->origin = session_origin::job;
  mblogin(call, kLoginJob, "Tellresp");
  session_t* s = cur_session();
  if (!s->call[0]) return;
  s->msgcache.stamp = 0;
  FILE* out = s_fopen(out_path.c_str(), "sat");
  if (!out) return;
  s->outfile = out;
  task_t* t = current().task;
  t->outdev = kDevFile;
  t->indev = kDevNone;
  s->nopaging = 1;
  s->sysop = 0;
  s->curboard[0] = 0;  // no default board: the requester's own mail box is not listed
  s->job = kJobTell;
  if (tell_allows(command))
    mbcommand(command, false);
  else
    putv(msgf(81, command));
  s = cur_session();
  if (s->outfile) {
    s_fclose(s->outfile);
    s->outfile = nullptr;
  }
  current().task->outdev = kDevNone;
  s->job = 0;
}

// DIR's subcommands in the listing's order, for the same abbreviations.
const char* const kDirWords[] = {"USERS",   "BOARDS",       "MESSAGES",    "AFTER", "NEWS",
                                 "PATH",    "SENT",         "OUTSTANDING", "HOLD",  "HOLDUSERS",
                                 "HEADERS", "DESTINATIONS", "UNKNOWN",     ""};

// The job's session names the request's mail as the store's mail commands expect it.
void select_request(const char* mailpath, const char* board) {
  session_t* s = cur_session();
  snprintf(s->mailpath, sizeof s->mailpath, "%s", mailpath);
  std::string_view dir = dirpart(mailpath);
  snprintf(s->listpath, sizeof s->listpath, "%.*slist.vel", int(dir.size()), dir.data());
  const char* name = mailpath + dir.size();
  snprintf(s->mailname, sizeof s->mailname, "%.7s", name);
  upcase(s->mailname);
  snprintf(s->boardname, sizeof s->boardname, "%s", board);
  s->personal = 0;
  snprintf(current().task->name, sizeof current().task->name, "%s",
           strcmp(board, "T") == 0 ? "Tellresp" : "Pingresp");
}

// True when a word could name a personal mail box: a call sign alone, with an SSID, or as a
// part of a board path.
bool names_personal_box(const char* word) {
  std::string w = word;
  for (char& c : w)
    if (c == '/' || c == '-') c = ' ';
  const char* p = w.c_str();
  char part[40];
  while (*p) {
    p = getword_plain(p, part, sizeof part - 1);
    if (part[0] && strlen(part) <= 6 && callok(part)) return true;
  }
  return false;
}

bool is_board_command(int n) {
  return n == kCmdDir || n == kCmdList || n == kCmdRead || n == 18 || n == 19;
}

}  // namespace

void set_tell_route(const tell_route_t& r) {
  route() = r.known && r.routable ? r : tell_route_t{forward_knows, forward_routes};
}

bool tell_allows(const char* line) {
  const char* p = line;
  while (*p == ' ') ++p;
  int n = keyword(user_keywords(), p, 0);
  int base = command_alias(n) ? command_alias(n) : n;
  static const int kAllowed[] = {kCmdDir,   kCmdList, kCmdRead, 18,       19,       kCmdHelp,
                                 kCmdUsers, kCmdTime, kCmdDate, kCmdPath, kCmdInfo, kCmdVersion};
  if (n == 0) return runutil_for_tell(line);
  bool ok = false;
  for (int a : kAllowed) ok = ok || a == n || a == base;
  if (!ok) return false;
  if (!is_board_command(n)) return true;
  // Board listings only of bulletins: no word that names a personal mail box, and of the DIR
  // subcommands only those over bulletins.
  static const char* const kPublicDir[] = {"BOARDS", "NEWS", "AFTER", "HEADERS"};
  char word[40];
  bool first = true;
  while (*p) {
    p = getword_plain(p, word, sizeof word - 1);
    if (!word[0]) break;
    upcase(word);
    if (word[0] == '-') continue;
    if (names_personal_box(word)) return false;
    if (first && n == kCmdDir && isalpha(static_cast<unsigned char>(word[0]))) {
      const char* w = word;
      int sub = keyword(kDirWords, w, 1);
      bool pub = sub == 0;
      for (const char* k : kPublicDir) pub = pub || (sub && strcmp(kDirWords[sub - 1], k) == 0);
      if (!pub) return false;
    }
    first = false;
  }
  // Without a board the command would work on the current board, which is no public one.
  return !first;
}

void send_tell(char* args) {
  lastfunc("send_tell");
  if (!*args) {
    putf("Syntax: TELL <bbs> <remote-command>\n");
    return;
  }
  char box[40] = {};
  const char* rest = getword_plain(args, box, 39);
  upcase(box);
  if (!*rest) {
    putv(msgf(10));
    return;
  }
  if (strlen(rest) > kTellCommandMax) {
    putv(msgf(125));
    return;
  }
  if (!reachable(box, "T")) {
    putv(msgf(18, box));
    return;
  }
  std::string command = rest;
  for (char& c : command) c = char(toupper(static_cast<unsigned char>(c)));
  command = command.substr(0, command.find('@'));
  (void)mkboard("/", "T", false);
  char line[80];
  snprintf(line, sizeof line, "SP T @%s <%s", box, cur_session()->call);
  if (send_request(line, command + "  @ " + home_address())) request_sent(box);
}

void send_ping(char* args) {
  lastfunc("send_ping");
  if (!*args) {
    putf("Syntax: PING <bbs>\n");
    return;
  }
  char box[40] = {};
  getword(args, box, 39);
  upcase(box);
  if (!reachable(box, "PING")) {
    putv(msgf(18, box));
    return;
  }
  (void)mkboard("/", "PING", false);
  char line[80];
  snprintf(line, sizeof line, "SP PING @%s <%s", box, cur_session()->call);
  if (send_request(line, std::string("@ ") + home_address())) request_sent(box);
}

void tellresp(char* mailpath) {
  lastfunc("tellresp");
  select_request(mailpath, "T");
  std::string title;
  if (!read_request(mailpath, title, nullptr)) return;
  size_t at = title.find('@');
  if (at == std::string::npos) return;
  header_t& h = mctx().hdr;
  char requester[sizeof h.from];
  snprintf(requester, sizeof requester, "%s", h.from);
  if (!callok(requester)) return;
  std::string address = title.substr(at + 1);
  address.erase(0, address.find_first_not_of(' '));
  address = address.substr(0, 38);
  std::string command = title.substr(0, at);
  while (!command.empty() && command.back() == ' ') command.pop_back();
  char back[40];
  snprintf(back, sizeof back, "%s", address.c_str());
  if (!route().routable || !route().routable(back, requester)) address.clear();
  (void)markerased('W', false, true);
  guarded_file out;
  std::string out_path = temp_file(out);
  guarded_file ans;
  std::string ans_path = temp_file(ans);
  if (out_path.empty() || ans_path.empty()) {
    trace(kTraceError, "tellresp", "can't open %s", "temp");
    return;
  }
  out.close();
  if (!command.empty()) run_as_guest(requester, command.c_str(), out_path);
  fprintf(ans.get(), "TELL-Response de %s: %s\n%s\n", cfg().boxcall, command.c_str(),
          std::string(54, '-').c_str());
  {
    guarded_file o(out_path.c_str(), "srt");
    std::string line;
    while (o && read_line_bin(o.get(), line, 1000))
      fprintf(ans.get(), "%s\n", answer_line(line).c_str());
  }
  (void)xunlink(out_path.c_str());
  ans.close();
  std::string sendline = "SP " + std::string(requester);
  if (!address.empty()) sendline += " @" + address;
  store_answer(sendline, ans_path);
}

void pingresp(char* mailpath) {
  lastfunc("pingresp");
  select_request(mailpath, "PING");
  std::string title, rest;
  if (!read_request(mailpath, title, &rest)) return;
  header_t& h = mctx().hdr;
  char requester[sizeof h.from];
  snprintf(requester, sizeof requester, "%s", h.from);
  if (!callok(requester)) return;
  char type = h.type;
  std::string to = h.to, at = h.at;
  // The answer goes to the address the request gives after its '@', as a TELL answer does:
  // the requester is a user of another mailbox, which this one need not know.
  std::string back =
      title.substr(title.find('@') == std::string::npos ? title.size() : title.find('@') + 1);
  back.erase(0, back.find_first_not_of(' '));
  back = back.substr(0, 38);
  if (!back.empty() && (!route().routable || !route().routable(back.c_str(), requester)))
    back.clear();
  (void)markerased('W', false, true);
  guarded_file ans;
  std::string ans_path = temp_file(ans);
  if (ans_path.empty()) return;
  char when[20];
  snprintf(when, sizeof when, "%-19.19s", format_time(clock_now(), 12));
  fprintf(ans.get(), "Re: * Ping server *\nPING for Velmora\nPinged at %sz\n\n", when);
  fprintf(ans.get(), "PING> S%c %s @ %s\n", type, to.c_str(), at.c_str());
  fprintf(ans.get(), "PING> %s\n%s", answer_line(title).c_str(), rest.c_str());
  fprintf(ans.get(), "\nEnd of ping - I'm alive.\n");
  ans.close();
  store_answer("SP " + std::string(requester) + (back.empty() ? "" : " @" + back), ans_path);
}

void tell_delivered(const header_t& h, int number, const char* mailpath) {
  if (h.usermail) talk_notice(h.origto, h.from, unsigned(number));
  const char* board = h.origto[0] ? h.origto : h.to;
  const uint16_t flags = kForkSession | kForkBackground | kForkNoLogout;
  if (strcasecmp(board, "T") == 0 && cfg().tellmode == 2)
    t_fork(flags, 0, tellresp, mailpath);
  else if (strcasecmp(board, "PING") == 0)
    t_fork(flags, 0, pingresp, mailpath);
}

namespace {

void on_mail_event(const mail_event_t& e) {
  if (e.what == mail_change::stored && e.here && e.head) tell_delivered(*e.head, e.number, e.path);
}

}  // namespace

void tell_install() {
  register_command_handler("PING", [](char* args, int) { send_ping(args); });
  register_command_handler("TELL", [](char* args, int) {
    if (cfg().tellmode)
      send_tell(args);
    else
      putv(msgf(165, "TELL"));
  });
  subscribe_mail_events(on_mail_event);
}

}  // namespace velmora
