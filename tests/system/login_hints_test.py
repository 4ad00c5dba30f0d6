#!/usr/bin/env python3
"""The demo station's start tells how to log in, and only the ways that are really open: the
console while standard input can type, TCP while its port listens; each line once. The lines
are then followed as a newcomer would: "." at the console, telnet with the password set there."""
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import station_support

CONSOLE = 'Log in at the console with your call sign, or "." as the sysop.'
NONE = "No login is open: the console has no input and no TCP port listens."
PROMPT = "(? = help) (N0CALL)-->"


def tcp_line(port):
    # The demo station's sysop gets a random password in demopw.vel.
    return ("Log in over TCP with telnet 127.0.0.1 %d: the sysop's call sign, then the password"
            " in demopw.vel (change it with ALTER PW)." % port)


class Station(station_support.Station):
    """The demo station; the greeting lines are what its start printed."""

    def __init__(self, home, stdin):
        super().__init__(home, "--demo", stdin=stdin, stderr=subprocess.DEVNULL)

    def greeting(self):
        """The lines between the station line and the stop hint."""
        self.wait_for("Stop with")
        lines = self.out.decode("latin-1").splitlines()
        start = [i for i, l in enumerate(lines) if l.startswith("Station N0BBS")]
        stop = [i for i, l in enumerate(lines) if l.startswith("Stop with")]
        return lines[start[0] + 1:stop[0]] if start and stop else None

    def stop(self):
        if self.p.poll() is None:
            super().stop()


class LoginHintsTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="velmora-hints-")
        self.stations = []

    def tearDown(self):
        for s in self.stations:
            s.stop()
        shutil.rmtree(self.home, ignore_errors=True)

    def start(self, link, stdin):
        with open(os.path.join(self.home, "link.vel"), "w") as f:
            f.write("# system test\n" + link)
        s = Station(self.home, stdin)
        self.stations.append(s)
        return s

    def test_only_the_open_ways_in_are_shown_once(self):
        port = station_support.free_port()
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        busy = taken.getsockname()[1]
        cases = [
            ("typing console and TCP", "tcp listen 127.0.0.1:%d\n" % port, subprocess.PIPE,
             [CONSOLE, tcp_line(port)]),
            ("no console input", "tcp listen 127.0.0.1:%d\n" % port, subprocess.DEVNULL,
             [tcp_line(port)]),
            ("TCP port held by another program", "tcp listen 127.0.0.1:%d\n" % busy,
             subprocess.PIPE, [CONSOLE]),
            ("neither", "", subprocess.DEVNULL, [NONE]),
        ]
        try:
            for name, link, stdin, want in cases:
                with self.subTest(name):
                    s = self.start(link, stdin)
                    self.assertEqual(s.greeting(), want, s.out.decode("latin-1"))
                    s.stop()
        finally:
            taken.close()

    def test_a_newcomer_follows_the_lines(self):
        port = station_support.free_port()
        s = self.start("tcp listen 127.0.0.1:%d\n" % port, subprocess.PIPE)
        self.assertEqual(s.greeting(), [CONSOLE, tcp_line(port)])
        self.assertTrue(s.wait_for("N0BBS login: "))
        s.type(".\n")
        self.assertTrue(s.wait_for(PROMPT), s.out)
        # The demo sysop's password is where the line says, readable by the station only.
        path = os.path.join(self.home, "demopw.vel")
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
        with open(path) as f:
            password = f.read().strip()
        self.assertNotIn(password, s.out.decode("latin-1"))
        t = socket.create_connection(("127.0.0.1", port), timeout=10)
        try:
            got = b""

            def until(marker, timeout=10.0):
                nonlocal got
                end = time.time() + timeout
                t.settimeout(0.2)
                while marker not in got and time.time() < end:
                    try:
                        data = t.recv(4096)
                    except socket.timeout:
                        continue
                    if not data:
                        break
                    got += data
                return marker in got

            self.assertTrue(until(b"Call:"), got)
            t.sendall(b"N0CALL\r\n")
            self.assertTrue(until(b"Password:"), got)
            t.sendall(password.encode() + b"\r\n")
            self.assertTrue(until(PROMPT.encode()), got)
            got = b""
            t.sendall(b"time\r\n")
            self.assertTrue(until(PROMPT.encode()), got)
            self.assertRegex(got.decode("latin-1"), r"\w{3}, \d{4}-\w{3}-\d{2} \d{2}:\d{2}:\d{2}")
        finally:
            t.close()


if __name__ == "__main__":
    unittest.main()
