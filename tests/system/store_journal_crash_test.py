#!/usr/bin/env python3
"""A station is killed (SIGKILL, the crash seam VELMORA_TEST_CRASH) while storing a mail that
must go on to a partner, right after the mail's index record and BID are written and before
its forward queue entry: once at the station where the mail is entered, once at the relay that
receives it in a forward session; and once after the queue entry, before the journal entry is
removed. After the restart the mail reaches the partner exactly once, no queue entry is left
and the journal of stores in progress is empty."""
import os
import shutil
import signal
import tempfile
import time
import unittest

from forward_ascii_support import Home, console
from station_support import Station, index_records

PW = "journal-pw-4"


def partner(call, dests=""):
    return "%s - %s\n  %s%s\n" % (call, call, call, dests)


def started(home, crash=None):
    env = dict(os.environ)
    env.pop("VELMORA_TEST_CRASH", None)
    if crash:
        env["VELMORA_TEST_CRASH"] = crash + ":1"
    st = Station(home.path, env=env)
    assert st.wait_for("%s login: " % home.call), st.text()
    return st


def wait(cond, timeout=60.0):
    end = time.time() + timeout
    while time.time() < end:
        if cond():
            return True
        time.sleep(0.2)
    return cond()


class StoreJournalCrashTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmora-journal-")
        self.running = []

    def tearDown(self):
        for st in self.running:
            if st.p.poll() is None:
                st.stop()
        if not os.environ.get("VELMORA_KEEP_TEST_HOME"):
            shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, home, crash=None):
        st = started(home, crash)
        self.running.append(st)
        return st

    def killed(self, st, home, queued=0):
        try:
            st.p.wait(timeout=60)
        except Exception:
            self.fail("%s was not killed at the crash point" % home.call)
        self.assertEqual(st.p.returncode, -signal.SIGKILL)
        st.p.communicate(timeout=30)
        # The mail stored and indexed, its queue entry written or not.
        self.assertEqual(len(home.mails("user/qx9usr")), 1)
        self.assertEqual(len(home.queue("u_qx0ccc.vel")), queued)
        with open(home.file("fwd", "pending.vel"), "rb") as f:
            self.assertEqual(len(f.read().split(b"\r\n")), 2)  # one entry

    def delivered_once(self, sender, st, receiver, queue):
        """Forward rounds from `sender` until the mail is at `receiver`; its queue ends empty."""
        for _ in range(6):
            console(st, sender.call, ["SF %s" % receiver.call])
            if receiver.wait_mails("user/qx9usr", 1, 10):
                break
        self.assertTrue(wait(lambda: not sender.queue(queue)), sender.queue(queue))
        # A further round sends nothing again.
        console(st, sender.call, ["SF %s" % receiver.call])
        time.sleep(3)
        got = receiver.mails("user/qx9usr")
        self.assertEqual(len(got), 1, got)
        self.assertIn("must travel on", got[0][1])
        self.assertFalse(os.path.exists(sender.file("fwd", "pending.vel")))

    def test_entering_station_killed(self):
        # The crash point, and the queue entries written when it is reached.
        for crash, queued in (("storeindexed", 0), ("storequeued", 1)):
            with self.subTest(crash):
                root = os.path.join(self.tmp, crash)
                os.makedirs(root)
                self.check_entering_station_killed(root, crash, queued)

    def check_entering_station_killed(self, root, crash, queued):
        c = Home(root, "QX0CCC", users=[("QX0AAA", PW, [])], fwd=partner("QX0AAA"))
        a = Home(root, "QX0AAA", users=[("QX0CCC", PW, [])], fwd=partner("QX0CCC"),
                 routes=["QX0CCC 127.0.0.1:%d %s" % (c.port, PW)])
        sc = self.start(c)
        sa = self.start(a, crash)
        console(sa, a.call, ["SP QX9USR @ QX0CCC", "Journalled", "must travel on", "/EX"])
        self.killed(sa, a, queued)
        sa = self.start(a)
        self.delivered_once(a, sa, c, "u_qx0ccc.vel")
        # The restart entered the mail in the index once.
        self.assertEqual(len(index_records(a.file("user", "qx9usr", "list.vel"))), 1)
        self.assertEqual(len(a.mails("user/qx9usr")), 1)
        sa.stop()
        sc.stop()

    def test_relay_killed(self):
        c = Home(self.tmp, "QX0CCC", users=[("QX0BBB", PW, [])], fwd=partner("QX0BBB"))
        b = Home(self.tmp, "QX0BBB", users=[("QX0AAA", PW, []), ("QX0CCC", PW, [])],
                 fwd=partner("QX0AAA") + partner("QX0CCC"),
                 routes=["QX0CCC 127.0.0.1:%d %s" % (c.port, PW)])
        a = Home(self.tmp, "QX0AAA", users=[("QX0BBB", PW, [])],
                 fwd=partner("QX0BBB", " QX0CCC"),
                 routes=["QX0BBB 127.0.0.1:%d %s" % (b.port, PW)])
        self.start(c)
        sb = self.start(b, "storeindexed")
        sa = self.start(a)
        console(sa, a.call, ["SP QX9USR @ QX0CCC", "Journalled", "must travel on", "/EX"])
        self.killed(sb, b)
        sb = self.start(b)
        # The sender still holds the mail (the session broke off); sent again it is refused
        # by its BID, and the relay's own queue carries it on.
        for _ in range(6):
            console(sa, a.call, ["SF QX0BBB"])
            if wait(lambda: not a.queue("u_qx0bbb.vel"), 10):
                break
        self.assertEqual(a.queue("u_qx0bbb.vel"), [])
        self.assertEqual(len(b.mails("user/qx9usr")), 1)
        self.delivered_once(b, sb, c, "u_qx0ccc.vel")


if __name__ == "__main__":
    unittest.main()
