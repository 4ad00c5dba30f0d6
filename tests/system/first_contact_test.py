#!/usr/bin/env python3
"""What a new sysop and a new user meet, followed as the README tells it: the demo station's
box and sysop, a second user who gets a password at the console and logs in over telnet, a
personal mail each way, the telnet details (no echo of the password, the farewell, the notice
at the stop), the refusals a stranger gets, a new home without the demo, and the local time of
a new init.vel."""
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import station_support
from station_support import MS, Station, Terminal, demo_home, demo_password

IAC, DONT, DO, WONT, WILL = 255, 254, 253, 252, 251
ECHO = 1
SYSOP_PROMPT = "(? = help) (N0CALL)-->"
USER_PROMPT = "(? = help) (N1ABC)-->"


def stored(lines, to):
    """The store's answer for a mail of `lines` lines to `to`, as the user reads it."""
    return MS[7].replace("%d", str(lines)).replace("%s", to)


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("latin-1")


class FirstContactTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmora-first-")
        self.stations = []
        self.terminals = []

    def tearDown(self):
        for t in self.terminals:
            t.close()
        for s in self.stations:
            if s.p.poll() is None:
                s.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def demo(self):
        self.home, self.port = demo_home(self.tmp)
        st = Station(self.home, "--demo")
        self.stations.append(st)
        self.assertTrue(st.wait_for("N0BBS login: "), st.text())
        return st

    def terminal(self):
        t = Terminal(self.port)
        self.terminals.append(t)
        return t

    def console_command(self, st, line, marker):
        count = st.text().count(marker)
        st.type(line + "\n")
        self.assertTrue(st.wait_for(marker, count + 1), st.text())

    def login(self, call, password, prompt):
        """A telnet login; returns the terminal and what came up to the first prompt."""
        t = self.terminal()
        self.assertTrue(t.wait_for("Call:"), t.got)
        t.send(call + "\r\n")
        self.assertTrue(t.wait_for("Password:"), t.got)
        asked = t.got
        t.got = b""
        # A terminal answers the offer to echo, then the password follows.
        t.send(bytes([IAC, DO, ECHO]) + password.encode() + b"\r\n")
        self.assertTrue(t.wait_for(prompt), t.got)
        time.sleep(0.5)  # a second prompt would come now
        t.pump()
        greeting = t.got
        # The terminal was asked not to show the password and takes the echo back after it.
        self.assertTrue(asked.endswith(bytes([IAC, WILL, ECHO]) + b"Password:"), asked)
        self.assertTrue(greeting.startswith(bytes([IAC, WONT, ECHO]) + b"\r\n"), greeting)
        self.assertNotIn(password.encode(), greeting)
        return t, greeting.decode("latin-1")

    def test_demo_sysop_and_a_second_user_exchange_mails(self):
        st = self.demo()
        out = st.text()
        self.assertIn("Station N0BBS.#LOCAL.USA.NOAM, sysop N0CALL, home ", out)
        # The sysop gives the new user a password and a home mailbox at the console.
        st.type("N1ABC\n")
        self.assertTrue(st.wait_for(USER_PROMPT), st.text())
        self.console_command(st, "A PW secret1", USER_PROMPT)
        self.console_command(st, "MYBBS N0BBS", USER_PROMPT)
        self.console_command(st, "QUIT", "N0BBS login: ")

        # The user logs in over telnet and writes to the sysop.
        user, greeting = self.login("N1ABC", "secret1", USER_PROMPT)
        self.assertEqual(greeting.count(USER_PROMPT), 1, greeting)
        got = user.command("SP N0CALL\nHello sysop\nfirst mail\n/EX", USER_PROMPT)
        self.assertIsNotNone(got)
        # The routing gives the mail the addressee's home mailbox, which is this one.
        self.assertIn(stored(1, "N0CALL") + " @ N0BBS (1) " + MS[8].replace("\n", "\r\n"), got)
        self.assertNotIn("1 lines", got)
        user.got = b""
        user.send("QUIT\r\n")
        self.assertTrue(user.wait_closed(), user.got)
        self.assertIn(b"Thank you for your visit, N1ABC. 73 de N0BBS.\r\n", user.got)

        # The password file has a plain line end: its text, as a script or a paste takes it,
        # brings no extra Return that would stop the listing of the greeting.
        with open(os.path.join(self.home, "demopw.vel"), "rb") as f:
            raw = f.read()
        self.assertTrue(raw.endswith(b"\n") and b"\r" not in raw, raw)
        # The sysop finds the mail at the login, once, under the box as home mailbox.
        sysop, greeting = self.login("N0CALL", demo_password(self.home), SYSOP_PROMPT)
        self.assertEqual(greeting.count(SYSOP_PROMPT), 1, greeting)
        self.assertIn("N0CALL @ N0BBS.#LOCAL.USA.NOAM:", greeting)
        self.assertRegex(greeting, r"\n +1\) N1ABC .* Hello sysop\r\n")
        self.assertNotIn("@ ???", greeting)
        got = sysop.command("R 1", SYSOP_PROMPT)
        self.assertIn("first mail", got)
        got = sysop.command("REPLY\nthe answer\n/EX", SYSOP_PROMPT)
        self.assertIn(stored(1, "N1ABC") + " @ N0BBS (1) ", got)

        # The user reads the answer; a stop tells the connected user why the link goes.
        user, greeting = self.login("N1ABC", "secret1", USER_PROMPT)
        self.assertIn("Re: Hello sysop", greeting)
        self.assertIn("the answer", user.command("R 1", USER_PROMPT))
        user.got = b""
        rc, _, _ = st.stop()
        self.assertEqual(rc, 0)
        self.assertTrue(user.wait_closed(), user.got)
        self.assertIn(b"\r\nMailbox shutdown.\r\n", user.got)

    def test_a_mail_to_a_call_without_home_says_what_to_do(self):
        st = self.demo()
        st.type(".\n")
        self.assertTrue(st.wait_for(SYSOP_PROMPT), st.text())
        self.console_command(st, "SP N9XYZ", SYSOP_PROMPT)
        out = st.text()
        self.assertIn("No, user unknown\n", out)
        self.assertIn("No home mailbox is known for N9XYZ. Address the mail to the mailbox that\n"
                      "keeps N9XYZ's mails with @, e.g. SP N9XYZ @ N0BBS (this mailbox).\n", out)
        st.type("SP N9XYZ @ N0BBS\nwelcome\nhello\n/EX\n")
        self.assertTrue(st.wait_for(MS[8]), st.text())
        # The sysop's own home mailbox is the box: its own MYBBS is taken, not refused.
        self.console_command(st, "MYBBS N0BBS", SYSOP_PROMPT)
        self.assertNotIn("not accepted", st.text())

    def test_strangers_over_telnet(self):
        st = self.demo()
        t = self.terminal()
        self.assertTrue(t.wait_for("Call:"))
        t.send("x\r\n")
        self.assertTrue(t.wait_for("Invalid call sign.\r\nCall:"), t.got)
        t.send("N2ABC\r\n")
        self.assertTrue(t.wait_for("Password:"), t.got)
        t.send("guess-42\r\n")
        self.assertTrue(t.wait_closed(), t.got)
        text = t.got.decode("latin-1")
        self.assertIn("Sorry, N2ABC has no password for logins over the Internet.\r\n"
                      "Ask the sysop N0CALL to set one for you;", text)
        self.assertIn("ALTER PW", text)
        st.stop()
        log = read(os.path.join(self.home, "trace", "syslog.vel"))
        self.assertIn("tcp: N2ABC from 127.0.0.1 refused: no login password", log)
        self.assertIn("N2ABC", read(os.path.join(self.home, "trace", "pwlog.vel")))
        for name in ("syslog.vel", "pwlog.vel"):
            self.assertNotIn("guess-42", read(os.path.join(self.home, "trace", name)))

    def test_new_home_without_the_demo_says_what_to_set(self):
        home = os.path.join(self.tmp, "plain")
        os.mkdir(home)
        st = Station(home)
        self.stations.append(st)
        self.assertTrue(st.wait_for(" login: "), st.text())
        out = st.text()
        self.assertIn("This station is not set up yet: box MYCALL.#BAY.DEU.EU, sysop ZZ9ZZZ.\n",
                      out)
        self.assertIn("Set in %s/init.vel:\n" % os.path.realpath(home), out)
        for key in ("boxaddress", "sysopcall", "disable 0", "--demo"):
            self.assertIn(key, out)
        st.type(".\n")
        self.assertTrue(st.wait_for("(? = help) (ZZ9ZZZ)-->"), st.text())

    def test_new_init_takes_the_local_time_of_the_host(self):
        home = os.path.join(self.tmp, "zone")
        os.mkdir(home)
        with open(os.path.join(home, "link.vel"), "w") as f:
            f.write("# console only\n")
        for tz, demo in (("EST5EDT,M3.2.0,M11.1.0", True), ("UTC0", False)):
            env = dict(os.environ, TZ=tz)
            st = Station(home, *(["--demo"] if demo else []), env=env)
            self.stations.append(st)
            self.assertTrue(st.wait_for(" login: "), st.text())
            st.stop()
            ini = read(os.path.join(home, "init.vel"))
            # The first start wrote the host's zone; the second keeps the file's.
            self.assertIn("\r\nstimeoffset -5\r\n", ini)
            self.assertIn("\r\nsummertime 1\r\n", ini)
        # The program reads back the file it saved without a complaint.
        log = read(os.path.join(home, "trace", "syslog.vel"))
        self.assertNotIn("tcpiptrace", log)
        self.assertIn("\r\ntcpiptrace 0\r\n", ini)


if __name__ == "__main__":
    unittest.main()
