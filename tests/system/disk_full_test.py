#!/usr/bin/env python3
"""A full disk, as users over TCP and the sysop at the console meet it: the mail is refused
before its text is asked for (an empty disk included), the box closes, opens by itself once
there is room with a margin, and the sysop can open it with ENABLE or "disable 0".

The free space comes from the binary's test seam: VELMORA_TEST_DISKFREE names a file whose
number is the free space in kilobytes of every file system, read at every measurement."""
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from station_support import MS, Terminal, free_port

BIN = os.environ.get("VELMORA_BIN", "build/velmora")

INIT = ("boxaddress QX0BOX.#LOCAL.USA.NOAM\r\n"
        "sysopcall QX0SYS\r\n"
        "disable 0\r\n"
        "mycall QX0BOX\r\n")
CLOSED = MS[73].replace("%s", "QX0BOX")
PROMPT = "QX0BOX login: "


class DiskFullTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmora-disk-")
        self.home = os.path.join(self.tmp, "home")
        os.mkdir(self.home)
        self.port = free_port()
        with open(os.path.join(self.home, "link.vel"), "w") as f:
            f.write("tcp listen 127.0.0.1:%d\n" % self.port)
        with open(os.path.join(self.home, "init.vel"), "w", newline="") as f:
            f.write(INIT)
        with open(os.path.join(self.home, "bulletin.vel"), "w") as f:
            f.write("; Velmora Bulletin Listfile\n;\ntest       30   3\n")
        self.free = os.path.join(self.tmp, "free_kb")
        self.set_free(100000)
        env = dict(os.environ, VELMORA_TEST_DISKFREE=self.free)
        self.proc = subprocess.Popen([BIN, "--home", self.home], cwd=self.tmp, env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.console = b""
        self.terminals = []
        self.assertTrue(self.console_wait(PROMPT), self.console)
        self.provision("N1ABC", "s3cret-pw")

    def tearDown(self):
        for t in self.terminals:
            t.close()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.communicate(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.communicate()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def set_free(self, kb):
        with open(self.free + ".new", "w") as f:
            f.write("%d\n" % kb)
        os.replace(self.free + ".new", self.free)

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

    def sysop(self, *lines):
        """One console session of the sysop: the lines, then QUIT."""
        logins = self.console.count(PROMPT.encode())
        self.proc.stdin.write(("QX0SYS\n" + "".join(l + "\n" for l in lines) + "QUIT\n")
                              .encode())
        self.proc.stdin.flush()
        self.assertTrue(self.console_wait(PROMPT, logins + 1), self.console)

    def provision(self, call, password):
        logins = self.console.count(PROMPT.encode())
        self.proc.stdin.write(("%s\nALTER PW %s\nQUIT\n" % (call, password)).encode())
        self.proc.stdin.flush()
        self.assertTrue(self.console_wait(PROMPT, logins + 1), self.console)

    def user(self):
        t = Terminal(self.port)
        self.terminals.append(t)
        self.assertTrue(t.login("N1ABC", "s3cret-pw"), t.got)
        return t

    def logged_in(self):
        """A user who gets in; False when the box is closed for him."""
        t = self.user()
        if not t.wait_for(b"-->"):
            return False
        t.send("QUIT\r\n")
        t.wait_closed()
        return True

    def refused_as_closed(self):
        t = self.user()
        ok = t.wait_for(CLOSED.replace("\n", "\r"))
        t.send("\r\n")
        t.wait_closed()
        return ok and b"-->" not in t.got

    def syslog(self):
        with open(os.path.join(self.home, "trace", "syslog.vel"), "rb") as f:
            return f.read().decode("latin-1")

    def mails(self):
        d = os.path.join(self.home, "info", "test")
        return sorted(n for n in os.listdir(d) if n != "list.vel") if os.path.isdir(d) else []

    def send_bulletin(self, t, title):
        t.got = b""
        t.send("SB TEST\r\n")
        if not t.wait_for(MS[4].encode()):
            return False
        t.send(title + "\r\nline\r\n/EX\r\n")
        return t.wait_for(MS[8].replace("\n", "\r").encode())

    def test_refused_before_the_text_closed_and_opened_again(self):
        for stored, kb in enumerate((0, 999)):
            # A user who is in when the disk fills up is told before he types his mail.
            self.set_free(100000)
            t = self.user()
            self.assertTrue(t.wait_for(b"-->"), t.got)
            self.set_free(kb)
            t.got = b""
            t.send("SB TEST\r\n")
            self.assertTrue(t.wait_for(b"No, disk is full\r"), t.got)
            self.assertNotIn(MS[4].encode(), t.got)
            t.send("QUIT\r\n")
            t.wait_closed()
            self.assertEqual(len(self.mails()), stored)
            self.assertIn("diskfull: disabled, disk full", self.syslog())
            # Closed now; room for one mail is not yet enough to open again.
            self.assertTrue(self.refused_as_closed())
            self.set_free(1500)
            self.assertTrue(self.refused_as_closed())
            # Room with a margin: the next user gets in and his mail is stored.
            self.set_free(5000)
            t = self.user()
            self.assertTrue(t.wait_for(b"-->"), t.got)
            self.assertTrue(self.send_bulletin(t, "After %d kB" % kb), t.got)
            t.send("QUIT\r\n")
            t.wait_closed()
            self.assertIn("diskfull: enabled, disk has room again", self.syslog())
        self.assertEqual(len(self.mails()), 2)
        with open(os.path.join(self.home, "init.vel"), "rb") as f:
            self.assertIn(b"disable 0\r\n", f.read())

    def test_sysop_opens_the_box_with_enable_or_the_setting(self):
        for words in (["ENABLE"], ["disable 0"]):
            self.set_free(0)
            t = self.user()
            self.assertTrue(t.wait_for(b"-->"), t.got)
            t.send("SB TEST\r\n")
            self.assertTrue(t.wait_for(b"No, disk is full\r"), t.got)
            t.send("QUIT\r\n")
            t.wait_closed()
            self.assertTrue(self.refused_as_closed())
            # The sysop is warned at login and opens the box while the disk is still full.
            self.sysop(*words)
            self.assertIn(b"***************** Disk is full *****************", self.console)
            self.assertTrue(self.logged_in(), words)
            with open(os.path.join(self.home, "init.vel"), "rb") as f:
                self.assertIn(b"disable 0\r\n", f.read())
        # DISABLE closes it for good, even with room.
        self.set_free(100000)
        self.sysop("DISABLE")
        self.assertIn(b"Box disabled", self.console)
        self.assertTrue(self.refused_as_closed())


if __name__ == "__main__":
    unittest.main(verbosity=2)
