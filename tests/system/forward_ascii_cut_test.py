#!/usr/bin/env python3
"""A forward partner that stops reading in the middle of a mail the station sends: the link
time-out cuts the session, the mail stays queued and unmarked, and the next session takes it
whole."""
import time
import unittest

from forward_ascii_support import FAST, PW, ScriptedPartnerCase, answer, console


class StopsReadingTest(ScriptedPartnerCase):
    def test_partner_that_stops_reading_is_cut_and_the_mail_stays_queued(self):
        self.restart(FAST, "timeout 3")
        # Far more text than the socket buffers of both ends hold.
        text = ["line %05d of a long bulletin, words to fill the line up." % i
                for i in range(8000)]
        console(self.st, "QX0AAA", ["SB ALL @ WW", "Long one"] + text + ["/EX"])
        end = time.time() + 30
        while time.time() < end and not self.home.queue("i_qx0ppp.vel"):
            time.sleep(0.2)
        entries = self.home.queue("i_qx0ppp.vel")
        self.assertEqual(len(entries), 1)
        p, challenge = self.partner(rcvbuf=4096)
        p.send("[XYZ-1.0-HM$]" + answer(challenge, PW) + "\r")
        self.assertEqual(p.line(), ">")
        p.send("F>\r")
        self.assertTrue(p.line().startswith("SB ALL @ WW < QX9SYS $"))
        p.send("OK\r")
        # From here on the partner reads nothing: the link is cut after the time-out.
        end = time.time() + 30
        while time.time() < end and "link cut" not in self.syslog():
            time.sleep(0.2)
        self.assertIn("link cut", self.syslog())
        p.close()
        time.sleep(1)
        # Nothing lost: still queued, not marked as forwarded to the partner.
        self.assertEqual(self.home.queue("i_qx0ppp.vel"), entries)
        _, lines = self.home.mails("info/all")[0]
        self.assertFalse(lines[1].startswith("QX0PPP*"), lines[1])
        # The next session, read in full, takes the whole mail and empties the queue.
        p, challenge = self.partner()
        p.send("[XYZ-1.0-HM$]" + answer(challenge, PW) + "\r")
        self.assertEqual(p.line(), ">")
        p.send("F>\r")
        self.assertTrue(p.line().startswith("SB ALL @ WW < QX9SYS $"))
        p.send("OK\r")
        self.assertEqual(p.line(), "Long one")
        got = p.read_until(b"\x1a", 30)
        self.assertIsNotNone(got)
        for i in (0, 4000, 7999):
            self.assertIn(text[i] + "\r", got)
        self.assertEqual(got.count(" of a long bulletin, "), 8000)
        p.send(">\r")
        while True:
            l = p.line(30)
            self.assertIsNotNone(l, p.buf)
            if l.startswith("***"):
                break
        self.assertEqual(l, "***done")
        p.close()
        time.sleep(1)
        self.assertEqual(self.home.queue("i_qx0ppp.vel"), [])
        self.assertTrue(self.home.mails("info/all")[0][1][1].startswith("QX0PPP*"))


if __name__ == "__main__":
    unittest.main()
