#!/usr/bin/env python3
"""Users reach the mailbox over TCP: the login dialogue, telnet bytes, and a full station."""
import os
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from station_support import Terminal, free_port

BIN = os.environ.get("VELMORA_BIN", "build/velmora")

INIT = ("boxaddress QX0BOX.#LOCAL.USA.NOAM\r\n"
        "sysopcall QX0SYS\r\n"
        "disable 0\r\n"
        "mycall QX0BOX\r\n")

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240


class LinkTcpTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmora-tcp-")
        self.home = os.path.join(self.tmp, "home")
        os.mkdir(self.home)
        self.port = free_port()
        with open(os.path.join(self.home, "link.vel"), "w") as f:
            f.write("# system test\ntcp listen 127.0.0.1:%d\n" % self.port)
        with open(os.path.join(self.home, "init.vel"), "w", newline="") as f:
            f.write(INIT)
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

    def start(self, *extra):
        self.proc = subprocess.Popen([BIN, "--home", self.home] + list(extra), cwd=self.tmp,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        end = time.time() + 15
        while time.time() < end:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        self.fail("the mailbox does not listen on port %d" % self.port)

    def terminal(self):
        t = Terminal(self.port)
        self.terminals.append(t)
        return t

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

    def provision(self, call, password):
        """Gives a user a login password at the sysop console of the running station."""
        logins = self.console.count(b"login: ")
        self.assertTrue(self.console_wait("login: ", logins), self.console)
        self.proc.stdin.write(("%s\nALTER PW %s\nQUIT\n" % (call, password)).encode())
        self.proc.stdin.flush()
        self.assertTrue(self.console_wait("login: ", logins + 1), self.console)

    def syslog(self):
        path = os.path.join(self.home, "trace", "syslog.vel")
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("latin-1")

    def test_call_without_password_is_refused_with_a_clear_line(self):
        self.start()
        t = self.terminal()
        self.assertTrue(t.login("dl1abc", "whatever"), t.got)
        self.assertTrue(t.wait_for("has no password"), t.got)
        self.assertTrue(t.wait_closed(), t.got)

    def test_invalid_calls_never_pass(self):
        self.start()
        t = self.terminal()
        self.assertTrue(t.wait_for("Call:"))
        for bad in ("../../etc", "DL1ABC;SYSOP", "DL1ABC-99"):
            t.send(bad + "\r\n")
            time.sleep(0.1)
        self.assertTrue(t.wait_for("Invalid call sign."), t.got)
        self.assertTrue(t.wait_closed(), t.got)
        self.assertNotIn(b"Password:", t.got)

    def test_telnet_options_are_answered_and_stripped(self):
        self.start()
        t = self.terminal()
        self.assertTrue(t.wait_for("Call:"))
        t.send(bytes([IAC, DO, 1, IAC, WILL, 31, IAC, SB, 31, 0, 80, 0, 24, IAC, SE]) +
               b"DL" + bytes([IAC, WILL, 3]) + b"1ABC\r\n")
        self.assertTrue(t.wait_for("Password:"), t.got)
        self.assertIn(bytes([IAC, WONT, 1]), t.got)
        self.assertIn(bytes([IAC, DONT, 31]), t.got)
        self.assertIn(bytes([IAC, DONT, 3]), t.got)

    def test_password_logins(self):
        self.start()
        self.provision("DL1ABC", "s3cret-pw")
        good = self.terminal()
        self.assertTrue(good.login("dl1abc-3", "s3cret-pw"))
        self.assertTrue(good.wait_for("(DL1ABC)-->"), good.got)
        self.assertNotIn(b"Password", good.got.split(b"Password:", 1)[1])  # not asked again
        good.got = b""
        good.send("WHOAMI\r\n")
        self.assertTrue(good.wait_for("You are (DL1ABC)."), good.got)
        bad = self.terminal()
        self.assertTrue(bad.login("DL1ABC", "s3cret-px"))
        self.assertTrue(bad.wait_for("Wrong call sign or password."), bad.got)
        self.assertTrue(bad.wait_closed())
        good.send("QUIT\r\n")
        self.assertTrue(good.wait_closed(), good.got)
        self.assertNotIn("s3cret", self.syslog())

    def test_demo_sysop_logs_in_with_the_generated_password(self):
        os.remove(os.path.join(self.home, "init.vel"))  # the demo seeds its own
        self.start("--demo")
        path = os.path.join(self.home, "demopw.vel")
        end = time.time() + 15
        while time.time() < end and not os.path.exists(path):
            time.sleep(0.1)
        time.sleep(0.2)
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
        with open(path) as f:
            pw = f.read().strip()
        self.assertGreaterEqual(len(pw), 8)
        t = self.terminal()
        self.assertTrue(t.login("N0CALL", pw))
        self.assertTrue(t.wait_for("(N0CALL)-->"), t.got)
        self.assertTrue(self.console_wait("demopw.vel"), self.console)
        self.assertNotIn(pw.encode(), self.console)
        self.assertNotIn(pw, self.syslog())

    def test_seventy_users_and_one_more(self):
        self.start()
        self.provision("DL1ABC", "pw-many")
        users = []
        for i in range(70):
            t = self.terminal()
            # Seventy terminals are read one after the other: a read that finds nothing more
            # gives up at once instead of waiting the usual 0.2 s, or the turns add up to
            # most of a minute.
            t.sock.settimeout(0.01)
            self.assertTrue(t.login("DL1ABC-%d" % (i % 16), "pw-many"))
            users.append(t)
        for t in users:
            self.assertTrue(t.wait_for("(DL1ABC)-->", 30), t.got)
        extra = self.terminal()
        self.assertTrue(extra.login("DL1ABC", "pw-many"))
        # One more is served or told politely that the mailbox is full.
        self.assertTrue(extra.wait_for("(DL1ABC)-->", 40) or b"busy" in extra.got or
                        b"no more sessions" in extra.got, extra.got)
        for t in users:
            t.got = b""
            t.send("WHOAMI\r\n")
        for t in users:
            self.assertTrue(t.wait_for("You are (DL1ABC).", 30), t.got)
            self.assertFalse(t.closed)


if __name__ == "__main__":
    unittest.main(verbosity=2)
