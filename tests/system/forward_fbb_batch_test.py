#!/usr/bin/env python3
"""FBB batch forwarding (B1, compressed) with an independent peer mailbox (the shared fbbpeer
tool): the station calls the peer and delivers a personal mail and a bulletin; the peer calls
the station (its FW command) and delivers a personal mail and a bulletin; and a transfer from
the peer that a proxy cuts in the middle is resumed from the station's fragment at the next
call, the peer sending only the rest."""
import os
import shutil
import tempfile
import time
import unittest

from cutting_proxy import CuttingProxy
from forward_ascii_support import Home, Peer, console
from forward_fbb_test import FbbPeer, peer_tool
from station_support import Station, free_port

PEER = "QX2FBB"
ME = "QX0AAA"
LOGIN_PW = "Peer-Login-42"
USER = "QX3ABC"  # a user of the peer with a call sign the station takes as a sender


def wait_log(peer, *parts, timeout=30.0):
    """True once a line of the peer's event log holds all the parts."""
    logdir = os.path.join(peer.dir, "data", "log")
    end = time.time() + timeout
    while time.time() < end:
        for n in os.listdir(logdir) if os.path.isdir(logdir) else []:
            with open(os.path.join(logdir, n), encoding="latin-1") as f:
                if any(all(p in l for p in parts) for l in f):
                    return True
        time.sleep(0.5)
    return False


def peer_mail(fbb, to, title, lines, kind="SP"):
    """A user of the peer sends a mail; returns the peer's mail number."""
    p = Peer.connect(fbb.port)
    p.read_until("Callsign : ")
    p.send(USER + "\r")
    p.read_until("(H for help) >\r\n")
    p.send("%s %s\r" % (kind, to))
    assert p.read_until("Enter the title") is not None, p.buf
    p.read_until("\r\n")
    p.send(title + "\r")
    p.read_until("\r\n")
    p.send("".join(l + "\r" for l in lines) + "/EX\r")
    got = p.read_until("(H for help) >\r\n")
    p.send("B\r")
    p.close()
    return got


