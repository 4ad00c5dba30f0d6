#!/usr/bin/env python3
"""The listing commands as a user meets them over telnet on a demo station with a board tree:
CD and the completion of board names, DIR BOARDS in both forms, the option letters of BIDLIST
and MEM, STATUS LIMITS, and the answers of commands that have nothing to show."""
import re
import shutil
import tempfile
import unittest

from station_support import MS, Station, Terminal, demo_home, demo_password, store_bulletin

PROMPT = "(N0CALL)-->"
BOARDS = "all 30 1\ninfo 60 1\ntech 30 1\n linux 30 1\n radio 30 1\ntest 5 1\n"


class ListingCommandsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="velmora-listing-")
        cls.home, cls.port = demo_home(cls.tmp, BOARDS)
        cls.st = Station(cls.home, "--demo")
        if not cls.st.wait_for("N0BBS login: "):
            raise RuntimeError(cls.st.text())
        cls.t = Terminal(cls.port)
        if not cls.t.login("N0CALL", demo_password(cls.home)) or not cls.t.wait_for(PROMPT):
            raise RuntimeError(cls.t.got)
        for board, title in (("TECH", "tech one"), ("LIN", "linux one"), ("ALL", "all one")):
            if store_bulletin(cls.t, board, title, "text of " + title) is None:
                raise RuntimeError("SB %s: %s" % (board, cls.t.got))

    @classmethod
    def tearDownClass(cls):
        cls.t.close()
        cls.st.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def cmd(self, line):
        got = self.t.command(line, ")-->")
        self.assertIsNotNone(got, line)
        return got.replace("\r\n", "\n").replace("\r", "\n")

    def test_board_names_complete_and_cd_changes_the_board(self):
        rows = [
            ("CD TEC", "(TECH)-->", ""),
            ("DIR", "(TECH)-->", "tech one"),
            ("CD LIN", "(TECH/LINUX)-->", ""),
            ("READ", "(TECH/LINUX)-->", "text of linux one"),
            ("DIR TE", "(TECH/LINUX)-->", MS[169]),  # TECH and TEST
            ("LIST AL", "(ALL)-->", "all one"),
            ("CD NOSUCH", "(ALL)-->", MS[87].replace("%s", "NOSUCH")),
            ("CD", "(N0CALL)-->", ""),
        ]
        for line, prompt, shown in rows:
            with self.subTest(line=line):
                got = self.cmd(line)
                self.assertIn(prompt, got)
                self.assertIn(shown, got)
                self.assertNotIn("Unknown or not allowed", got)

    def test_dir_boards_lists_the_tree_and_with_a_pattern_every_board(self):
        tree = self.cmd("DIR BOARDS")
        self.assertIn("\nTECH     / LINUX RADIO\n", tree)
        full = self.cmd("DIR BOARDS *")
        self.assertIn(MS[38], full)
        self.assertRegex(full, r"\nTECH                 1- 30     1 +\d+s\n")
        self.assertRegex(full, r"\nTECH/LINUX           1- 30     1 +\d+s\n")
        self.assertIn("\nINFO                 1- 60\n", full)
        some = self.cmd("DIR BOARDS LIN")
        self.assertIn("TECH/LINUX", some)
        self.assertNotIn("RADIO", some)

    def test_option_letters_of_bidlist_and_mem(self):
        listed = self.cmd("BIDLIST")
        self.assertEqual(len(re.findall(r"\n\d+ +\w+/\w+:\w+", listed)), 3, listed)
        counted = self.cmd("BIDLIST -C")
        self.assertNotRegex(counted, r"\n\d+ +\w+/\w+:\w+")
        self.assertIn(MS[64].replace("%ld", "3"), counted)
        sizes = [int(m) for m in re.findall(r"\n +\d+ +(\d+) [0-9A-F]{8}", self.cmd("MEM -S"))]
        self.assertGreater(len(sizes), 2)
        self.assertEqual(sizes, sorted(sizes))

    def test_status_limits_counts_the_languages(self):
        self.assertRegex(self.cmd("STATUS LIMITS"), r"\nlanguages +[1-9]\d* +40\n")

    def test_commands_with_nothing_to_show_say_so(self):
        rows = [
            ("READ", "N0CALL @ N0BBS.#LOCAL.USA.NOAM: no mails."),
            ("CRONTAB", MS[170].replace("%s", "crontab.vel")),
            ("PRIV abcd", "No PRIV password list on this station (pwlist.vel)."),
            ("SYSOP", "No sysop password is set on this station (passwd.vel)."),
        ]
        self.cmd("CD")
        for line, shown in rows:
            with self.subTest(line=line):
                self.assertIn(shown, self.cmd(line))


if __name__ == "__main__":
    unittest.main()
