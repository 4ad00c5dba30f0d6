#!/usr/bin/env python3
"""The program as a user starts it: options, a home directory, and an orderly stop."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from station_support import Terminal, free_port

BIN = os.environ.get("VELMORA_BIN", "build/velmora")
BANNER = "Velmora Packet-Radio Mailbox V1.06b53  \n"
USAGE_LIST = (" /C  use only 25 display lines (no VGA screen)\n"
              " /M  use monochrome color set (for LCD display)\n"
              " /N  do not write into video memory\n"
              " /F  shows maximum of accessible file handles\n"
              "Note: FLEXNET.EXE must be resident for packet-radio usage.\n")
# The options of this build follow the text of the DOS program.
LINUX_USAGE = ("\n%s [--home DIR] [--demo] [/C] [/M] [/N] [/F]\n"
               " --home DIR  the station's home directory (else $VELMORA_HOME, else the"
               " directory\n"
               "             of the program)\n"
               " --demo      a new home gets a demo station that runs at once\n"
               " --help      this text\n"
               " --version   the version of the program\n")


def wait_for(pred, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        if pred():
            return True
        time.sleep(0.05)
    return False


class StartupTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmora-sys-")
        self.home = os.path.join(self.tmp, "home")
        os.mkdir(self.home)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_unknown_option_prints_usage(self):
        for option in ("/X", "--help", "-h"):
            with self.subTest(option):
                r = subprocess.run([BIN, option], capture_output=True, text=True, timeout=10,
                                   cwd=self.tmp)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stdout, BANNER + "\n%s [/C] [/M] [/F]\n" % BIN + USAGE_LIST +
                                 LINUX_USAGE % BIN)
                self.assertEqual(os.listdir(self.tmp), ["home"])  # no station was started

    def test_version(self):
        r = subprocess.run([BIN, "--home", self.home, "--version"], capture_output=True,
                           text=True, timeout=10)
        self.assertEqual(r.returncode, 0)
        self.assertRegex(r.stdout, r"^" + BANNER + r"velmora V1\.06b53, compiled \w{3} [ \d]\d "
                         r"\d{4} \d\d:\d\d:\d\d\n$")
        self.assertEqual(os.listdir(self.home), [])

    def test_file_handle_test_runs_last_option_first(self):
        r = subprocess.run([BIN, "/F", "/C"], capture_output=True, text=True, timeout=10,
                           cwd=self.tmp)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, BANNER + "FILES=100\n")
        self.assertFalse([f for f in os.listdir(self.tmp) if f.startswith("$$")])

    def start(self, *args, env=None):
        e = dict(os.environ)
        e.update(env or {})
        return subprocess.Popen([BIN] + list(args), cwd=self.tmp, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=e)

    def stop(self, p, sig=signal.SIGTERM):
        p.send_signal(sig)
        out, err = p.communicate(timeout=15)
        return p.returncode, out.decode(), err.decode()

    def syslog(self):
        path = os.path.join(self.home, "trace", "syslog.vel")
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("latin-1")

    def test_start_in_home_and_stop_on_sigterm(self):
        os.makedirs(os.path.join(self.home, "temp"))
        with open(os.path.join(self.home, "temp", "old.tmp"), "w") as f:
            f.write("x")
        p = self.start("--home", self.home)
        self.assertTrue(wait_for(lambda: "Start: V1.06b53" in self.syslog()), self.syslog())
        rc, out, err = self.stop(p)
        self.assertEqual(rc, 0, err)
        log = self.syslog()
        self.assertIn("#L emptytempdir: Cleaned temp directory\r\n", log)
        self.assertRegex(log, r"\d\d\.\d\d\.\d\d \d\d:\d\d:\d\d[lz] SYSTEM: #L l2sim: "
                              r"stop V1.06b53 DOS \(SIGTERM\)\r\n")
        for d in ("log", "trace", "temp", "fwd", "fwd/export", "fwd/import", "msg", "fwd/fbb",
                  "fwd/wlog"):
            self.assertTrue(os.path.isdir(os.path.join(self.home, d)), d)
        self.assertEqual(os.listdir(os.path.join(self.home, "temp")), [])
        self.assertIn("Start: V1.06b53", err)

    def test_home_from_environment_and_sigint_when_headless(self):
        p = self.start(env={"VELMORA_HOME": self.home})
        self.assertTrue(wait_for(lambda: "Start: V1.06b53" in self.syslog()))
        rc, _, err = self.stop(p, signal.SIGINT)
        self.assertEqual(rc, 0, err)
        self.assertIn("stop V1.06b53 DOS (SIGINT)", self.syslog())
        self.assertNotIn("Cleaned temp directory", self.syslog())

    def test_second_start_on_the_same_home_exits_with_code_1(self):
        port = free_port()
        with open(os.path.join(self.home, "link.vel"), "w") as f:
            f.write("tcp listen 127.0.0.1:%d\n" % port)
        first = self.start("--home", self.home)
        try:
            self.assertTrue(wait_for(lambda: "Start: V1.06b53" in self.syslog()), self.syslog())
            term = Terminal(port)
            self.assertTrue(term.wait_for("Call:"), term.got)
            term.close()
            # Started again on the same directory, by another name for it too.
            link = os.path.join(self.tmp, "alias")
            os.symlink(self.home, link)
            for home in (self.home, link):
                second = self.start("--home", home)
                try:
                    out, err = second.communicate(timeout=15)
                except subprocess.TimeoutExpired:
                    second.kill()
                    second.communicate()
                    self.fail("a second station runs on the same home")
                self.assertEqual(second.returncode, 1)
                self.assertIn("already in use by another station", err.decode())
            self.assertEqual(self.syslog().count("Start: V1.06b53"), 1, self.syslog())
            # The first one still serves its users.
            term = Terminal(port)
            self.assertTrue(term.wait_for("Call:"), term.got)
            term.close()
        finally:
            rc, _, err = self.stop(first)
        self.assertEqual(rc, 0, err)
        # Once the first has stopped, the home is free again.
        again = self.start("--home", self.home)
        self.assertTrue(wait_for(lambda: self.syslog().count("Start: V1.06b53") == 2))
        rc, _, err = self.stop(again)
        self.assertEqual(rc, 0, err)

    def test_missing_home_is_a_clear_error(self):
        r = subprocess.run([BIN, "--home", os.path.join(self.tmp, "none")], capture_output=True,
                           text=True, timeout=10, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 1)
        self.assertIn("cannot use home directory", r.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
