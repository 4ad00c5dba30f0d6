#!/usr/bin/env python3
"""E/M lines over FBB batch forwarding: a home-mailbox statement waiting in the m-queue of
QX0AAA for its partner QX0BBB (no White Pages mail due) goes in the batch session as a short
mail after the mails; QX0BBB records the home mailbox with the time stated and queues it on
for its other partners; the m-queue ends empty."""
import os
import shutil
import struct
import tempfile
import time
import unittest

from forward_ascii_support import PW, Home, console
from station_support import Station


def user_home(home, call):
    """(home mailbox, time) of `call` in a station's users4.vel, or None."""
    try:
        with open(home.file("users4.vel"), "rb") as f:
            data = f.read()
    except OSError:
        return None
    for off in range(0, len(data) - 639, 640):
        rec = data[off:off + 640]
        if rec[0:7].split(b"\0", 1)[0].decode("latin-1") == call:
            return (rec[64:104].split(b"\0", 1)[0].decode("latin-1"),
                    struct.unpack("<i", rec[105:109])[0])
    return None


class WhitePagesBatchTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmora-wpb-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_em_line_goes_in_the_batch_and_teaches_the_home(self):
        b = Home(self.tmp, "QX0BBB", users=[("QX0AAA", PW, [])],
                 fwd="QX0AAA - QX0AAA\n  QX0AAA $WP $EM\nQX0CCC - QX0CCC\n  QX0CCC $WP $EM\n")
        a = Home(self.tmp, "QX0AAA", users=[("QX0BBB", PW, [])],
                 fwd="QX0BBB - QX0BBB\n  QX0BBB WW $WP $EM\n",
                 routes=["QX0BBB 127.0.0.1:%d %s" % (b.port, PW)])
        stated = int(time.time()) - 3600
        os.makedirs(a.file("fwd"), exist_ok=True)
        with open(a.file("fwd", "m_qx0bbb.vel"), "wb") as f:
            f.write(b"M @ THEBOX < QX7USR $123456QX0AAA QX0AAA.#LOCAL.USA.NOAM %d\r\n" %
                    (stated - 18000))
        sb, sa = Station(b.path), Station(a.path)
        got = None
        try:
            self.assertTrue(sb.wait_for("QX0BBB login: "))
            self.assertTrue(sa.wait_for("QX0AAA login: "))
            end = time.time() + 60
            while time.time() < end and (got is None or a.queue("m_qx0bbb.vel")):
                if got is None:
                    console(sa, "QX0AAA", ["SF QX0BBB"])
                time.sleep(2)
                got = user_home(b, "QX7USR")
        finally:
            sa.stop()
            sb.stop()
        self.assertEqual(got, ("QX0AAA.#LOCAL.USA.NOAM", stated))
        self.assertEqual(a.queue("m_qx0bbb.vel"), [])
        passed = b.queue("m_qx0ccc.vel")
        self.assertEqual(len(passed), 1, passed)
        self.assertTrue(passed[0].startswith("M @ THEBOX < QX7USR $123456QX0AAA "), passed)
        self.assertEqual(b.queue("m_qx0aaa.vel"), [])  # never back to where it came from


if __name__ == "__main__":
    unittest.main()
