#!/usr/bin/env python3
"""A bulletin stored, the station stopped (orderly or killed) and started again, and a second
bulletin stored in the same board within the same 4-second name slot: both mails keep their
own files and texts, and READ shows each its own."""
import os
import shutil
import signal
import tempfile
import time
import unittest

import station_support
from station_support import Terminal, demo_home, demo_password, index_records, store_bulletin


class Station(station_support.Station):
    def __init__(self, home):
        super().__init__(home, "--demo")

    def kill(self):
        self.p.kill()
        self.p.communicate(timeout=30)


def slot(name):
    """The six characters of a mail name that encode its 4-second slot."""
    return name[:6].upper()


class RestartInOneSlotTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmora-restart-")
        self.home, self.port = demo_home(self.tmp)
        self.station = None

    def tearDown(self):
        if self.station and self.station.p.poll() is None:
            self.station.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self):
        self.station = Station(self.home)
        self.assertTrue(self.station.wait_for(" login: "), self.station.out)
        term = Terminal(self.port)
        self.assertTrue(term.login("N0CALL", demo_password(self.home)), term.got)
        self.assertTrue(term.wait_for("-->"), term.got)
        return term

    def stop(self, how):
        if how == "SIGTERM":
            rc, _, err = self.station.stop()
            self.assertEqual(rc, 0, err)
        else:
            self.station.kill()

    def board_names(self):
        d = os.path.join(self.home, "info", "test")
        return sorted(n.upper() for n in os.listdir(d) if len(n) == 7)

    def store(self, term):
        n = self.stored + 1
        self.assertEqual(store_bulletin(term, "TEST", "Mail %d" % n, "text %d" % n), n, term.got)
        self.stored = n

    def store_around_a_restart(self, how):
        """Stores a mail, restarts, stores the next; True when both got the same slot."""
        # Start at the beginning of a slot, so that the restart fits inside it.
        while time.time() % 4 > 0.2:
            time.sleep(0.02)
        term = self.start()
        self.store(term)
        term.close()
        before = self.board_names()
        self.stop(how)
        term = self.start()
        self.store(term)
        # Every mail so far reads as its own.
        for n in range(1, self.stored + 1):
            got = term.command("R TEST %d" % n)
            self.assertIsNotNone(got, term.got)
            self.assertIn("Subj: Mail %d\r" % n, got)
            self.assertIn("\r\ntext %d\r\n" % n, got)
        term.send("QUIT\r\n")
        term.wait_closed()
        term.close()
        self.stop(how)
        after = self.board_names()
        new = [n for n in after if n not in before]
        self.assertEqual(len(after), self.stored, after)
        self.assertEqual(len(new), 1, (before, after))
        records = index_records(os.path.join(self.home, "info", "test", "list.vel"))
        self.assertEqual([r[:7] for r in records], after)
        return slot(new[0]) == slot(before[-1])

    def test_second_mail_in_the_same_slot_keeps_the_first(self):
        self.stored = 0
        for how in ["SIGTERM", "SIGKILL"]:
            with self.subTest(stop=how):
                # The two mails must share a slot for the test to mean anything.
                same_slot = any(self.store_around_a_restart(how) for _ in range(3))
                self.assertTrue(same_slot, "no restart fitted into one name slot")


if __name__ == "__main__":
    unittest.main(verbosity=2)
