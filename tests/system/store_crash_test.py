#!/usr/bin/env python3
"""Twenty TCP users store bulletins into two boards while the station is killed (SIGKILL) at
random moments and started again at once, five times. Afterwards every acknowledged mail is
there with its own text, and the board indexes, the BID database and the check list agree with
the mail files."""
import os
import random
import shutil
import struct
import tempfile
import threading
import time
import unittest

import station_support
from station_support import Terminal, demo_home, demo_password, index_records, store_bulletin

WRITERS = 20
ROUNDS = 5
BOARDS = ("TEST", "TECH")


class Station(station_support.Station):
    def __init__(self, home):
        super().__init__(home, "--demo")

    def kill(self):
        self.p.kill()
        self.p.communicate(timeout=30)


def mail_lines(path):
    with open(path, "rb") as f:
        return f.read().decode("latin-1").split("\r\n")


class Writer(threading.Thread):
    """One user storing bulletins until the station goes away."""

    def __init__(self, port, password, number, round_no, acked):
        super().__init__(daemon=True)
        self.port, self.password, self.number, self.round = port, password, number, round_no
        self.acked = acked

    def run(self):
        try:
            term = Terminal(self.port)
        except OSError:
            return
        term.sock.settimeout(0.005)  # read on at once, so that kills meet stores under way
        try:
            if not term.login("N0CALL-%d" % (self.number % 16), self.password):
                return
            if not term.wait_for("-->"):
                return
            k = 0
            while True:
                board = BOARDS[(self.number + k) % len(BOARDS)]
                title = "W%d R%d M%d" % (self.number, self.round, k)
                text = "text of %s in %s" % (title, board)
                if store_bulletin(term, board, title, text, timeout=30) is None:
                    return
                self.acked.append((board, title, text))
                k += 1
        except OSError:
            return
        finally:
            term.close()


class CrashTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmora-crash-")
        self.home, self.port = demo_home(self.tmp, "test 30 3\ntech 30 3\n")
        self.station = None

    def tearDown(self):
        if self.station and self.station.p.poll() is None:
            self.station.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self):
        self.station = Station(self.home)
        self.assertTrue(self.station.wait_for(" login: "), self.station.out)

    def board_dir(self, board):
        return os.path.join(self.home, "info", board.lower())

    def mails(self, board):
        """Mail files of a board in arrival order: name -> lines."""
        d = self.board_dir(board)
        names = sorted(n.upper() for n in os.listdir(d) if len(n) == 7)
        return {n: mail_lines(os.path.join(d, n.lower())) for n in names}

    def bids(self):
        """BID -> references of the BID database's records."""
        with open(os.path.join(self.home, "bids2.vel"), "rb") as f:
            data = f.read()
        out = {}
        for i in range(34, len(data) - len(data) % 34, 34):
            r = data[i:i + 34]
            bid = r[:13].split(b"\0")[0].decode("latin-1")
            if bid:
                out.setdefault(bid, []).append(r[13:30].split(b"\0")[0].decode("latin-1"))
        return out

    def run_round(self, round_no, acked):
        self.start()
        password = demo_password(self.home)
        writers = [Writer(self.port, password, w, round_no, acked) for w in range(WRITERS)]
        for w in writers:
            w.start()
        time.sleep(random.uniform(0.5, 2.0))
        self.station.kill()
        for w in writers:
            w.join(60)
            self.assertFalse(w.is_alive())

    def test_acknowledged_mails_survive_kills(self):
        random.seed()
        acked = []
        for round_no in range(ROUNDS):
            self.run_round(round_no, acked)
        self.assertGreater(len(acked), 0)

        # A user lists both boards after the last restart, as anyone would (one line each:
        # the index is checked against the files all the same).
        self.start()
        term = Terminal(self.port)
        self.assertTrue(term.login("N0CALL", demo_password(self.home)), term.got)
        self.assertTrue(term.wait_for("-->"), term.got)
        for board in BOARDS:
            self.assertIsNotNone(term.command("LIST %s 1-1" % board, timeout=30), term.got)
        term.send("QUIT\r\n")
        term.wait_closed()
        term.close()
        rc, _, err = self.station.stop()
        self.assertEqual(rc, 0, err)

        bids = self.bids()
        checks = index_records(os.path.join(self.home, "check.vel"))
        with open(os.path.join(self.home, "checknum.vel"), "rb") as f:
            numbers = f.read()
        self.assertEqual(len(numbers), 2 * len(checks))
        by_title = {}
        for board in BOARDS:
            mails = self.mails(board)
            records = index_records(os.path.join(self.board_dir(board), "list.vel"))
            # The index: one record per mail file (mails stored side by side are appended as
            # they end), naming the file's BID and title.
            self.assertEqual(sorted(r[:7] for r in records), list(mails), board)
            for pos, r in enumerate(records, 1):
                name = r[:7]
                lines = mails[name]
                bid = lines[0].split("$")[1].split(" ")[0]
                self.assertEqual(r[38:50].rstrip(), bid, name)
                self.assertEqual(r[78:126].rstrip(), lines[3], name)
                # The BID names this file, and only this one.
                self.assertEqual(bids.get(bid), ["%s/%s" % (board, name)], bid)
                self.assertNotIn(lines[3], by_title, "stored twice")
                by_title[lines[3]] = (board, name, pos, lines)
        for board, title, text in acked:
            self.assertIn(title, by_title, "acknowledged mail lost")
            where, name, _, lines = by_title[title]
            self.assertEqual(where, board, title)
            self.assertIn(text, lines, title)
        # The check list: every bulletin once, with its board and its number there.
        listed = {}
        for i, c in enumerate(checks):
            key = (c[15:23].rstrip(), c[:7])
            self.assertNotIn(key, listed, "check list holds a mail twice")
            listed[key] = struct.unpack_from("<H", numbers, 2 * i)[0]
        files = {(b, n): p for b, n, p, _ in by_title.values()}
        self.assertEqual(set(listed), set(files))
        for key, number in listed.items():
            self.assertEqual(number, files[key], key)


if __name__ == "__main__":
    unittest.main(verbosity=2)
