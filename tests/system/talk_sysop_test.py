#!/usr/bin/env python3
"""Users over TCP talking to each other (TALK with a text, convers, WALL, the notice of a new
personal mail), admitted by the sysop with SETUSER at the console; a table of sysop commands
with their answers; PWGEN and SETPW keep passwords out of the logs."""
import os
import shutil
import tempfile
import time
import unittest

from station_support import MS, Station, Terminal, demo_home

PROMPT = "-->"


class TalkAndSysopTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmora-talk-")
        self.home, self.port = demo_home(self.tmp)
        self.st = Station(self.home, "--demo", "/N")
        self.assertTrue(self.st.wait_for("N0BBS login: "), self.st.text())
        self.st.type(".\n")
        self.assertTrue(self.st.wait_for(PROMPT), self.st.text())

    def tearDown(self):
        self.st.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def console(self, line):
        """One sysop command at the console; what it answered."""
        before = len(self.st.text())
        n = self.st.text().count(PROMPT)
        self.st.type(line + "\n")
        self.assertTrue(self.st.wait_for(PROMPT, n + 1), self.st.text())
        return self.st.text()[before:]

    def user(self, call, password):
        t = Terminal(self.port)
        self.assertTrue(t.login(call, password))
        self.assertTrue(t.wait_for(PROMPT), t.got)
        return t

    def admit(self, call, password):
        self.console("SETUSER %s PW %s" % (call, password))
        self.console("SETUSER %s MYBBS N0BBS" % call)

    def test_two_users_talk_and_a_third_converses(self):
        self.admit("N1ABC", "secret1")
        self.admit("N2XYZ", "secret2")
        a = self.user("N1ABC", "secret1")
        b = self.user("N2XYZ", "secret2")
        got = a.command("TALK N2XYZ hello there")
        self.assertNotIn("not logged on", got)
        self.assertTrue(b.wait_for("*N1ABC*: hello there"), b.got)
        long_text = "x" * 70  # the prompt takes lines of at most 80 characters
        a.command("T N2XYZ " + long_text)
        self.assertTrue(b.wait_for("*N1ABC*:\r\n" + long_text), b.got)
        self.assertIn("*** N9NONE: user not logged on.", a.command("TALK N9NONE hi"))
        # Convers: every line goes to the partner until /Q.
        b.got = b""
        b.send("CONVERS N1ABC\r\n")
        self.assertTrue(b.wait_for("with N1ABC"), b.got)
        b.send("line from b\r\n")
        self.assertTrue(a.wait_for("*N2XYZ*: line from b"), a.got)
        a.command("T N2XYZ answer from a")
        self.assertTrue(b.wait_for("*N1ABC*: answer from a"), b.got)
        b.got = b""
        b.send("/Q\r\n")
        self.assertTrue(b.wait_for("ended"), b.got)
        self.assertTrue(b.wait_for(PROMPT), b.got)
        # A convers with ALL reaches every other user; /T switches the partner.
        self.admit("N3QRS", "secret3")
        c = self.user("N3QRS", "secret3")
        a.got = c.got = b""
        b.send("CONVERS ALL\r\n")
        self.assertTrue(b.wait_for("with ALL"), b.got)
        b.send("to everybody\r\n")
        self.assertTrue(a.wait_for("*N2XYZ*: to everybody"), a.got)
        self.assertTrue(c.wait_for("*N2XYZ*: to everybody"), c.got)
        b.send("/T N3QRS\r\n")
        self.assertTrue(b.wait_for("with N3QRS"), b.got)
        a.got = b""
        b.send("only for c\r\n")
        self.assertTrue(c.wait_for("*N2XYZ*: only for c"), c.got)
        b.send("/H\r\n")
        self.assertTrue(b.wait_for("/Quit /Bye /User /Who /Talk /Msg /Chat /Send !<cmd>"), b.got)
        b.send("/Q\r\n")
        self.assertTrue(b.wait_for(PROMPT), b.got)
        self.assertNotIn(b"only for c", a.got)
        c.close()
        # WALL reaches every other user, and the sysop's mail raises a notice at the prompt.
        a.got = b.got = b""
        self.console("WALL maintenance at noon")
        self.assertTrue(a.wait_for("*N0CALL*: maintenance at noon"), a.got)
        self.assertTrue(b.wait_for("*N0CALL*: maintenance at noon"), b.got)
        b.got = b""
        a.command("SP N2XYZ\ntest title\nsome text\n/EX")
        self.assertTrue(b.wait_for("*SYSTEM*: "), b.got)
        self.assertTrue(b.wait_for("test title"), b.got)
        a.close()
        b.close()

    def test_sysop_command_table(self):
        os.makedirs(os.path.join(self.home, "temp"), exist_ok=True)
        cases = [
            ("MKBOARD /TALKT", "Board created."),
            ("MKBOARD /TALKT", "Boardname exists."),
            ("MKBOARD", "Syntax: MKBOARD <mainboard> <subboard>"),
            ("LIFETIME TALKT 0", "Lifetime TALKT: 1 (min=1) days."),
            ("LIFETIME NOSUCH 5", "Board NOSUCH not found."),
            ("RMBOARD / TALKT", "Board removed."),
            ("KILL", "Syntax: KILL <task-id>"),
            ("KILL 79", "kill: own task ID or task not found."),
            ("SETUSER", "Syntax: SETUSER <call> <option> <value>"),
            ("SETPW N1ABC 1", MS[118] % "N1ABC"),
            ("APPEND \"first line\" note.txt", ""),
            ("CAT note.txt", "first line"),
            ("CAT ../etc/passwd", "is not inside the home directory"),
            ("OCP note.txt copy.txt", "cp ok."),
            ("OMV copy.txt moved.txt", "mv ok."),
            ("ORM moved.txt", "rm ok."),
            ("ORM moved.txt", "rm error."),
            ("OMD sub/dir", "md ok."),
            ("GREP first note.txt", "first line"),
            ("EXPORT out.txt WHOAMI", ""),
            ("TAIL out.txt", "You are (N0CALL)."),
            ("IMPORT", "Syntax: IMPORT <filename>"),
            ("IMPORT nothing", "import: file not found."),
            ("TGREP", "Syntax: TGREP [pattern] <fwd-bbs>"),
            ("MONITOR", "Syntax: MONITOR [-iords] <task-id>"),
            ("PWGEN", ""),
            ("SETUSER N1ABC NAME Anna", ""),
            ("SETPW N1ABC 81", "Password length 20."),
            ("SETPW N1ABC 82", "userpw.vel has only 81 lines!"),
            ("OSHELL /bin/echo shell words", "shell words"),
            ("SCMDLIST", "(52) SCMDLIST"),
            ("DISABLE", "Box disabled"),
            ("ENABLE", "Box enabled"),
            ("RUNUTILS", "No runutils active."),
            ("WTEXT w.txt\nline a\nline b\n/EX", MS[179] % "w.txt"),
            ("RBIN note.txt", "#BIN#12#|"),
            ("RPRG note.txt", "BIN-TX OK ("),
            ("RBIN nothing.bin", MS[170] % "nothing.bin"),
            ("BEGIN w.txt", "line a\nline b"),
            ("APPEND WHOAMI cmds.imp", ""),
            ("IMPORT cmds", "You are (N0CALL)."),
            ("BATCH nosuch", ""),
            ("NOTE a note for the log", ""),
            ("BEACON hello", "0 beacon frames sent."),
            ("BEACON", "Beacon processing started."),
            ("POSTFWD", "POSTFWD invoked."),
            ("REORG I", "REORG invoked."),
            ("UWIN", "No screen to open a window on."),
            ("SLR", ""),
            ("CLOG SETUSER", "SETUSER N1ABC NAME Anna"),
        ]
        for line, answer in cases:
            with self.subTest(line=line):
                got = self.console(line)
                self.assertIn(answer, got)
                self.assertNotIn(MS[81] % line, got)
        with open(os.path.join(self.home, "userpw.vel")) as f:
            lines = f.read().split("\n")
        self.assertEqual(len([l for l in lines if l]), 81)
        self.assertTrue(all(len(l) == 20 and l.isalnum() for l in lines if l))
        self.assertEqual(os.stat(os.path.join(self.home, "userpw.vel")).st_mode & 0o077, 0)
        # The SETUSER password and the generated ones never reach a log in clear.
        self.console("SETUSER N3PWD PW topsecret9")
        logs = ""
        for root, _, files in os.walk(os.path.join(self.home, "trace")):
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    logs += f.read().decode("latin-1")
        self.assertNotIn("topsecret9", logs + self.st.text())
        self.assertNotIn(lines[80], logs)
        # The sysop's own record is unchanged by SETUSER of another user.
        self.assertIn("You are (N0CALL)", self.console("WHOAMI"))

    def test_batch_job_runs_and_its_import_follows(self):
        bat = os.path.join(self.home, "nightly.bat")
        with open(bat, "w") as f:
            f.write("#!/bin/sh\necho batch ran\necho oops >&2\nprintf 'NOTE from batch\\n' > nightly.imp\n")
        os.chmod(bat, 0o700)
        self.console("BATCH nightly.cmd")
        with open(os.path.join(self.home, "nightly.out")) as f:
            self.assertEqual(f.read(), "batch ran\n")
        with open(os.path.join(self.home, "nightly.err")) as f:
            self.assertEqual(f.read(), "oops\n")
        # The import job runs the file's NOTE: the note reaches the system log.
        log = os.path.join(self.home, "trace", "syslog.vel")
        end = time.time() + 10
        text = ""
        while time.time() < end and "from batch" not in text:
            time.sleep(0.1)
            if os.path.exists(log):
                with open(log, "rb") as f:
                    text = f.read().decode("latin-1")
        self.assertIn("from batch", text)

    def test_external_program_runs_with_arguments_as_words(self):
        with open(os.path.join(self.home, "runutil.vel"), "w") as f:
            f.write("; programs\nEC*HOTEST /bin/echo -Q Echo\n")
        self.assertIn("1 runutils.", self.console("NEW -Q"))
        self.assertIn("EC(HOTEST)", self.console("RUNUTILS -L"))
        got = self.console("ECHO safe;rm -rf x|tee y")
        self.assertIn("safe;rm -rf x", got)
        self.assertNotIn("tee", got)

    def test_requests_stored_here_are_answered_as_mails(self):
        """A PING and TELL requests that arrive here (filed in the boards PING and T) are
        answered with personal mails to the requester; a TELL runs only read-only public
        commands, and the lines of its output stay text of the answer."""
        self.console("MKBOARD /PING")
        self.console("MKBOARD /T")
        self.console("MKBOARD /TALKT")
        self.console("SB TALKT\nbulletin one\nfirst line\nSHUTDOWN\n/EX")
        self.console("SB PING\n@ N0BBS\nping text\n/EX")
        for command in ("READ TALKT 1", "READ N0CALL 1", "SHUTDOWN", "DIR BOARDS"):
            self.console("SB T\n%s @ N0BBS\nx\n/EX" % command)
        self.assertTrue(self.st.wait_for("*SYSTEM*: ", 5, timeout=15), self.st.text())
        got = self.console("DIR N0CALL")
        self.assertIn("Re: * Ping server *", got)
        got = self.console("R N0CALL 1")
        self.assertIn("PING for Velmora", got)
        self.assertIn("PING> ping text", got)
        self.assertIn("End of ping - I'm alive.", got)
        got = self.console("R N0CALL 2")
        self.assertIn("TELL-Response de N0BBS: READ TALKT 1", got)
        self.assertIn("first line", got)
        self.assertIn("SHUTDOWN", got)  # a line of the bulletin, never a command
        self.assertIn(MS[81] % "READ N0CALL 1", self.console("R N0CALL 3"))
        self.assertIn(MS[81] % "SHUTDOWN", self.console("R N0CALL 4"))
        self.assertIn("TALKT", self.console("R N0CALL 5"))
        self.assertIn("Box enabled", self.console("ENABLE"))  # the station still runs

    def test_external_program_gets_its_run_data_and_output_files(self):
        script = os.path.join(self.home, "showdat.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\n"
                    "echo \"args: $*\"\n"
                    "head -n 1 \"$VELMORA_RUNDAT\"\n"
                    # The run data is a station text file: its lines end with CR LF.
                    "txt=$(sed -n 's/^txt_output //p' \"$VELMORA_RUNDAT\" | tr -d '\\r')\n"
                    "cmd=$(sed -n 's/^user_imp   //p' \"$VELMORA_RUNDAT\" | tr -d '\\r')\n"
                    "echo 'from the text file' > \"$txt\"\n"
                    "printf 'WHOAMI\\n' > \"$cmd\"\n")
        os.chmod(script, 0o700)
        with open(os.path.join(self.home, "runutil.vel"), "w") as f:
            f.write("SHOWDAT ./showdat.sh Shows the run data\n")
        self.console("NEW -Q")
        got = self.console("SHOWDAT one two")
        self.assertIn("args: one two", got)
        self.assertIn("N0CALL N0BBS", got)
        self.assertIn("from the text file", got)
        self.assertTrue(self.st.wait_for("You are (N0CALL).", timeout=10), self.st.text())
        # Every file of the run is gone afterwards.
        self.assertEqual(os.listdir(os.path.join(self.home, "temp")), [])

    def test_other_sessions_go_on_while_a_program_runs(self):
        with open(os.path.join(self.home, "runutil.vel"), "w") as f:
            f.write("SLOW /bin/sleep -Q Waits\n")
        self.console("NEW -Q")
        self.admit("N1ABC", "secret1")
        a = self.user("N1ABC", "secret1")
        a.got = b""
        start = time.time()
        a.send("SLOW 3\r\n")
        # The sysop's console answers at once while the program runs for the user.
        self.assertIn("You are (N0CALL)", self.console("WHOAMI"))
        self.assertLess(time.time() - start, 2.5)
        self.assertTrue(a.wait_for(PROMPT, timeout=10), a.got)
        self.assertGreater(time.time() - start, 2.9)
        a.close()

    def test_shutdown_restart_starts_the_station_again(self):
        self.st.type("SHUTDOWN -R\n")
        self.assertTrue(self.st.wait_for("N0BBS login: ", 2, timeout=30), self.st.text())


if __name__ == "__main__":
    unittest.main()
