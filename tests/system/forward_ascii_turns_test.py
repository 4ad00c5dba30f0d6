#!/usr/bin/env python3
"""ASCII forwarding turns with a scripted partner over TCP: prompt lines are counted until a
mail, and a listed partner's side keeps the turn for new mail after sending."""
import os
import time
import unittest

from forward_ascii_support import ScriptedPartnerCase, console


class TurnsTest(ScriptedPartnerCase):
    def test_prompt_lines_are_counted_until_a_mail(self):
        p = self.session()
        # Six prompt lines in a row are answered; a mail starts the count again.
        for _ in range(6):
            p.send(">\r")
            self.assertEqual(p.line(), ">")
        p.send("SB ALL @ WW < QX9ABC $BIDP_QX0PPP\r")
        self.assertEqual(p.line(), "OK")
        p.send("Between the prompts\rtext\r\x1a\r")
        self.assertEqual(p.line(), ">")
        for _ in range(6):
            p.send(">\r")
            self.assertEqual(p.line(), ">")
        # The seventh in a row ends the session.
        p.send(">\r")
        self.assertEqual(p.line(), "***syntax_error")
        self.assertTrue(p.wait_closed())
        p.close()
        self.assertTrue(self.home.wait_mails("info/all", 1, 10))

    def test_the_turn_is_kept_after_sending_and_new_mail_goes_in_it(self):
        # About seven seconds of keeping the turn (10 delay rounds).
        self.restart(dict(os.environ, VELMORA_TEST_FWDLINGER="10"))
        console(self.st, "QX0AAA", ["SB ALL @ WW", "First", "one", "/EX"])
        end = time.time() + 20
        while time.time() < end and not self.home.queue("i_qx0ppp.vel"):
            time.sleep(0.2)
        p = self.session()
        p.send("F>\r")
        self.assertTrue(p.line().startswith("SB ALL @ WW < QX9SYS $"))
        p.send("OK\r")
        self.assertIsNotNone(p.read_until(b"\x1a"))
        p.send(">\r")
        # While the station keeps the turn, a mail queued now goes out before "F>" (without
        # the linger, the station would have ended the session after a second).
        time.sleep(2)
        console(self.st, "QX0AAA", ["SB ALL @ WW", "Second", "two", "/EX"])
        line = p.line(30)
        while line == "":
            line = p.line(30)
        self.assertTrue(line.startswith("SB ALL @ WW < QX9SYS $"), line)
        p.send("OK\r")
        self.assertEqual(p.line(), "Second")
        self.assertIsNotNone(p.read_until(b"\x1a"))
        p.send(">\r")
        # Nothing more within the linger: the called station ends its turn and the session.
        while True:
            line = p.line(30)
            self.assertIsNotNone(line, p.buf)
            if line.startswith("***") or line == "F>":
                break
        self.assertEqual(line, "***done")
        p.close()
        time.sleep(1)
        self.assertEqual(self.home.queue("i_qx0ppp.vel"), [])


if __name__ == "__main__":
    unittest.main()
