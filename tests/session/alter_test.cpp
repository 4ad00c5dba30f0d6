// ALTER keywords with accepted and refused values, the option groups, the user display, the
// home-mailbox rules and the new-call chain.
#define READING_SUPPORT_DEFINE
#include "session/alter.h"

#include "session/home_mailbox.h"
#include "session/reading_support.h"

namespace velmora {
namespace {

using testing_support::fake_users;
using testing_support::reading_home;

struct alter_case {
  const char* line;  // ALTER arguments
  bool sysop;
  const char* expect;  // text the answer contains
  const char* field;   // field to check afterwards
  std::string value;   // its expected value
};

// Turning numbers and text alike into strings lets one table column hold any expected value. An
// unknown name gives "?", so a field needs its line here before a row can check it.
std::string field_of(const user_t& u, const std::string& f) {
  if (f == "name") return u.name;
  if (f == "qth") return u.qth;
  if (f == "zip") return u.zip;
  if (f == "lf") return std::to_string(u.lf);
  if (f == "lines") return std::to_string(u.lines);
  if (f == "helplevel") return std::to_string(u.helplevel);
  if (f == "command") return u.command;
  if (f == "prompt") return u.prompt;
  if (f == "reject") return u.reject;
  if (f == "status") return std::to_string(u.status);
  if (f == "readlock") return std::to_string(u.readlock);
  if (f == "echo") return std::to_string(u.echo);
  if (f == "fdelay") return std::to_string(u.fdelay);
  if (f == "fhold") return std::to_string(u.fhold);
  if (f == "rlimit") return std::to_string(u.rlimit);
  if (f == "nopurge") return std::to_string(u.nopurge);
  if (f == "newcall") return u.newcall;
  if (f == "notify") return u.notify;
  if (f == "dirformat") return std::to_string(u.dirformat);
  if (f == "paclen") return std::to_string(u.paclen);
  if (f == "away") return std::to_string(u.away);
  if (f == "awaymsg") return u.awaymsg;
  if (f == "ttypw") return u.ttypw;
  if (f == "password") return u.password;
  if (f == "idir") return optletters(u.opts[0]);
  // The first element is compared as a number, not as text: "UFWD OFF" leaves the value 1 there,
  // and a refused path leaves 0.
  if (f == "ufwd0") return std::to_string(int(u.ufwd[0]));
  return "?";
}

TEST(Alter, KeywordsAcceptAndRefuse) {
  // A refused line must leave the field at its default, such as "D" for the login command or 2 for
  // the help level. Some values are stored in another form than typed: LF -1 becomes 6, although 6
  // itself is refused, ECHO 5 and a sysop's FHOLD 7 become 1, and reject words are put in upper
  // case with a blank on either side. A name in a single case becomes "Joe", while "McDonald"
  // keeps its own capitals. Where a keyword has no field to look at, as with FOOBAR, echo stands
  // in as one that must not change.
  const alter_case cases[] = {
      {"N joe", false, "Name set: Joe", "name", "Joe"},
      {"N JOE", false, "Name set: Joe", "name", "Joe"},
      {"N McDonald", false, "Name set: McDonald", "name", "McDonald"},
      {"N Abcdefghijklmno", false, "at most 14", "name", ""},
      {"LF -1", false, "Really no linefeeds.", "lf", "6"},
      {"LF 6", false, "must be -1 to 5", "lf", "0"},
      {"LF 1", false, "1 extra line feed", "lf", "1"},
      {"LF 3", false, "3 extra line feeds", "lf", "3"},
      {"LINES 2", false, "0 (no paging) or more", "lines", "0"},
      {"LINES 25", false, "Page length 25", "lines", "25"},
      {"LINES 0", false, "Paging switched off", "lines", "0"},
      {"H 3", false, "must be 0, 1 or 2", "helplevel", "2"},  // the new user's default stays
      {"H 1", false, "Help level 1 set", "helplevel", "1"},
      {"C qdir", false, "must not begin with Q", "command", "D"},
      {"C dir", false, "Login commands: DIR", "command", "DIR"},
      {"C 123456789012345678901", false, "too long", "command", "D"},
      {"PROMPT >>", false, "Prompt set", "prompt", ">>"},
      {"REJECT <qx0bad", false, "Reject words: <QX0BAD", "reject", " <QX0BAD "},
      {"STATUS 4", false, "Sysop only.", "status", "0"},
      {"STATUS 4", true, "Status of QX0ABC: 4", "status", "4"},
      {"READLOCK 3", true, "Syntax: ALTER READLOCK 0..2", "readlock", "0"},
      {"READLOCK 2", false, "Sysop only.", "readlock", "0"},
      {"READLOCK 2", true, "READLOCK 2", "readlock", "2"},
      {"ECHO 5", false, "ECHO 1 (ON).", "echo", "1"},
      {"FDELAY 61", false, "Syntax: FDELAY 0..60", "fdelay", "0"},
      {"FDELAY 30", false, "FDELAY 30 min", "fdelay", "30"},
      {"FHOLD 1", false, "FHOLD 0", "fhold", "0"},
      {"FHOLD 7", true, "FHOLD 1", "fhold", "1"},
      {"RLIMIT 1", false, "RLIMIT 0", "rlimit", "0"},
      {"NOPURGE 1", false, "NOPURGE 0 (purge enabled)", "nopurge", "0"},
      {"NOPURGE 1", true, "NOPURGE 1 (purge disabled)", "nopurge", "1"},
      {"NEWCALL qx0new", false, "New call QX0NEW stored.", "newcall", "QX0NEW"},
      {"NEWCALL QX0ABCD", false, "New call invalid.", "newcall", ""},
      {"NEWCALL hello", false, "New call invalid.", "newcall", ""},
      {"NEWCALL", false, "New call removed.", "newcall", ""},
      {"NOT qx0xyz", false, "Notification enabled for call QX0XYZ.", "notify", "QX0XYZ"},
      {"NOT", false, "Notification disabled.", "notify", ""},
      {"DIRFORMAT 2", false, "Syntax: ALTER DIRFORMAT 0|1", "dirformat", "0"},
      {"DIRFORMAT 1", false, "Dirformat 1 saved.", "dirformat", "1"},
      {"PACLEN 100", false, "Sysop only.", "paclen", "0"},
      {"PACLEN 300", true, "Valid range for Paclen is 40-256.", "paclen", "0"},
      {"PACLEN 200", true, "Paclen 200", "paclen", "200"},
      {"AWAY gone fishing", false, "Away function enabled", "awaymsg", "gone fishing"},
      {"AWAY off", false, "", "away", "0"},
      {"AWAYENDTIME 1.1.30", false, "Away is disabled", "away", "0"},
      {"QTH bonn", false, "QTH set: Bonn", "qth", "Bonn"},
      {"ZIP 1234567890", false, "Zip-Code too long", "zip", ""},
      {"TTYPW secret", false, "Sysop only.", "ttypw", ""},
      {"TTYPW 123456789", true, "TTYPW may only have up to 8", "ttypw", ""},
      {"TTYPW secret", true, "TTYPW ok.", "ttypw", "secret"},
      {"IDIR XY", false, "Options XY for Info-Dir saved.", "idir", "XY"},
      {"UFWD qx0abc qx0def", false, "MYBBS is not set to QX0BOX.#NRW.DEU.EU", "ufwd0", "0"},
      {"UFWD OFF", false, "User-FWD: OFF.", "ufwd0", "1"},
      {"UFWD xy", false, "Syntax: ALTER UFWD", "ufwd0", "0"},
      {"BINMODE YAPP", false, "Syntax: ALTER BINMODE AUTOBIN", "echo", "0"},
      {"HTTPSURFACE 1", false, "Not available here", "echo", "0"},
      {"FOOBAR", false, "Not possible.", "echo", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Rows count on starting from a new user's defaults: "LF 6" expects 0 although the row before
    // it stored 6. Sharing one home would make the table depend on its order.
    reading_home home;
    home.login("QX0ABC", c.sysop);
    // mbalter wants writable text and the table holds literals, hence the copy. A row may have at
    // most 129 characters, which leaves room for the closing zero.
    char text[130];
    strcpy(text, c.line);
    // The result is 1 for refused lines as well, so it says nothing about success; the answer text
    // and the stored field decide that.
    EXPECT_EQ(mbalter(nullptr, text, "QX0ABC"), 1);
    std::string out = home.take();
    EXPECT_NE(out.find(c.expect), std::string::npos) << out;
    EXPECT_EQ(field_of(fake_users()["QX0ABC"], c.field), c.value);
  }
}

// A sign may stand before or after its letter: "-X" and "B-" both take one away. A single letter
// without a sign is added, so A with "X" gives AX, but several letters without signs replace the
// group, so A with "XY" gives XY. Signed changes can be joined, as in "+B-A".
TEST(Alter, OptionGroupChanges) {
  struct {
    uint32_t before;
    const char* text;
    const char* after;
  } cases[] = {
      {optbit('X') | optbit('A'), "-X", "A"}, {optbit('A'), "X", "AX"},   {optbit('A'), "XY", "XY"},
      {optbit('A') | optbit('B'), "B-", "A"}, {optbit('A'), "+B-A", "B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(optletters(option_change(c.before, c.text)), c.after);
  }
}

// The steps build on one another in a single session, since a second PW adds to the password
// already stored instead of replacing it.
TEST(Alter, PasswordPiecesAndDisable) {
  reading_home home;
  home.login("QX0ABC");
  char a[] = "PW 12345678901234567890";
  mbalter(nullptr, a, "QX0ABC");
  EXPECT_NE(home.take().find("Password length 20."), std::string::npos);
  // These 25 characters would fit alone; they are refused because 20 + 25 = 45 goes over the limit
  // of 39. The stored password then still has its 20 characters, so nothing is added in part.
  char b[] = "PW 1234567890123456789012345";
  mbalter(nullptr, b, "QX0ABC");
  EXPECT_NE(home.take().find("at most 39 characters"), std::string::npos);
  EXPECT_EQ(strlen(fake_users()["QX0ABC"].password), 20u);
  char c[] = "PW disable";
  mbalter(nullptr, c, "QX0ABC");
  EXPECT_NE(home.take().find("Password disabled.\n"), std::string::npos);
  // Once disabled, the password cannot be set again by the user. The answer is compared whole, so
  // the refusal has to be followed by the unchanged state and by nothing else.
  char d[] = "PW abc";
  mbalter(nullptr, d, "QX0ABC");
  EXPECT_EQ(home.take(), "Sysop only.\nPassword disabled.\n");
}

// The sign works with blanks on either side or none, and neither the sign nor a blank may end up
// in the value: "PW= secret" must store "secret". Only the stored field is checked here, so the
// answer is taken and dropped.
TEST(Alter, EqualsSignSeparatesKeywordAndValue) {
  struct {
    const char* line;
    const char* field;
    std::string value;
  } cases[] = {
      {"PW=secret", "password", "secret"},  {"PW = secret", "password", "secret"},
      {"PW= secret", "password", "secret"}, {"N=joe", "name", "Joe"},
      {"QTH =bonn", "qth", "Bonn"},         {"LINES=25", "lines", "25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    reading_home home;
    home.login("QX0ABC");
    char text[130];
    strcpy(text, c.line);
    EXPECT_EQ(mbalter(nullptr, text, "QX0ABC"), 1);
    home.take();
    EXPECT_EQ(field_of(fake_users()["QX0ABC"], c.field), c.value);
  }
}

TEST(Alter, TellJobOnlyShows) {
  reading_home home;
  home.login("QX0ABC");
  // With this job set, ALTER may show values but not store them. NAME is refused and leaves the
  // session's errors at 5, while ECHO answers with its present state, so the 1 in the line has no
  // effect.
  home.session().job = kJobTell;
  char a[] = "NAME x";
  mbalter(nullptr, a, "QX0ABC");
  EXPECT_EQ(home.session().errors, 5);
  EXPECT_NE(home.take().find("Not possible."), std::string::npos);
  char b[] = "ECHO 1";
  mbalter(nullptr, b, "QX0ABC");
  EXPECT_EQ(home.take(), "ECHO 0 (OFF).\n");
  EXPECT_EQ(fake_users()["QX0ABC"].echo, 0);
}

TEST(Alter, PasswordLevelRefusesWithoutLogin) {
  reading_home home;
  home.login("QX0ABC");
  // At this level the home mailbox cannot be changed until the session counts as logged in with a
  // password. Setting pwok is what opens the way for the ECHO change further down.
  home.config().userpw = 2;
  char a[] = "MYBBS QX0BOX";
  mbalter(nullptr, a, "QX0ABC");
  EXPECT_NE(home.take().find("only after a login with password"), std::string::npos);
  home.session().pwok = 1;
  char b[] = "ECHO 1";
  mbalter(nullptr, b, "QX0ABC");
  EXPECT_EQ(fake_users()["QX0ABC"].echo, 1);
}

// A user with only a password may reset his settings, but not lift what a sysop set.
TEST(Alter, DefaultByPasswordUserKeepsSysopFields) {
  reading_home home;
  user_t& u = home.login("QX0ABC");
  // Every field set here differs from its default, so a reset would show. The first five can only
  // be changed by a sysop, and echo is the user's own.
  u.status = 4;
  u.readlock = 2;
  u.rlimit = 1;
  u.fhold = 1;
  u.nopurge = 1;
  u.echo = 1;
  home.commit("QX0ABC");
  // A password alone does not make a sysop: DEFAULT resets echo but must pass over the other five.
  // Otherwise a user could clear his own READLOCK or RLIMIT with it.
  home.session().pwok = 1;
  char a[] = "DEFAULT";
  mbalter(nullptr, a, "QX0ABC");
  const user_t& after = fake_users()["QX0ABC"];
  EXPECT_EQ(after.status, 4);
  EXPECT_EQ(after.readlock, 2);
  EXPECT_EQ(after.rlimit, 1);
  EXPECT_EQ(after.fhold, 1);
  EXPECT_EQ(after.nopurge, 1);
  EXPECT_EQ(after.echo, 0);
  // The same command from a sysop does clear the protected fields, which shows that the caller's
  // rights and not the values held them back.
  home.session().sysop = 1;
  char b[] = "DEFAULT";
  mbalter(nullptr, b, "QX0ABC");
  EXPECT_EQ(fake_users()["QX0ABC"].status, 0);
  EXPECT_EQ(fake_users()["QX0ABC"].readlock, 0);
}

TEST(Alter, MybbsSetAndShown) {
  reading_home home;
  home.login("QX0ABC");
  // This step has to come before UFWD, which is refused as long as MYBBS does not name this box.
  // The refused "MYBBS ALL" in between must leave the address alone, or the connect path would be
  // turned down too. The address is stored in upper case, while the path keeps the case it was
  // typed in.
  char a[] = "MYBBS qx0box.#nrw.deu.eu";
  mbalter(nullptr, a, "QX0ABC");
  EXPECT_NE(home.take().find("Home mailbox set to QX0BOX.#NRW.DEU.EU."), std::string::npos);
  EXPECT_STREQ(fake_users()["QX0ABC"].mybbs, "QX0BOX.#NRW.DEU.EU");
  EXPECT_EQ(fake_users()["QX0ABC"].mybbsset, 1);
  char b[] = "MYBBS ALL";
  mbalter(nullptr, b, "QX0ABC");
  EXPECT_NE(home.take().find("not accepted"), std::string::npos);
  char c[] = "UFWD qx0abc qx0def";
  mbalter(nullptr, c, "QX0ABC");
  EXPECT_NE(home.take().find("connect path set to \"qx0abc qx0def\""), std::string::npos);
  char d[] = "";
  mbalter(nullptr, d, "QX0ABC");
  std::string shown = home.take();
  EXPECT_NE(shown.find("Home-BBS......(A MY).@QX0BOX.#NRW.DEU.EU"), std::string::npos) << shown;
  EXPECT_NE(shown.find("User-Forward..(A UF).qx0abc qx0def\n"), std::string::npos);
}

TEST(HomeMailbox, StatementsByAgeAndOrigin) {
  reading_home home;
  home.login("QX0ABC");
  // Statements are ranked by the time they carry and not by the order they arrive in. The second
  // call comes later but is dated now - 2000, older than the stored now - 1000, so it is ignored.
  vtime_t now = clock_now();
  set_mybbs("QX0XYZ", "QX0OLD.#A.B", now - 1000, "AAAAQX0OLD01", "QX0OLD", 0, nullptr);
  EXPECT_STREQ(fake_users()["QX0XYZ"].mybbs, "QX0OLD.#A.B");
  // An older statement never replaces a newer one.
  set_mybbs("QX0XYZ", "QX0NEW.#A.B", now - 2000, "AAAAQX0NEW01", "QX0NEW", 0, nullptr);
  EXPECT_STREQ(fake_users()["QX0XYZ"].mybbs, "QX0OLD.#A.B");
  // A user whose home is here and who has a real password is warned, not changed.
  int mails = 0;
  home_mailbox_hooks_t h;
  // The hook captures nothing, so it reaches the local count through a static pointer. That
  // pointer is only good while this test runs, which is why the hooks are set back to empty at the
  // end.
  static int* counter;
  counter = &mails;
  h.genmail = [](const char* line, const char*) {
    EXPECT_NE(strstr(line, "Warning: MYBBS set to QX0FAR"), nullptr);
    ++*counter;
  };
  set_home_mailbox_hooks(h);
  user_t& z = fake_users()["QX0XYZ"];
  strcpy(z.mybbs, "QX0BOX.#NRW.DEU.EU");
  // The stored time is older than the statement at now - 10, so age would let the change through
  // and only the password can hold it back.
  z.mybbstime = int32_t(now - 5000);
  strcpy(z.password, "abcd");
  home.commit("QX0XYZ");
  set_mybbs("QX0XYZ", "QX0FAR.#X.Y", now - 10, "AAAAQX0FAR01", "QX0FAR", 0, nullptr);
  EXPECT_EQ(mails, 1);
  EXPECT_STREQ(fake_users()["QX0XYZ"].mybbs, "QX0BOX.#NRW.DEU.EU");
  // Without the password the next statement does move the home, and the warning is sent all the
  // same, so the count goes to 2.
  fake_users()["QX0XYZ"].password[0] = 0;
  home.commit("QX0XYZ");
  set_mybbs("QX0XYZ", "QX0FAR.#X.Y", now - 9, "AAAAQX0FAR02", "QX0FAR", 0, nullptr);
  EXPECT_EQ(mails, 2);
  EXPECT_STREQ(fake_users()["QX0XYZ"].mybbs, "QX0FAR.#X.Y");
  set_home_mailbox_hooks(home_mailbox_hooks_t{});
}

// The demo station's sysop gets the box as home mailbox once; a home it named stays.
TEST(HomeMailbox, DefaultOnlyWhereNoneIsKnown) {
  reading_home home;
  home.login("QX0ABC");
  // The result tells whether a home was stored. The call is given in lower case, yet the entry has
  // to appear under QX0SYS.
  EXPECT_EQ(home_mailbox_default("qx0sys", "QX0BOX.#NRW.DEU.EU"), 1);
  EXPECT_STREQ(fake_users()["QX0SYS"].mybbs, "QX0BOX.#NRW.DEU.EU");
  EXPECT_EQ(fake_users()["QX0SYS"].mybbsset, 1);
  // The sysop's own choice is put in by hand, and the second call must return 0 and leave it.
  // NOCALL is turned down too, although no home was set for it here.
  strcpy(fake_users()["QX0SYS"].mybbs, "QX0OWN");
  home.commit("QX0SYS");
  EXPECT_EQ(home_mailbox_default("QX0SYS", "QX0BOX.#NRW.DEU.EU"), 0);
  EXPECT_STREQ(fake_users()["QX0SYS"].mybbs, "QX0OWN");
  EXPECT_EQ(home_mailbox_default("NOCALL", "QX0BOX.#NRW.DEU.EU"), 0);
}

// QX0AAA points to QX0BBB and that to QX0CCC, which has no new call, so the search goes on to the
// end and returns 1 with QX0CCC.
TEST(HomeMailbox, NewCallChains) {
  reading_home home;
  home.login("QX0ABC");
  char a[] = "QX0AAA", b[] = "QX0BBB", c[] = "QX0CCC";
  user_t ua, ub;
  loaduser(a, ua, true);
  strcpy(ua.newcall, "QX0BBB");
  saveuser(ua);
  loaduser(b, ub, true);
  strcpy(ub.newcall, "QX0CCC");
  saveuser(ub);
  loaduser(c, ub, true);
  char out[8];
  EXPECT_EQ(get_newcall("qx0aaa", out), 1);
  EXPECT_STREQ(out, "QX0CCC");
  // Now QX0BBB points back to QX0AAA and the chain is a ring. The search has to stop, return 0 and
  // hand back the call it was asked for, not one from the middle of the ring.
  strcpy(fake_users()["QX0BBB"].newcall, "QX0AAA");
  home.commit("QX0BBB");
  EXPECT_EQ(get_newcall("QX0AAA", out), 0);
  EXPECT_STREQ(out, "QX0AAA");
}

TEST(HomeMailbox, LearnedValuesNeverReplaceUserEntries) {
  reading_home home;
  home.login("QX0ABC");
  char call[] = "qx0abc";
  // A learned name fills the field while it is empty. After the user enters Hans by ALTER, the
  // learned Otto is dropped.
  learn_name(call, "Fritz");
  EXPECT_STREQ(fake_users()["QX0ABC"].name, "Fritz");
  char t[] = "N Hans";
  mbalter(nullptr, t, "QX0ABC");
  learn_name(call, "Otto");
  EXPECT_STREQ(fake_users()["QX0ABC"].name, "Hans");
  EXPECT_STREQ(nametext(call, true), "(Hans) ");
  // The last argument decides what a learned home may do: with 1 it is stored only where none is
  // known, so QX0LRN stays when QX0OTH comes, and with 2 it replaces the stored one. The home
  // replaced here was itself learned, not entered by the user.
  char box[40] = "QX0LRN";
  EXPECT_EQ(get_mybbs(call, box, 1), 0);
  EXPECT_STREQ(fake_users()["QX0ABC"].mybbs, "QX0LRN");
  char box2[40] = "QX0OTH";
  get_mybbs(call, box2, 1);
  EXPECT_STREQ(fake_users()["QX0ABC"].mybbs, "QX0LRN");
  // The same buffer is used again, so this relies on the call before having left QX0OTH in it.
  get_mybbs(call, box2, 2);
  EXPECT_STREQ(fake_users()["QX0ABC"].mybbs, "QX0OTH");
}

}  // namespace
}  // namespace velmora
