#!/usr/bin/env python3
"""Forwarding as the sysop of a running station sees it: fwd.vel read at start, a bulletin and
a personal mail queued for the right partners with line 2 naming them, DIR PATH, DIR
DESTINATIONS, PATH, FWDCHECK and STATUS FORWARD, FORWARD queueing an old mail, a hold and its
release, and SF ALL starting the round."""
import os
import shutil
import tempfile
import unittest

from station_support import MS, Station

INIT = ("boxaddress QX0BOX.#LOCAL.USA.NOAM\r\n"
        "sysopcall QX0SYS\r\n"
        "disable 0\r\n"
        "mycall QX0BOX\r\n")

FWD = ("; partners of the test station\n"
       "QX1AAA - QX1AAA\n"
       "  EU QX1FAR\n"
       "QX1BBB - QX1NODE / =C QX1BBB=PW secret / QX1BBB\n"
       "  EU QX1NER\n")


class ForwardTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmora-fwd-")
        self.home = os.path.join(self.tmp, "home")
        os.mkdir(self.home)
        with open(os.path.join(self.home, "init.vel"), "w", newline="") as f:
            f.write(INIT)
        with open(os.path.join(self.home, "fwd.vel"), "w") as f:
            f.write(FWD)
        with open(os.path.join(self.home, "bulletin.vel"), "w") as f:
            f.write("all 30 1\nlocal 30 1\n")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def session(self, commands, logins=2):
        st = Station(self.home)
        self.assertTrue(st.wait_for("QX0BOX login: "), st.out)
        st.type(".\n" + "".join(c + "\n" for c in commands))
        self.assertTrue(st.wait_for("QX0BOX login: ", logins), st.out)
        rc, out, err = st.stop()
        self.assertEqual(rc, 0, err)
        return out, err

    def queue(self, name):
        path = os.path.join(self.home, "fwd", name)
        if not os.path.exists(path):
            return []
        with open(path, "rb") as f:
            lines = f.read().decode("latin-1").split("\r\n")
        return [l for l in lines if l and not l.startswith(" ")]

    def mail_line2(self, board_dir):
        d = os.path.join(self.home, board_dir)
        names = sorted(n for n in os.listdir(d) if n != "list.vel")
        with open(os.path.join(d, names[0]), "rb") as f:
            return names[0].upper(), f.read().split(b"\r\n")[1].decode("latin-1")

    def test_mails_queued_listed_and_requeued(self):
        out, err = self.session([
            "SB ALL @ EU", "Bulletin for Europe", "text", "/EX",
            "SP QX9USR @ QX1NER", "Personal", "hello", "/EX",
            "SB LOCAL", "Stays here", "text", "/EX",
            "DIR PATH", "DIR DESTINATIONS", "DIR DESTINATIONS EU",
            "PATH QX1FAR", "PATH EU", "FWDCHECK QX1FAR", "STATUS FORWARD",
            "FORWARD LOCAL 1 @ QX1FAR",
            "HOLD ALL 1", "HOLD -U ALL 1",
            "SF ALL", "QUIT"])
        self.assertIn("initfwdlist: 2 partners, 5 destinations.", err + out)

        # The bulletin: one entry for each partner of EU, line 2 names both.
        name, line2 = self.mail_line2(os.path.join("info", "all"))
        self.assertEqual(line2, "QX1AAA QX1BBB ".ljust(168, "."))
        for q in ("i_qx1aaa.vel", "i_qx1bbb.vel"):
            entries = [e for e in self.queue(q) if e.startswith("ALL/")]
            self.assertEqual(len(entries), 1, (q, entries))
            self.assertTrue(entries[0].startswith("ALL/" + name + " "), entries)
        # The personal mail: only the partner of its mailbox.
        pname, pline2 = self.mail_line2(os.path.join("user", "qx9usr"))
        self.assertEqual(self.queue("u_qx1bbb.vel")[0].split(" ")[0], "QX9USR/" + pname)
        self.assertEqual(self.queue("u_qx1aaa.vel"), [])
        self.assertTrue(pline2.startswith("QX1BBB ."))

        # The listings.
        self.assertIn(MS[58] + "\n; BBS  012345678901234567890123 Path\n"
                      "QX1AAA APAAAAAAAAAAAAAAAAAAAAAA QX1AAA \n QX1AAA EU QX1FAR", out)
        # The console is a sysop: the node login of the path is shown to it.
        self.assertIn("QX1NODE / =C QX1BBB=PW SECRET / QX1BBB \n", out)
        self.assertIn("QX1AAA              EU                  QX1FAR              QX1BBB"
                      "             \nQX1NER              \n", out)
        self.assertIn("\n                 EU : QX1AAA QX1BBB \n", out)
        self.assertIn(MS[12].replace("%s", "QX1FAR") + MS[14] + "QX1AAA \n", out)
        self.assertIn(MS[12].replace("%s", "EU") + MS[14] + "QX1AAA QX1BBB \n", out)
        self.assertIn("Current Routing:        QX1AAA\n", out)
        self.assertIn("   BBS  Status    In   Out MailTX MailRX  RTT    User    Info   WP/EM  Bytes",
                      out)
        # The stored mails started connections, which failed (no route): "no link".
        self.assertRegex(out, r"\nQX1AAA no link .{30} {15}1 {13}85\n")
        self.assertRegex(out, r"\nQX1BBB no link .{30} {7}1 {7}1 {12}171\n")

        # FORWARD queued the local bulletin for the partner of its new address.
        lname, _ = self.mail_line2(os.path.join("info", "local"))
        self.assertIn("LOCAL/" + lname, [e.split(" ")[0] for e in self.queue("i_qx1aaa.vel")])
        # The hold and its release leave one live entry of the bulletin for each partner, and
        # the mail of another board under the same file name keeps its own.
        self.assertEqual([e.split(" ")[0] for e in self.queue("i_qx1aaa.vel")],
                         ["LOCAL/" + lname, "ALL/" + name])
        self.assertEqual([e.split(" ")[0] for e in self.queue("i_qx1bbb.vel")], ["ALL/" + name])
        self.assertIn("Starting forward to all partners.\n", out)


if __name__ == "__main__":
    unittest.main()
