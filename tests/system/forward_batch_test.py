#!/usr/bin/env python3
"""FBB batch forwarding between two stations over TCP: bulletins and personal mails cross in
both directions, compressed with file and block CRCs (B1, D1); the texts arrive byte for byte,
the queues end empty and the sent personal mails are erased as forwarded. A link cut in the
middle of a mail leaves it queued at the sender and a fragment at the receiver; the next
session resumes from the fragment, in each direction."""
import os
import random
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from autobin_test import crcthp
from cutting_proxy import CuttingProxy
from forward_ascii_support import Home, console
from station_support import Station, Terminal, free_port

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
        # The mails sent in batches were measured for the route quality to B.
        with open(a.file("fwd", "wlog", "r_qx0bbb.vel"), encoding="latin-1") as f:
            measured = f.read().splitlines()
        self.assertTrue(any(l.startswith("M QX0BBB QX0BBB ") for l in measured), measured)
        self.assertTrue(any(l.startswith("N QX0BBB QX0BBB ") for l in measured), measured)


    def test_cut_transfer_resumes_both_ways(self):
        rng = random.Random(11)
        text = ["".join(rng.choice("0123456789abcdefghijklmnopqrstuvwxyz") for _ in range(70))
                for _ in range(300)]
        # Each station reaches the other through a relay that cuts its first connection.
        pa, pb = free_port(), free_port()
        b = Home(self.tmp, "QX0BBB", users=[("QX0AAA", PW, [])],
                 fwd="QX0AAA - QX0AAA\n  QX0AAA\n", routes=["QX0AAA 127.0.0.1:%d %s" % (pa, PW)],
                 init_extra="fwdtrace 1\r\n")
        a = Home(self.tmp, "QX0AAA", users=[("QX0BBB", PW, [])],
                 fwd="QX0BBB - QX0BBB\n  QX0BBB\n", routes=["QX0BBB 127.0.0.1:%d %s" % (pb, PW)],
                 init_extra="fwdtrace 1\r\n")
        to_b = CuttingProxy(pb, b.port, 12000, from_soh=False)
        to_a = CuttingProxy(pa, a.port, 12000, from_soh=False)
        sa, sb = Station(a.path), Station(b.path)
        try:
            self.assertTrue(sa.wait_for("QX0AAA login: "))
            self.assertTrue(sb.wait_for("QX0BBB login: "))
            for st, home, other, user, proxy in ((sa, a, b, "QX9USR", to_b),
                                                 (sb, b, a, "QX8USR", to_a)):
                console(st, home.call, ["SP %s @ %s" % (user, other.call), "cut and resumed"] +
                        text + ["/EX"])
                frag = other.file("fwd", "fbb")
                end = time.time() + 60
                def fragment_kept():
                    return (os.path.isdir(frag) and any(n.endswith(".lhb") for n in os.listdir(frag))
                            and proxy.sessions >= 1)
                while time.time() < end and not fragment_kept():
                    time.sleep(0.2)
                # Every byte that passed the relay before the cut is read by the receiver,
                # however late it gets to them, so the fragment is there.
                self.assertTrue(fragment_kept(), "no fragment was kept at the cut")
                time.sleep(2)
                self.assertEqual(other.mails("user/" + user.lower()), [])
                queue = "u_%s.vel" % other.call.lower()
                self.assertEqual(len(home.queue(queue)), 1)  # still queued after the cut
                console(st, home.call, ["SF %s" % other.call])
                self.assertTrue(other.wait_mails("user/" + user.lower(), 1, 60))
                end = time.time() + 30
                while time.time() < end and home.queue(queue):
                    time.sleep(0.2)
                self.assertEqual(home.queue(queue), [])
                _, got = other.mails("user/" + user.lower())[0]
                start = got.index(text[0])
                self.assertEqual(got[start:start + len(text)], text)
                self.assertEqual(os.listdir(frag), [])
                # The receiver asked to resume and the sender went on from there. (The offset
                # counts only the mail's compressed bytes, so it is below what the first
                # session carried with its login, proposal and block framing.)
                with open(other.file("trace", "t_%s.vel" % home.call.lower()),
                          encoding="latin-1") as f:
                    trace = f.read()
                asked = re.search(r"S FS !(\d+)", trace)
                self.assertIsNotNone(asked, trace)
                self.assertGreater(int(asked.group(1)), 0)
                self.assertIn("---- Offset: %s" % asked.group(1), trace)
                self.assertLess(int(asked.group(1)), proxy.bytes_from_peer[0])
        finally:
            to_a.stop()
            to_b.stop()
            sa.stop()
            sb.stop()


    def test_mail_that_cannot_be_stored_stays_queued_at_the_sender(self):
        # Both protocols: the batch one, and the line one (partners marked -A).
        for proto, opt in (("batch", ""), ("line", " -A")):
            with self.subTest(proto):
                root = os.path.join(self.tmp, proto)
                os.makedirs(root)
                self.check_not_stored_stays_queued(root, opt)

    def check_not_stored_stays_queued(self, root, opt):
        b = Home(root, "QX0BBB", users=[("QX0AAA", PW, [])],
                 fwd="QX0AAA - QX0AAA\n  QX0AAA%s\n" % opt, init_extra="fwdtrace 1\r\n")
        a = Home(root, "QX0AAA", users=[("QX0BBB", PW, [])],
                 fwd="QX0BBB - QX0BBB\n  QX0BBB%s\n" % opt,
                 routes=["QX0BBB 127.0.0.1:%d %s" % (b.port, PW)], init_extra="fwdtrace 1\r\n")
        # No file can be created in the addressee's mail directory: the receiver cannot store.
        blocker = b.file("user", "qx9usr")
        os.makedirs(blocker)
        if subprocess.run(["chattr", "+i", blocker], capture_output=True).returncode != 0:
            self.skipTest("chattr +i does not work here (no root, or a file system without it)")
        self.addCleanup(subprocess.run, ["chattr", "-i", blocker], capture_output=True)
        sa, sb = Station(a.path), Station(b.path)
        try:
            self.assertTrue(sa.wait_for("QX0AAA login: "))
            self.assertTrue(sb.wait_for("QX0BBB login: "))
            console(sa, "QX0AAA", ["SP QX9USR @ QX0BBB", "Not stored at first", "text",
                                   "/EX"])
            trace_b = b.file("trace", "t_qx0aaa.vel")
            end = time.time() + 60
            trace = ""
            while time.time() < end and "*** mail not stored" not in trace:
                time.sleep(0.2)
                if os.path.exists(trace_b):
                    with open(trace_b, encoding="latin-1") as f:
                        trace = f.read()
            self.assertIn("*** mail not stored", trace)
            self.assertNotIn("S FF", trace)  # no next turn: the sender settles nothing
            with open(b.file("trace", "syslog.vel"), encoding="latin-1") as f:
                self.assertIn("not stored", f.read())  # the sysop learns of it
            time.sleep(2)
            self.assertEqual(len(a.queue("u_qx0bbb.vel")), 1)  # not counted as delivered
            subprocess.run(["chattr", "-i", blocker], check=True)
            # A round asked for while the refused session is still closing starts nothing:
            # ask again, as the crontab would.
            for _ in range(6):
                console(sa, "QX0AAA", ["SF QX0BBB"])
                if b.wait_mails("user/qx9usr", 1, 10):
                    break
            self.assertTrue(b.wait_mails("user/qx9usr", 1, 1))
            end = time.time() + 30
            while time.time() < end and a.queue("u_qx0bbb.vel"):
                time.sleep(0.2)
            self.assertEqual(a.queue("u_qx0bbb.vel"), [])
        finally:
            sa.stop()
            sb.stop()
        _, got = b.mails("user/qx9usr")[0]
        self.assertIn("text", got)

    def test_em_line_goes_in_a_batch_and_is_applied_on_reception(self):
        # B knows the user whose home mailbox the line states.
        b = Home(self.tmp, "QX0BBB", users=[("QX0AAA", PW, []), ("QX9SYS", "sysop-pw-9", [])],
                 fwd="QX0AAA - QX0AAA\n  QX0AAA\n", init_extra="fwdtrace 1\r\n")
        a = Home(self.tmp, "QX0AAA", users=[("QX0BBB", PW, [])],
                 fwd="QX0BBB - QX0BBB\n  QX0BBB $EM\n",
                 routes=["QX0BBB 127.0.0.1:%d %s" % (b.port, PW)], init_extra="fwdtrace 1\r\n")
        sa, sb = Station(a.path), Station(b.path)
        try:
            self.assertTrue(sa.wait_for("QX0AAA login: "))
            self.assertTrue(sb.wait_for("QX0BBB login: "))
            # The sysop's home mailbox becomes an E/M line in the m-queue of the partner.
            console(sa, "QX0AAA", ["MYBBS QX0AAA"])
            self.assertTrue(sa.wait_for("QX0AAA login: ", 2), sa.text())
            queued = a.queue("m_qx0bbb.vel")
            self.assertEqual(len(queued), 1, queued)
            self.assertTrue(queued[0].startswith("M @ THEBOX < QX9SYS $"), queued)
            console(sa, "QX0AAA", ["SF QX0BBB"])
            end = time.time() + 60
            while time.time() < end and a.queue("m_qx0bbb.vel"):
                time.sleep(0.2)
            self.assertEqual(a.queue("m_qx0bbb.vel"), [])
            end = time.time() + 30
            users = b""
            while time.time() < end and b"QX0AAA.#LOCAL" not in users:
                time.sleep(0.2)
                with open(b.file("users4.vel"), "rb") as f:
                    users = f.read()
        finally:
            sa.stop()
            sb.stop()
        with open(a.file("trace", "t_qx0bbb.vel"), encoding="latin-1") as f:
            trace = f.read()
        self.assertRegex(trace, r"S FD B QX9SYS THEBOX M \S+ 80")
        at = users.find(b"QX9SYS")
        self.assertGreaterEqual(at, 0, "QX0BBB has no record of QX9SYS")
        self.assertIn(b"QX0AAA.#LOCAL.USA.NOAM", users[at:at + 640])
        # An E/M line is applied, never stored as a mail, and not sent back where it came from.
        self.assertEqual(b.mails("info/m"), [])
        self.assertEqual(b.queue("m_qx0aaa.vel"), [])

    def test_erase_request_goes_in_a_batch_and_erases_at_the_partner(self):
        b = Home(self.tmp, "QX0BBB", users=[("QX0AAA", PW, [])],
                 fwd="QX0AAA - QX0AAA\n  QX0AAA\n", init_extra="fwdtrace 1\r\n")
        a = Home(self.tmp, "QX0AAA", users=[("QX0BBB", PW, [])],
                 fwd="QX0BBB - QX0BBB\n  QX0BBB WW $EM\n",
                 routes=["QX0BBB 127.0.0.1:%d %s" % (b.port, PW)], init_extra="fwdtrace 1\r\n")
        sa, sb = Station(a.path), Station(b.path)
        try:
            self.assertTrue(sa.wait_for("QX0AAA login: "))
            self.assertTrue(sb.wait_for("QX0BBB login: "))
            console(sa, "QX0AAA", ["SB ALL @ WW", "Withdrawn later", "soon gone", "/EX"])
            self.assertTrue(b.wait_mails("info/all", 1, 60))
            end = time.time() + 30
            while time.time() < end and a.queue("i_qx0bbb.vel"):
                time.sleep(0.2)
            # Its sender kills it here: the erase request waits in the m-queue of B.
            console(sa, "QX0AAA", ["ERASE ALL 1"])
            end = time.time() + 30
            while time.time() < end and not a.queue("m_qx0bbb.vel"):
                time.sleep(0.2)
            queued = a.queue("m_qx0bbb.vel")
            self.assertEqual(len(queued), 1, queued)
            self.assertTrue(queued[0].startswith("E @ THEBOX < QX0AAA $"), queued)
            console(sa, "QX0AAA", ["SF QX0BBB"])
            end = time.time() + 60
            while time.time() < end and not b.mails("info/all")[0][1][1].startswith("*"):
                time.sleep(0.2)
            self.assertEqual(a.queue("m_qx0bbb.vel"), [])
        finally:
            sa.stop()
            sb.stop()
        _, lines = b.mails("info/all")[0]
        self.assertTrue(lines[1].startswith("*"), lines[:3])  # erased at B as well

    def test_binary_part_travels_unchanged(self):
        data = bytes(range(256)) * 3 + b"\r\n\n\r\xff\x00\r\x1a"
        crc = crcthp(data)
        b = Home(self.tmp, "QX0BBB", users=[("QX0AAA", PW, [])],
                 fwd="QX0AAA - QX0AAA\n  QX0AAA\n", init_extra="fwdtrace 1\r\n")
        a = Home(self.tmp, "QX0AAA", users=[("QX0BBB", PW, []), ("QX7USR", "user-pw-7", [])],
                 fwd="QX0BBB - QX0BBB\n  QX0BBB\n",
                 routes=["QX0BBB 127.0.0.1:%d %s" % (b.port, PW)], init_extra="fwdtrace 1\r\n")
        sa, sb = Station(a.path), Station(b.path)
        t = None
        try:
            self.assertTrue(sa.wait_for("QX0AAA login: "))
            self.assertTrue(sb.wait_for("QX0BBB login: "))
            t = Terminal(a.port)
            self.assertTrue(t.login("QX7USR", "user-pw-7"))
            self.assertTrue(t.wait_for("-->"), t.got)
            t.send("SP QX9USR @ QX0BBB\r\nWith a binary part\r\nsome text\r\n")
            t.send("#BIN#%d#|%05u#$5A8B1234#part.bin\r\n" % (len(data), crc))
            self.assertTrue(t.wait_for("#OK#"), t.got)
            t.send(data.replace(b"\xff", b"\xff\xff"))
            self.assertTrue(t.wait_for("-->"), t.got)
            self.assertIn(b"BIN-RX OK", t.got)
            self.assertTrue(b.wait_mails("user/qx9usr", 1, 60))
        finally:
            if t:
                t.close()
            sa.stop()
            sb.stop()
        name = b.mails("user/qx9usr")[0][0].lower()
        with open(b.file("user", "qx9usr", name), "rb") as f:
            stored = f.read()
        self.assertTrue(stored.endswith(data), stored[-60:])
        self.assertIn(b"some text", stored)


if __name__ == "__main__":
    unittest.main()
