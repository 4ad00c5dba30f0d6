#!/usr/bin/env python3
"""FBB batch forwarding between two stations over TCP: bulletins and personal mails cross in
both directions, compressed with file and block CRCs (B1, D1); the texts arrive byte for byte,
the queues end empty and the sent personal mails are erased as forwarded."""
import shutil
import tempfile
import time
import unittest

from forward_ascii_support import Home, console
from station_support import Station

PW = "batch-pw-9"


class BatchTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmora-fbbb-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_batches_cross_both_ways(self):
        b = Home(self.tmp, "QX0BBB", users=[("QX0AAA", PW, [])],
                 fwd="QX0AAA - QX0AAA\n  QX0AAA\n", init_extra="fwdtrace 1\r\n")
        a = Home(self.tmp, "QX0AAA", users=[("QX0BBB", PW, [])],
                 fwd="QX0BBB - QX0BBB\n  QX0BBB WW\n",
                 routes=["QX0BBB 127.0.0.1:%d %s" % (b.port, PW)], init_extra="fwdtrace 1\r\n")
        sb, sa = Station(b.path), Station(a.path)
        long_text = ["line %03d of a longer bulletin, so that it takes several blocks" % i
                     for i in range(120)]
        try:
            self.assertTrue(sb.wait_for("QX0BBB login: "))
            self.assertTrue(sa.wait_for("QX0AAA login: "))
            # Mails waiting at B for A go back in B's turn of the same session.
            console(sb, "QX0BBB", ["SP QX8USR @ QX0AAA", "Back to A", "from b", "/EX"])
            mails = []
            for i in range(7):
                mails += ["SB ALL @ WW", "Bulletin %d" % i] + long_text[: 10 + 15 * i] + ["/EX"]
            console(sa, "QX0AAA", mails + ["SP QX9USR @ QX0BBB", "Personal", "hi there",
                                           "/EX"])
            self.assertTrue(b.wait_mails("info/all", 7, 90))
            self.assertTrue(b.wait_mails("user/qx9usr", 1, 60))
            end = time.time() + 60
            while time.time() < end and (a.queue("i_qx0bbb.vel") or a.queue("u_qx0bbb.vel")
                                         or b.queue("u_qx0aaa.vel")):
                time.sleep(0.2)
            self.assertTrue(a.wait_mails("user/qx8usr", 1, 60))
        finally:
            sa.stop()
            sb.stop()
        got = sorted((l[3], l) for _, l in b.mails("info/all"))
        for i, (title, lines) in enumerate(got):
            self.assertEqual(title, "Bulletin %d" % i)
            body = long_text[: 10 + 15 * i]
            start = lines.index(body[0])
            self.assertEqual(lines[start:start + len(body)], body)
            self.assertTrue(lines[0].startswith("ALL < QX9SYS ~QX0AAA @WW"), lines[0])
        _, pl = b.mails("user/qx9usr")[0]
        self.assertIn("hi there", pl)
        _, back = a.mails("user/qx8usr")[0]
        self.assertIn("from b", back)
        self.assertEqual(a.queue("i_qx0bbb.vel"), [])
        self.assertEqual(a.queue("u_qx0bbb.vel"), [])
        self.assertEqual(b.queue("u_qx0aaa.vel"), [])
        self.assertTrue(a.mails("user/qx9usr")[0][1][1].startswith("*F"))
        for _, l in a.mails("info/all"):
            self.assertTrue(l[1].startswith("QX0BBB*"), l[1])
        with open(b.file("trace", "t_qx0aaa.vel"), encoding="latin-1") as f:
            trace = f.read()
        self.assertIn("[FBB Fwd incoming connection]", trace)
        self.assertIn("[mail body]", trace)


if __name__ == "__main__":
    unittest.main()
