#!/usr/bin/env python3
"""The TCP listener under load and abuse: long answers arrive whole, a peer that stops reading
is cut after the link time-out, option floods and connect storms leave memory and handles
alone, and silent strangers never keep a user out."""
import os
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from reading_test import mail_file, mailname
from station_support import Terminal, free_port

BIN = os.environ.get("VELMORA_BIN", "build/velmora")

INIT = ("boxaddress QX0BOX.#LOCAL.USA.NOAM\r\n"
        "sysopcall QX0SYS\r\n"
        "disable 0\r\n"
        "mycall QX0BOX\r\n")

IAC, DO = 255, 253
PROMPT = b"(ALL)-->"


def bulletin_text(lines, tag):
    return "".join("%s line %05d of a long bulletin, words to fill the line.\r\n" % (tag, i)
                   for i in range(lines))


class Source(Terminal):
    """A terminal whose connection comes from the loopback address `source`."""

    def __init__(self, port, source, rcvbuf=None):
        self.sock = socket.socket()
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.bind((source, 0))
        self.sock.settimeout(10)
        self.sock.connect(("127.0.0.1", port))
        self.sock.settimeout(0.2)
        self.got = b""
        self.closed = False


class LinkTcpLimitsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmora-tcplim-")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(os.path.join(self.home, "info", "all"))
        self.port = free_port()
        with open(os.path.join(self.home, "link.vel"), "w") as f:
            f.write("tcp listen 127.0.0.1:%d\ntimeout 2\n" % self.port)
        with open(os.path.join(self.home, "init.vel"), "w", newline="") as f:
            f.write(INIT)
        # Bulletin 1 has 12 kB of text, bulletin 2 far more than any socket buffers hold.
        base = int(time.time()) - 86400
        self.short_text = bulletin_text(200, "Short")
        for i, (lines, tag) in enumerate(((200, "Short"), (8000, "Huge"))):
            name = mailname(base + i * 600).lower()
            with open(os.path.join(self.home, "info", "all", name), "wb") as f:
                f.write(mail_file("ALL", "QX0OTH", "B%dQX0OTH" % i, "B", "Bulletin %d" % (i + 1),
                                  bulletin_text(lines, tag)))
        self.proc = None
        self.console = b""
        self.terminals = []

    def tearDown(self):
        for t in self.terminals:
            t.close()
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.communicate(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.communicate()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self):
        self.proc = subprocess.Popen([BIN, "--home", self.home], cwd=self.tmp,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        end = time.time() + 15
        while time.time() < end:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        else:
            self.fail("the mailbox does not listen on port %d" % self.port)
        self.assertTrue(self.console_wait("login: "), self.console)
        self.proc.stdin.write(b"DL1ABC\nALTER PW pw-lim\nQUIT\n")
        self.proc.stdin.flush()
        self.assertTrue(self.console_wait("login: ", 2), self.console)

    def console_wait(self, marker, count=1, timeout=20.0):
        end = time.time() + timeout
        while time.time() < end:
            if self.console.count(marker.encode()) >= count:
                return True
            r, _, _ = select.select([self.proc.stdout], [], [], 0.1)
            if r:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
                    break
                self.console += chunk
        return self.console.count(marker.encode()) >= count

    def terminal(self, source="127.0.0.1", rcvbuf=None):
        t = Source(self.port, source, rcvbuf)
        self.terminals.append(t)
        return t

    def user(self, source="127.0.0.1", rcvbuf=None, timeout=15.0):
        t = self.terminal(source, rcvbuf)
        self.assertTrue(t.login("DL1ABC", "pw-lim"), t.got)
        self.assertTrue(t.wait_for("(DL1ABC)-->", timeout), t.got)
        return t

    def rss_kb(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def syslog(self):
        path = os.path.join(self.home, "trace", "syslog.vel")
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("latin-1")

    def read_short_bulletin(self, t):
        t.got = b""
        t.send("READ ALL 1\r\n")
        self.assertTrue(t.wait_for(PROMPT, 15), t.got[-300:])
        self.assertIn(self.short_text.encode(), t.got)

    def test_long_answers_arrive_whole(self):
        self.start()
        t = self.user()
        t.got = b""
        t.send("HELP ALL\r\n")
        self.assertTrue(t.wait_for("(DL1ABC)-->", 15), t.got[-300:])
        self.assertGreater(len(t.got), 12000)
        self.read_short_bulletin(t)

    def test_peer_that_never_reads_is_cut_and_others_are_served(self):
        self.start()
        stuck = self.user(rcvbuf=4096)
        stuck.send("READ ALL 2\r\n")  # about 500 kB, and never read
        time.sleep(1)
        other = self.user("127.0.0.3")
        self.read_short_bulletin(other)
        time.sleep(3)
        # Cut after the link time-out of 2 s: the rest of what was buffered, then the end.
        self.assertTrue(stuck.wait_closed(30), len(stuck.got))
        self.assertLess(len(stuck.got), 400000)
        self.assertIn("link cut", self.syslog())
        self.read_short_bulletin(other)

    def test_option_flood_keeps_memory_bounded(self):
        self.start()
        before = self.rss_kb()
        flood = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        flood.setblocking(False)
        chunk = bytes([IAC, DO, 1]) * 20000
        sent, end = 0, time.time() + 3
        while time.time() < end:
            try:
                sent += flood.send(chunk)
            except BlockingIOError:
                time.sleep(0.01)
        after = self.rss_kb()
        self.assertLess(after - before, 30000, "%d kB sent, %d -> %d kB" % (sent >> 10, before,
                                                                             after))
        self.read_short_bulletin(self.user("127.0.0.4"))
        flood.close()

    def test_connect_close_storm_then_a_login_at_once(self):
        self.start()
        refused = 0
        for i in range(4200):
            s = socket.socket()
            s.bind(("127.0.0.%d" % (20 + i % 40), 0))
            try:
                s.connect(("127.0.0.1", self.port))
            except OSError:
                refused += 1
            s.close()
        self.assertLess(refused, 100)
        t = self.user()
        self.read_short_bulletin(t)

    def test_login_behind_a_queue_of_closed_connections(self):
        # The station falls behind (stopped) while more connections than the strangers'
        # quotas allow, in all and from the user's own address, come and go; it then accepts
        # them all in one go, the user's last. Those already gone must not count against him.
        self.start()
        os.kill(self.proc.pid, signal.SIGSTOP)
        try:
            sources = ["127.0.0.%d" % (20 + i % 40) for i in range(100)] + ["127.0.0.1"] * 10
            for source in sources:
                s = socket.socket()
                s.bind((source, 0))
                s.connect(("127.0.0.1", self.port))
                s.close()
            t = self.terminal()
        finally:
            os.kill(self.proc.pid, signal.SIGCONT)
        self.assertTrue(t.login("DL1ABC", "pw-lim"), t.got)
        self.assertTrue(t.wait_for("(DL1ABC)-->", 15), t.got)
        self.read_short_bulletin(t)

    def test_silent_connections_do_not_keep_a_user_out(self):
        self.start()
        silent = [self.terminal("127.0.0.2") for _ in range(100)]
        time.sleep(0.5)
        t = self.user()
        self.read_short_bulletin(t)
        for s in silent:
            s.pump()
        told = sum(b"too many logins from your address" in s.got for s in silent)
        self.assertGreater(told, 80)


if __name__ == "__main__":
    unittest.main(verbosity=2)
