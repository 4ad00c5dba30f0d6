#!/usr/bin/env python3
"""ASCII forwarding over TCP: two stations exchange a bulletin and a personal mail with the
five-number forward password; a scripted partner gets its SID and password refused, has a
duplicate BID refused, sends bytes that are not text, and drops the link in the middle of a
mail in each direction without anything being lost."""
import shutil
import tempfile
import time
import unittest

from forward_ascii_support import PW, Home, ScriptedPartnerCase, answer, console
from station_support import Station


class TwoStationsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmora-fwda-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_mails_cross_with_forward_password(self):
        # Both partners marked -A: two stations would otherwise choose the batch protocol.
        b = Home(self.tmp, "QX0BBB", users=[("QX0AAA", PW, [])],
                 fwd="QX0AAA - QX0AAA\n  QX0AAA -A\n", init_extra="fwdtrace 1\r\n")
        a = Home(self.tmp, "QX0AAA", users=[("QX0BBB", PW, [])],
                 fwd="QX0BBB - QX0BBB\n  QX0BBB WW -A\n",
                 routes=["QX0BBB 127.0.0.1:%d %s" % (b.port, PW)], init_extra="fwdtrace 1\r\n")
        sb, sa = Station(b.path), Station(a.path)
        try:
            self.assertTrue(sb.wait_for("QX0BBB login: "))
            self.assertTrue(sa.wait_for("QX0AAA login: "))
            console(sa, "QX0AAA", ["SB ALL @ WW", "Hello all", "line one", "line two", "/EX",
                                   "SP QX9USR @ QX0BBB", "Personal", "hi there", "/EX"])
            self.assertTrue(b.wait_mails("info/all", 1, 60))
            self.assertTrue(b.wait_mails("user/qx9usr", 1, 60))
            end = time.time() + 30
            while time.time() < end and (a.queue("i_qx0bbb.vel") or a.queue("u_qx0bbb.vel")):
                time.sleep(0.2)
        finally:
            sa.stop()
            sb.stop()
        _, bl = b.mails("info/all")[0]
        self.assertEqual(bl[3], "Hello all")
        self.assertIn("line one", bl)
        self.assertIn("line two", bl)
        self.assertTrue(bl[0].startswith("ALL < QX9SYS ~QX0AAA @WW"), bl[0])
        _, pl = b.mails("user/qx9usr")[0]
        self.assertIn("hi there", pl)
        # Queues empty; the bulletin marked as forwarded to the partner, the personal mail
        # erased as forwarded.
        self.assertEqual(a.queue("i_qx0bbb.vel"), [])
        self.assertEqual(a.queue("u_qx0bbb.vel"), [])
        self.assertTrue(a.mails("info/all")[0][1][1].startswith("QX0BBB*"))
        self.assertTrue(a.mails("user/qx9usr")[0][1][1].startswith("*F"))
        with open(b.file("trace", "t_qx0aaa.vel"), encoding="latin-1") as f:
            trace = f.read()
        self.assertIn("[RLI Fwd incoming connection]", trace)


