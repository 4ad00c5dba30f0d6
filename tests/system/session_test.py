#!/usr/bin/env python3
"""A sysop at the headless console: login with ".", the interpreter's own commands with their
exact answers, paging, QUIT, the logbook line, and a user record that survives a restart."""
import os
import shutil
import tempfile
import unittest

from station_support import MS, Station

SRC = os.environ.get("VELMORA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))

INIT = ("boxaddress QX0BOX.#LOCAL.USA.NOAM\r\n"
        "sysopcall QX0SYS\r\n"
        "disable 0\r\n"
        "mycall QX0BOX\r\n")




class ConsoleSessionTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmora-session-")
        self.home = os.path.join(self.tmp, "home")
        os.mkdir(self.home)
        with open(os.path.join(self.home, "init.vel"), "w", newline="") as f:
            f.write(INIT)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def session(self, commands):
        st = Station(self.home)
        self.assertTrue(st.wait_for("QX0BOX login: "), st.out)
        st.type(".\n" + "".join(c + "\n" for c in commands))
        self.assertTrue(st.wait_for("QX0BOX login: ", 2), st.out)
        rc, out, err = st.stop()
        self.assertEqual(rc, 0, err)
        return out, err

    def logbook(self):
        logdir = os.path.join(self.home, "log")
        names = sorted(os.listdir(logdir))
        self.assertEqual(len(names), 1, names)
        self.assertRegex(names[0], r"^log\d{5}\.vel$")
        with open(os.path.join(logdir, names[0]), "rb") as f:
            return f.read().decode("latin-1")

    def test_sysop_session_answers_and_its_logbook_line(self):
        out, err = self.session([
            "WHOAMI", "TIME", "VERSION", "INFO", "PS", "USERS", "STATUS X", "CHECKCOUNT",
            "SLEEP x", "BIN", "XYZZY", "CT", "ALTER LINES 10", "CMDLIST", " ", "C", "QUIT"])
        self.assertIn("\n\nVelmora-Mailbox V1.06b53 (DOS)\n", out)
        self.assertIn("\nVelmora V1.06b53 (DOS)", out)
        self.assertIn(MS[71], out)  # first login
        self.assertIn("You are (QX0SYS).\n", out)
        self.assertRegex(out, r"\n\w{3}, \d{4}-\w{3}-\d\d \d\d:\d\d:\d\d[a-z]\n")
        self.assertRegex(out, r"Date: \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d[a-z]\n")
        self.assertIn(" with support for:\nrunutils userLT users4convert \n", out)
        self.assertRegex(out, r"Uptime: 00:0\d\n")
        self.assertIn("Info for BBS QX0BOX.#LOCAL.USA.NOAM [", out)
        self.assertIn("Sysop:       QX0SYS ", out)
        self.assertIn("Logincall:   QX0BOX\n", out)
        self.assertIn("Task  CPUt Create Input Name      Command\n" + "-" * 79 + "\n", out)
        self.assertRegex(out, r"\ns +\d+ +[\d.]+s +\d+s +\d+s Sysop    \*PS\n")
        self.assertIn("You      QX0SYS  via Console\n", out)
        self.assertIn("Syntax: STATUS FORWARD\n        STATUS CPU\n", out)
        self.assertIn(MS[64].replace("%ld", "0"), out)
        self.assertIn("Syntax: SLEEP <seconds>\n", out)
        self.assertIn(MS[81].replace("%s", "XYZZY"), out)
        self.assertNotIn(MS[81].replace("%s", "BIN"), out)
        self.assertRegex(out, r"Last D N \(CHECK\) is set to:       \d\d\.\d\d\.\d{4} ")
        # Paging: ten lines, the prompt, a blank goes on, C shows the rest without prompts.
        self.assertIn("( 9) TALK+?>", out)
        self.assertIn("(19) KOPF+?>", out)
        self.assertIn("(97) WLOG\n", out)
        self.assertEqual(out.count("+?>"), 2, out)
        # The password-free trace keeps every command, the logbook gets the session.
        self.assertIn("QX0SYS: CMDLIST", err)
        book = self.logbook()
        self.assertTrue(book.startswith(
            "Call   Date     Start End    TxBytes RxBytes CPU s F TXF RXF  via\r\n"), book)
        line = book.split("\r\n")[1]
        self.assertRegex(line, r"^QX0SYS \d\d\.\d\d\.\d\d \d\d:\d\d-\d\d:\d\d[a-z] +\d+ +\d+ +"
                               r"[\d.]+ S   0   0  via Console$")

    def test_user_record_survives_a_restart_and_log_shows_the_logbook(self):
        self.session(["ALTER LINES 0", "QUIT"])
        line = self.logbook().split("\r\n")[1]
        out, _ = self.session(["LOG", "QUIT"])
        self.assertNotIn(MS[71], out)
        self.assertIn(MS[70].split("%s")[0], out)
        self.assertIn(MS[62] + "(max 20) ", out)
        self.assertIn(line + "\n", out.replace("\r", ""))
        self.assertIn(MS[65], out)
        users = os.path.getsize(os.path.join(self.home, "users4.vel"))
        self.assertEqual(users, 2 * 640)
        self.assertEqual(os.stat(os.path.join(self.home, "users4.vel")).st_mode & 0o077, 0)
        self.assertEqual(len(self.logbook().split("\r\n")), 4)  # header, two sessions, end


if __name__ == "__main__":
    unittest.main()