class FbbBatchTest(unittest.TestCase):
    def setUp(self):
        self.tool = peer_tool()
        self.tmp = tempfile.mkdtemp(prefix="velmora-fbbx-")
        self.fbb = None
        self.proxy = None

    def tearDown(self):
        if self.proxy:
            self.proxy.stop()
        if self.fbb:
            self.fbb.stop()
        if not os.environ.get("VELMORA_KEEP_TMP"):
            shutil.rmtree(self.tmp, ignore_errors=True)

    def home(self, listen_port, fbb_port):
        home = Home(self.tmp, ME, users=[(PEER, LOGIN_PW, ["A SFPWTYPE OFF"])],
                    fwd="%s - %s\n  %s TEST.EU WW\n" % (PEER, PEER, PEER),
                    init_extra="fwdtrace 1\r\n")
        with open(home.file("link.vel"), "w") as f:
            f.write("tcp listen 127.0.0.1:%d\ntcp route %s 127.0.0.1:%d\n" %
                    (listen_port, PEER, fbb_port))
        return home

    def forward_now(self):
        self.fbb.session("TEST9", ["SYS", "FW %s" % ME], password="fbbpeer-sysop-pw")

    def test_both_directions(self):
        my_port = free_port()
        self.fbb = FbbPeer(self.tool, self.tmp, my_port)
        home = self.home(my_port, self.fbb.port)
        st = Station(home.path)
        try:
            self.assertTrue(st.wait_for("%s login: " % ME))
            body = ["compressed line %02d with some text to pack" % i for i in range(30)]
            console(st, ME, ["SP TEST3 @ %s" % PEER, "batch to the peer"] + body + ["/EX",
                             "SB ALL @ WW", "bulletin to the peer", "one bulletin line",
                             "/EX"])
            end = time.time() + 90
            while time.time() < end and (home.queue("u_%s.vel" % PEER.lower()) or
                                         home.queue("i_%s.vel" % PEER.lower())):
                time.sleep(0.5)
            self.assertEqual(home.queue("u_%s.vel" % PEER.lower()), [])
            self.assertEqual(home.queue("i_%s.vel" % PEER.lower()), [])
            self.assertTrue(wait_log(self.fbb, "T:TEST3@ ", "S:batch to the peer", timeout=120))
            listing = self.fbb.session("TEST3", ["R 101"])
            self.assertIn("\r\n".join(body), listing)
            mine = home.mails("user/test3") or home.mails("info/tmp/test3")
            self.assertTrue(mine and mine[0][1][1].startswith("*F"), mine)

            # The peer calls us and sends its own.
            peer_mail(self.fbb, "QX9USR @ %s" % ME, "from the peer",
                      ["peer line %02d" % i for i in range(40)])
            peer_mail(self.fbb, "ALL @ WW", "peer bulletin", ["peer bulletin text"], "SB")
            self.forward_now()
            self.assertTrue(home.wait_mails("user/qx9usr", 1, 90))
            self.assertTrue(home.wait_mails("info/all", 2, 90))
            _, lines = home.mails("user/qx9usr")[0]
            self.assertEqual(lines[3], "from the peer")
            for i in range(40):
                self.assertIn("peer line %02d" % i, lines)
            self.assertTrue(lines[0].startswith("QX9USR < %s ~%s" % (USER, PEER)), lines[0])
        finally:
            st.stop()
        with open(home.file("trace", "t_%s.vel" % PEER.lower()), encoding="latin-1") as f:
            trace = f.read()
        self.assertIn("[FBB Fwd outgoing connection]", trace)
        self.assertIn("[FBB Fwd incoming connection]", trace)
        self.assertIn("S FQ", trace.replace("R FQ", "S FQ"))

    def test_resume_when_the_peer_sends(self):
        my_port, proxy_port = free_port(), free_port()
        self.fbb = FbbPeer(self.tool, self.tmp, proxy_port)
        home = self.home(my_port, self.fbb.port)
        st = Station(home.path)
        # Text that packs poorly, so that the cut leaves a fragment of several kilobytes.
        import random
        rng = random.Random(7)
        lines = ["".join(rng.choice("0123456789abcdefghijklmnopqrstuvwxyz") for _ in range(70))
                 for _ in range(300)]
        try:
            self.assertTrue(st.wait_for("%s login: " % ME))
            self.proxy = CuttingProxy(proxy_port, my_port, 9000)
            peer_mail(self.fbb, "QX9USR @ %s" % ME, "resumed mail", lines)
            self.forward_now()
            end = time.time() + 60
            frag = home.file("fwd", "fbb")
            while time.time() < end and not (os.path.isdir(frag) and any(
                    n.endswith(".lhb") and os.path.getsize(os.path.join(frag, n)) > 4000
                    for n in os.listdir(frag))) or self.proxy.sessions < 1:
                time.sleep(0.3)
            time.sleep(3)
            self.assertEqual(home.mails("user/qx9usr"), [])
            frags = [n for n in os.listdir(frag) if n.endswith(".lhb")]
            self.assertEqual(len(frags), 1, frags)
            first = self.proxy.bytes_from_peer[0]
            self.forward_now()
            self.assertTrue(home.wait_mails("user/qx9usr", 1, 120))
            _, got = home.mails("user/qx9usr")[0]
            start = got.index(lines[0])
            self.assertEqual(got[start:start + len(lines)], lines)
            # Fragment and temporary text gone.
            self.assertEqual(os.listdir(frag), [])
        finally:
            st.stop()
        with open(home.file("trace", "t_%s.vel" % PEER.lower()), encoding="latin-1") as f:
            trace = f.read()
        self.assertRegex(trace, r"S FS !\d+")
        self.assertIn("---- Offset:", trace)
        # The second call carried the rest only.
        self.assertLess(self.proxy.bytes_from_peer[-1], first)


if __name__ == "__main__":
    peer_tool()  # without the peer the whole file is skipped (exit 77), before unittest runs
    unittest.main()