class ScriptedPartnerTest(ScriptedPartnerCase):
    """The station QX0AAA and a partner QX0PPP played by this script."""

    def test_refused_forward_passwords(self):
        cases = [("[XYZ-1.0-HM$]", "*** password expected"),       # no text at all
                 ("[XYZ-1.0-HM$] zzzzz zzzzz", "*** pw failure")]  # a wrong answer
        for sid, refusal in cases:
            with self.subTest(sid=sid):
                p, _ = self.partner()
                p.send(sid + "\r")
                self.assertEqual(p.line(), refusal)
                self.assertTrue(p.wait_closed())
                p.close()
        with open(self.home.file("trace", "pwlog.vel"), encoding="latin-1") as f:
            log = f.read()
        self.assertIn("fwd pw empty", log)
        self.assertIn("fwd pw failure", log)

    def test_received_mails_duplicates_and_a_drop(self):
        p, challenge = self.partner()
        p.send("[XYZ-1.0-HM$]" + answer(challenge, PW) + "\r")
        self.assertEqual(p.line(), ">")
        p.send("SB ALL @ WW < QX9ABC $BID1_QX0PPP\r")
        self.assertEqual(p.line(), "OK")
        # Bytes that are not text: controls and a high byte (sent doubled as telnet asks).
        p.send(b"Odd bytes\rR:261225/0900z @:QX0PPP.#LOCAL.USA.NOAM\r\rtab\there \x01\x07 "
               b"and \xff\xff\xe9t\xe9\rend\r\x1a\r")
        self.assertEqual(p.line(), ">")
        p.send("SB ALL @ WW < QX9ABC $BID1_QX0PPP\r")  # the same BID again
        self.assertTrue(p.line().startswith("NO"))
        self.assertEqual(p.line(), ">")
        p.send("SP QX9USR @ QX0AAA < QX9ABC $BID2_QX0PPP\r")
        self.assertEqual(p.line(), "OK")
        p.send("Cut short\rfirst half of the text\r")
        time.sleep(0.5)
        p.close()  # the link drops in the middle of the mail
        time.sleep(2)
        mails = self.home.mails("info/all")
        self.assertEqual(len(mails), 1)
        lines = mails[0][1]
        self.assertEqual(lines[3], "Odd bytes")
        self.assertIn("end", lines)
        self.assertEqual(self.home.mails("user/qx9usr"), [])
        # The cut mail was not taken: its BID comes in whole another time.
        p, challenge = self.partner()
        p.send("[XYZ-1.0-HM$]" + answer(challenge, PW) + "\r")
        self.assertEqual(p.line(), ">")
        p.send("SP QX9USR @ QX0AAA < QX9ABC $BID2_QX0PPP\r")
        self.assertEqual(p.line(), "OK")
        p.send("Whole\rthe whole text\r\x1a\r")
        self.assertEqual(p.line(), ">")
        p.send("***done\r")
        p.close()
        self.assertTrue(self.home.wait_mails("user/qx9usr", 1, 10))

    def test_drop_while_the_station_sends(self):
        console(self.st, "QX0AAA", ["SB ALL @ WW", "Queued one", "text of it", "/EX"])
        end = time.time() + 20
        while time.time() < end and not self.home.queue("i_qx0ppp.vel"):
            time.sleep(0.2)
        entries = self.home.queue("i_qx0ppp.vel")
        self.assertEqual(len(entries), 1)
        p, challenge = self.partner()
        p.send("[XYZ-1.0-HM$]" + answer(challenge, PW) + "\r")
        self.assertEqual(p.line(), ">")
        p.send("F>\r")
        line = p.line()
        self.assertTrue(line.startswith("SB ALL @ WW < QX9SYS $"), line)
        p.send("OK\r")
        self.assertEqual(p.line(), "Queued one")
        p.close()  # gone before the prompt that would confirm the mail
        time.sleep(2)
        self.assertEqual(self.home.queue("i_qx0ppp.vel"), entries)
        _, lines = self.home.mails("info/all")[0]
        self.assertFalse(lines[1].startswith("QX0PPP*"), lines[1])
        # LATER: the mail stays queued and unmarked; the session goes on without it.
        p, challenge = self.partner()
        p.send("[XYZ-1.0-HM$]" + answer(challenge, PW) + "\r")
        self.assertEqual(p.line(), ">")
        p.send("F>\r")
        self.assertTrue(p.line().startswith("SB ALL @ WW"))
        p.send("LATER\r")
        # The called side has nothing else: it ends its turn and the session.
        self.assertEqual(p.line(), "***done")
        p.close()
        time.sleep(1)
        self.assertEqual(self.home.queue("i_qx0ppp.vel"), entries)
        self.assertFalse(self.home.mails("info/all")[0][1][1].startswith("QX0PPP*"))


if __name__ == "__main__":
    unittest.main()
