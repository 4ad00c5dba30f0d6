#!/usr/bin/env python3
"""ASCII forwarding with an independent peer mailbox (the shared fbbpeer tool, a Debian
mailbox on loopback): the station calls the peer and delivers a personal mail; the peer calls
the station (its FW command), logs in with call and password typed ahead of the prompts, and
delivers one. Mails arrive intact, queues end empty, a delivered personal mail is erased."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from forward_ascii_support import Home, Peer, console
from station_support import Station, shared_dir, skip

PEER = "QX2FBB"
ME = "QX0AAA"
LOGIN_PW = "Peer-Login-42"
# A listed partner's side keeps the turn for about 200 s after sending (looking for new mail);
# the tests shorten that wait (test seam of the binary).
FAST = dict(os.environ, VELMORA_TEST_FWDLINGER="3")
SENDER = "QX3SND"


def peer_tool():
    tool = os.path.join(shared_dir(), "tools", "fbbpeer")
    if not os.path.isdir(tool):
        skip("no fbbpeer tool in %s" % tool)
    if not shutil.which("xfbbd"):
        skip("the peer mailbox (Debian package fbb) is not installed")
    return tool


class FbbPeer:
    def __init__(self, tool, root, partner_port):
        self.tool = tool
        self.dir = os.path.join(root, "peer")
        env = dict(os.environ, FBB_CALL=PEER, FBB_PARTNER=ME, FBB_LOGIN_PASSWORD=LOGIN_PW,
                   FBB_FWD_PERIOD="60")
        r = subprocess.run([os.path.join(tool, "start.sh"), self.dir, "0", str(partner_port)],
                           env=env, capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            raise RuntimeError("start.sh: " + r.stdout + r.stderr)
        with open(os.path.join(self.dir, "port")) as f:
            self.port = int(f.read().strip())

    def stop(self):
        subprocess.run([os.path.join(self.tool, "stop.sh"), self.dir], capture_output=True,
                       timeout=60)

    def session(self, call, lines, password=None):
        """Logs in as `call`, types the lines (each answered by the prompt), returns all."""
        p = Peer.connect(self.port)
        assert p.read_until("Callsign : ") is not None
        p.send(call + "\r")
        got = p.read_until("(H for help) >\r\n")
        assert got is not None, p.buf
        out = got
        for l in lines:
            p.send(l + "\r")
            wait = "\r\n" if l in ("SYS",) else "(H for help) >\r\n"
            g = p.read_until(wait)
            if l == "SYS" and password:
                p.send(password + "\r")
                g = (g or "") + (p.read_until("(H for help) >\r\n") or "")
            out += g or ""
        p.send("B\r")
        p.wait_closed(5)
        p.close()
        return out


class FbbForwardTest(unittest.TestCase):
    def setUp(self):
        self.tool = peer_tool()
        self.tmp = tempfile.mkdtemp(prefix="velmora-fbb-")
        self.fbb = None

    def tearDown(self):
        if self.fbb:
            self.fbb.stop()
        if not os.environ.get("VELMORA_KEEP_TMP"):
            shutil.rmtree(self.tmp, ignore_errors=True)

    def station(self, fbb_port):
        # The peer logs in with a password; its forward password stays off (it has none).
        return Home(self.tmp, ME,
                    users=[(PEER, LOGIN_PW, ["A SFPWTYPE OFF"])],
                    fwd="%s - %s\n  %s TEST.EU -A\n" % (PEER, PEER, PEER),
                    routes=["%s 127.0.0.1:%d" % (PEER, fbb_port)],
                    init_extra="fwdtrace 1\r\n")

    def test_we_call_the_peer(self):
        from station_support import free_port
        my_port = free_port()
        self.fbb = FbbPeer(self.tool, self.tmp, my_port)
        home = self.station(self.fbb.port)
        with open(home.file("link.vel"), "w") as f:
            f.write("tcp listen 127.0.0.1:%d\ntcp route %s 127.0.0.1:%d\n" %
                    (my_port, PEER, self.fbb.port))
        st = Station(home.path, env=FAST)
        try:
            self.assertTrue(st.wait_for("%s login: " % ME))
            # We call the peer: a personal mail for one of its users.
            console(st, ME, ["SP TEST3 @ %s" % PEER, "to the peer", "first line",
                             "second line", "/EX"])
            end = time.time() + 60
            while time.time() < end and home.queue("u_%s.vel" % PEER.lower()):
                time.sleep(0.5)
            self.assertEqual(home.queue("u_%s.vel" % PEER.lower()), [])
            # The peer's event log is written out only now and then; its user reads at once.
            end = time.time() + 30
            listing = self.fbb.session("TEST3", ["R 101"])
            while time.time() < end and "first line" not in listing:
                time.sleep(1)
                listing = self.fbb.session("TEST3", ["R 101"])
            self.assertIn("first line\r\nsecond line\r\n", listing)
            # TEST3 is no call sign here: the mail is filed under a board of that name.
            mine = home.mails("user/test3") or home.mails("info/tmp/test3")
            self.assertTrue(mine and mine[0][1][1].startswith("*F"), mine)

        finally:
            rc, out, err = st.stop()
        with open(home.file("trace", "t_%s.vel" % PEER.lower()), encoding="latin-1") as f:
            trace = f.read()
        self.assertIn("[RLI Fwd outgoing connection]", trace)

    def test_peer_calls_us(self):
        from station_support import free_port
        my_port = free_port()
        self.fbb = FbbPeer(self.tool, self.tmp, my_port)
        home = self.station(self.fbb.port)
        with open(home.file("link.vel"), "w") as f:
            f.write("tcp listen 127.0.0.1:%d\ntcp route %s 127.0.0.1:%d\n" %
                    (my_port, PEER, self.fbb.port))
        st = Station(home.path, env=FAST)
        try:
            self.assertTrue(st.wait_for("%s login: " % ME))
            # The peer calls us with FW and delivers a personal mail for our user (first: a
            # session of ours with the peer would keep it from calling).
            p = Peer.connect(self.fbb.port)
            p.read_until("Callsign : ")
            # The sender is a call sign: a mail from the peer's TEST2 would be refused here.
            p.send("%s\r" % SENDER)
            p.read_until("(H for help) >\r\n")
            p.send("SP QX9USR @ %s\r" % ME)
            self.assertIsNotNone(p.read_until("Enter the title"))
            p.read_until("\r\n")
            p.send("from the peer\r")
            p.read_until("\r\n")
            p.send("peer text line\rlast\r/EX\r")
            p.read_until("(H for help) >\r\n")
            p.send("B\r")
            p.close()
            sysop = self.fbb.session("TEST9", ["SYS", "FL", "FW %s" % ME],
                                     password="fbbpeer-sysop-pw")
            self.assertIn(" %s " % ME, sysop)  # in the peer's forward queue until delivered
            self.assertTrue(home.wait_mails("user/qx9usr", 1, 60))
            # The peer takes it off its queue once we prompted after the mail.
            end = time.time() + 20
            while True:
                queued = self.fbb.session("TEST9", ["SYS", "FL"], password="fbbpeer-sysop-pw")
                if " %s " % ME not in queued or time.time() > end:
                    break
                time.sleep(1)
            self.assertNotIn(" %s " % ME, queued)
            name, lines = home.mails("user/qx9usr")[0]
            self.assertIn("from the peer", lines)
            self.assertIn("peer text line", lines)
            self.assertIn("last", lines)
            self.assertTrue(lines[0].startswith("QX9USR < %s ~%s" % (SENDER, PEER)), lines[0])
        finally:
            st.stop()


if __name__ == "__main__":
    peer_tool()  # without the peer the whole file is skipped (exit 77), before unittest runs
    unittest.main()
