#!/usr/bin/env python3
"""White Pages between two stations over TCP: the sysop of QX0AAA sets a home mailbox; the
statement waits in the w-queue of the partner QX0BBB, goes out as a WPROT White Pages mail
when the stations connect, and QX0BBB takes it: the mail is erased at once, the user record
learns the home mailbox, and nothing is queued back to QX0AAA."""
import os
import shutil
import tempfile
import time
import unittest

from forward_ascii_support import PW, Home, console
from station_support import Station


def find_mails(home, text):
    """(path, lines) of every stored mail below info/ and user/ that contains `text`."""
    out = []
    for top in ("info", "user"):
        for root, _, files in os.walk(home.file(top)):
            for n in files:
                if n == "list.vel":
                    continue
                with open(os.path.join(root, n), "rb") as f:
                    lines = f.read().decode("latin-1").split("\r\n")
                if any(text in l for l in lines):
                    out.append((os.path.join(root, n), lines))
    return out


class WhitePagesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmora-wp-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_home_mailbox_reaches_the_partner(self):
        b = Home(self.tmp, "QX0BBB", users=[("QX0AAA", PW, [])],
                 fwd="QX0AAA - QX0AAA\n  QX0AAA $WP\n")
        a = Home(self.tmp, "QX0AAA", users=[("QX0BBB", PW, [])],
                 fwd="QX0BBB - QX0BBB\n  QX0BBB WW $WP $EM\n",
                 routes=["QX0BBB 127.0.0.1:%d %s" % (b.port, PW)])
        sb, sa = Station(b.path), Station(a.path)
        got = []
        try:
            self.assertTrue(sb.wait_for("QX0BBB login: "))
            self.assertTrue(sa.wait_for("QX0AAA login: "))
            console(sa, "QX0AAA", ["MYBBS QX0AAA"])
            self.assertTrue(sa.wait_for("QX0AAA login: ", 2), sa.text())
            self.assertTrue(a.queue("w_qx0bbb.vel"), "no White Pages line queued")
            self.assertTrue(a.queue("m_qx0bbb.vel"), "no E/M line queued")
            # The first connection packs the White Pages mail; it goes out with this one or
            # the next.
            end = time.time() + 90
            rounds = 2
            while time.time() < end and not got:
                console(sa, "QX0AAA", ["SF QX0BBB"])
                rounds += 1
                sa.wait_for("QX0AAA login: ", rounds, 10)
                got = find_mails(b, "WPROT Update")
                time.sleep(1)
        finally:
            sa.stop()
            sb.stop()
        self.assertEqual(len(got), 1, "no White Pages mail arrived at QX0BBB")
        path, lines = got[0]
        self.assertTrue(lines[1].startswith("*W"), lines[1])  # erased as soon as it was read
        body = "\n".join(lines)
        self.assertIn(" V 10", body)
        self.assertIn(" M QX9SYS QX0AAA.#LOCAL.USA.NOAM ", body)
        with open(b.file("users4.vel"), "rb") as f:
            users = f.read()
        at = users.find(b"QX9SYS")
        self.assertGreaterEqual(at, 0, "QX0BBB has no record of QX9SYS")
        self.assertIn(b"QX0AAA.#LOCAL.USA.NOAM", users[at:at + 640])
        # Never back to where it came from; the E/M line went out with the WPROT mail.
        self.assertEqual(b.queue("w_qx0aaa.vel"), [])
        self.assertEqual(a.queue("m_qx0bbb.vel"), [])


if __name__ == "__main__":
    unittest.main()
