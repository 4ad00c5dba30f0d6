#!/usr/bin/env python3
"""The station is killed (SIGKILL) in the middle of a purge, of the BID reorganisation and of
REORG X: at each step of their commits (the crash seam VELMORA_TEST_CRASH) and at steps drawn
at random. After every restart each mail that should stay is there with its text, the board
index and the mail files agree, and the BID database holds every stored BID."""
import os
import random
import shutil
import signal
import tempfile
import time
import unittest

import station_support
from station_support import Terminal, demo_home, demo_password, index_records, store_bulletin

MAILS = 30


def mail_text(path):
    with open(path, "rb") as f:
        return f.read().decode("latin-1")


class PurgeCrashTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmora-purgecrash-")
        self.home, self.port = demo_home(self.tmp, "test 30 3\n")
        self.station = None
        self.titles = {}  # title -> text of every mail stored
        self.erased = set()  # titles erased (the purge may remove them)

    def tearDown(self):
        if self.station and self.station.p.poll() is None:
            self.station.p.kill()
            self.station.p.communicate(timeout=30)
        if not os.environ.get("VELMORA_KEEP_TEST_HOME"):
            shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, crash=None):
        env = dict(os.environ)
        env.pop("VELMORA_TEST_CRASH", None)
        if crash:
            env["VELMORA_TEST_CRASH"] = crash
        self.station = station_support.Station(self.home, "--demo", env=env)
        self.assertTrue(self.station.wait_for(" login: "), self.station.out)
        pw = os.path.join(self.home, "demopw.vel")
        end = time.time() + 20
        while not os.path.exists(pw) and time.time() < end:
            time.sleep(0.05)
        # The sysop's commands are typed at the console, where the sysop sits.
        self.station.type(".\n")
        self.assertTrue(self.station.wait_for("-->"), self.station.out)
        term = Terminal(self.port)
        self.assertTrue(term.login("N0CALL", demo_password(self.home)), term.got)
        self.assertTrue(term.wait_for("-->"), term.got)
        return term

    def stop(self, term):
        term.send("QUIT\r\n")
        term.wait_closed()
        term.close()
        self.station.type("QUIT\n")
        rc, _, err = self.station.stop()
        self.assertEqual(rc, 0, err)

    def killed_by(self, term, command, crash):
        """Types `command` at the console; the station must die by the crash seam."""
        self.station.type(command + "\n")
        try:
            self.station.p.wait(timeout=60)
        except Exception:
            self.fail("no kill at %s" % crash)
        self.assertEqual(self.station.p.returncode, -signal.SIGKILL, crash)
        term.close()

    def wait_trace(self, text, timeout=60.0):
        """True once the station's trace file holds `text` after the last start."""
        path = os.path.join(self.home, "trace", "syslog.vel")
        end = time.time() + timeout
        while time.time() < end:
            with open(path, "rb") as f:
                log = f.read().decode("latin-1")
            if text in log[log.rfind("Start"):]:
                return True
            time.sleep(0.1)
        return False

    def board(self):
        return os.path.join(self.home, "info", "test")

    def check_store(self):
        """Index and files agree; every mail not erased is there with its text."""
        d = self.board()
        files = {n.upper() for n in os.listdir(d) if len(n) == 7}
        records = index_records(os.path.join(d, "list.vel"))
        names = [r[:7] for r in records]
        self.assertEqual(len(names), len(set(names)), "a record twice")
        self.assertEqual(set(names), files, "index and mail files differ")
        self.assertFalse(os.path.exists(os.path.join(d, "list.$$$")))
        self.assertFalse(os.path.exists(os.path.join(self.home, "purge.$$$")))
        held = {}
        for r in records:
            title = r[78:126].rstrip()
            held[title] = mail_text(os.path.join(d, r[:7].lower()))
        for title, text in self.titles.items():
            if title in self.erased:
                continue
            self.assertIn(title, held, "mail lost: " + title)
            self.assertIn(text, held[title], title)
        return held

    def check_bids(self):
        for f in ("bids2.$$$", "bidh2.$$$", "bidok.$$$", "bids2.reo", "bidh2.reo", "users.$$$",
                  "userhash.$$$", "userok.$$$"):
            self.assertFalse(os.path.exists(os.path.join(self.home, f)), f)
        with open(os.path.join(self.home, "bids2.vel"), "rb") as f:
            data = f.read()
        have = set()
        for i in range(34, len(data) - len(data) % 34, 34):
            have.add(data[i:i + 13].split(b"\0")[0].decode("latin-1"))
        for r in index_records(os.path.join(self.board(), "list.vel")):
            self.assertIn(r[38:50].rstrip(), have, "BID lost")

    def store(self, term, count, tag):
        for k in range(count):
            title = "%s mail %d" % (tag, k)
            text = "the text of %s, line of its own" % title
            self.assertIsNotNone(store_bulletin(term, "TEST", title, text, timeout=30), term.got)
            self.titles[title] = text

    def erase(self, term, numbers):
        """Erases the mails at these positions of the board (1 first) as the index has them."""
        records = index_records(os.path.join(self.board(), "list.vel"))
        for n in sorted(numbers, reverse=True):
            self.assertIsNotNone(term.command("E TEST %d" % n, timeout=30), term.got)
            self.erased.add(records[n - 1][78:126].rstrip())

    def test_kills_in_purge_and_reorganisations_lose_nothing(self):
        term = self.start()
        self.store(term, MAILS, "first")
        self.stop(term)
        self.check_store()

        # Deterministic kills: before the new index replaces the old one, right after it, and
        # in the middle of the deletions. Each round erases more mails first.
        step = 0
        for crash in ("purge:1", "purge:2", "purge:6", "purge:3"):
            term = self.start(crash)
            left = len(index_records(os.path.join(self.board(), "list.vel")))
            self.erase(term, range(1 + step % 3, min(left, 12) + 1, 2))
            step += 1
            self.killed_by(term, "PURGE A", crash)
            term = self.start()
            # A user lists the board, so the index is tested against the files.
            self.assertIsNotNone(term.command("LIST TEST 1-1", timeout=30), term.got)
            self.stop(term)
            self.check_store()

        # The BID and the user database's reorganisations at each step of their commits (the
        # login after the restart needs the user database whole), and REORG X between its
        # renames.
        for crash, command in (("dbcommit:1", "REORG I"), ("dbcommit:2", "REORG I"),
                               ("dbcommit:3", "REORG I"), ("dbcommit:4", "REORG I"),
                               ("dbcommit:2", "REORG L"), ("dbcommit:3", "REORG L"),
                               ("bidaside:1", "REORG X")):
            term = self.start(crash)
            self.killed_by(term, command, crash)
            term = self.start()
            self.stop(term)
            self.check_bids()
            self.check_store()

        # Random moments: a purge of many erased mails killed at a step drawn at random (one
        # of the two commits or any of the deletions).
        random.seed()
        for _ in range(3):
            term = self.start()
            self.store(term, 20, "round%d" % len(self.titles))
            self.stop(term)
            left = len(index_records(os.path.join(self.board(), "list.vel")))
            term = self.start()
            self.erase(term, range(1, left + 1, 3))
            self.stop(term)
            records = index_records(os.path.join(self.board(), "list.vel"))
            erased = sum(1 for r in records if r[14] != ">")
            crash = "purge:%d" % random.randint(1, erased + 2)
            term = self.start(crash)
            self.killed_by(term, "PURGE A", crash)
            term = self.start()
            self.assertIsNotNone(term.command("LIST TEST 1-1", timeout=30), term.got)
            self.stop(term)
            self.check_store()
            self.check_bids()

        # A last purge in order removes every erased mail.
        term = self.start()
        self.station.type("PURGE A\n")
        self.assertTrue(self.wait_trace("mbpurge: ready"), "the purge did not end")
        self.stop(term)
        held = self.check_store()
        for title in self.erased:
            self.assertNotIn(title, held, "erased mail kept")


if __name__ == "__main__":
    unittest.main(verbosity=2)
