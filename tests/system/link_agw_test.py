#!/usr/bin/env python3
"""A user reaches the mailbox over real AX.25: two software TNCs joined by a simulated radio
channel, the mailbox on one as an AGW client, the user on the other.

Skips (with the reason printed, exit code 77, which ctest shows as skipped) when the software
TNC is not installed or does not start on this machine, or the shared AGW tools are absent."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import station_support

BIN = os.environ.get("VELMORA_BIN", "build/velmora")
SOURCE = os.environ.get("VELMORA_SOURCE_DIR", os.path.dirname(os.path.dirname(
    os.path.dirname(os.path.abspath(__file__)))))
TOOLS = os.path.join(station_support.shared_dir(), "tools", "agw")

USER = "DL1USR"
BOX = "QX0BOX"
INIT = ("boxaddress QX0BOX.#LOCAL.USA.NOAM\r\n"
        "sysopcall QX0SYS\r\n"
        "disable 0\r\n"
        "mycall QX0BOX\r\n")


def free_port():
    """A free port the TNC accepts: it takes AGW ports up to 49151 only."""
    import random
    for _ in range(200):
        port = random.randint(20000, 32000)
        s = socket.socket()
        try:
            s.bind(("127.0.0.1", port))
            return port
        except OSError:
            continue
        finally:
            s.close()
    raise RuntimeError("no free port")


skip = station_support.skip


class LinkAgwTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not shutil.which("direwolf"):
            skip("direwolf is not installed (apt-get install direwolf)")
        if not os.path.exists(os.path.join(TOOLS, "start-pair.sh")):
            skip("the AGW pair recipe is not at " + TOOLS)
        sys.path.insert(0, TOOLS)
        import agwclient  # noqa: E402
        cls.agw = agwclient
        cls.tmp = tempfile.mkdtemp(prefix="velmora-agw-")
        cls.pair = os.path.join(cls.tmp, "pair")
        cls.port_a, cls.port_b = free_port(), free_port()
        env = dict(os.environ)
        env.update({"BAUD": "9600", "MAX_SECONDS": "600",
                    "EXTRA_CONF": "TXDELAY 5\nTXTAIL 2\nPERSIST 255\nSLOTTIME 1"})
        r = subprocess.run([os.path.join(TOOLS, "start-pair.sh"), cls.pair, str(cls.port_a),
                            str(cls.port_b)], env=env, capture_output=True, text=True, timeout=90)
        if r.returncode != 0:
            for side in ("a", "b"):
                log = os.path.join(cls.pair, side, "log")
                if os.path.exists(log):
                    with open(log, errors="replace") as f:
                        print("direwolf %s: %s" % (side, f.read()[-400:]))
            subprocess.run([os.path.join(TOOLS, "stop-pair.sh"), cls.pair], capture_output=True,
                           timeout=30)
            shutil.rmtree(cls.tmp, ignore_errors=True)
            skip("the direwolf pair does not start here: " + (r.stderr or r.stdout).strip()[-300:])

    @classmethod
    def tearDownClass(cls):
        subprocess.run([os.path.join(TOOLS, "stop-pair.sh"), cls.pair], capture_output=True,
                       timeout=30)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.home = os.path.join(self.tmp, "home")
        shutil.rmtree(self.home, ignore_errors=True)
        os.mkdir(self.home)
        with open(os.path.join(self.home, "link.vel"), "w") as f:
            f.write("agw server 127.0.0.1:%d\n" % self.port_a)
        with open(os.path.join(self.home, "init.vel"), "w", newline="") as f:
            f.write(INIT)
        self.proc = subprocess.Popen([BIN, "--home", self.home], cwd=self.tmp,
                                     stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.client = None

    def tearDown(self):
        if self.client:
            self.client.close()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.communicate(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.communicate()

    def syslog(self):
        path = os.path.join(self.home, "trace", "syslog.vel")
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("latin-1")

    def wait_syslog(self, text, timeout=15):
        end = time.time() + timeout
        while time.time() < end:
            if text in self.syslog():
                return True
            time.sleep(0.1)
        return False

    def received(self, seconds, until=None):
        """Bytes the mailbox sent to the user within `seconds` (or until `until` shows)."""
        got = b""
        end = time.time() + seconds
        while time.time() < end:
            got += self.client.take_data(USER, BOX, 1 << 16, 0.2)
            if until and any(u in got for u in until):
                break
        return got

    def test_user_connects_gets_an_answer_and_the_link_ends(self):
        self.assertTrue(self.wait_syslog("agw: connected to"), self.syslog())
        self.client = self.agw.AGWClient(port=self.port_b, name="user")
        self.assertTrue(self.client.register(USER))
        time.sleep(1.0)  # the mailbox registers its calls at its next listening round
        took = None
        for _ in range(3):
            took = self.client.connect(USER, BOX, timeout=30)
            if took is not None:
                break
        self.assertIsNotNone(took, "no link to %s: %s" % (BOX, self.syslog()))
        got = self.received(30, until=(b"-->",))
        self.assertIn(b"Velmora V1.06b53 (DOS)", got)
        self.assertIn(b"(DL1USR)-->", got)
        # A command and its answer, then QUIT: the mailbox takes the link down.
        self.client.send_data(USER, BOX, b"WHOAMI\r")
        answer = self.received(30, until=(b"-->",))
        self.assertIn(b"You are (DL1USR).", answer)
        self.client.send_data(USER, BOX, b"QUIT\r")
        f = self.client.wait_event("d", 60, lambda f: f.call_from == BOX)
        self.assertIsNotNone(f, "the mailbox did not take the link down")

    def test_a_new_link_after_the_user_left_during_an_answer_gets_its_answers(self):
        """The user leaves while the mailbox's frames are still queued in the packet engine,
        which goes on counting them for the pair of calls; a new link between the same calls
        must still get its answers (it got its greeting and then nothing)."""
        self.assertTrue(self.wait_syslog("agw: connected to"), self.syslog())
        self.client = self.agw.AGWClient(port=self.port_b, name="user")
        self.assertTrue(self.client.register(USER))
        time.sleep(1.0)
        self.assertIsNotNone(self.client.connect(USER, BOX, timeout=30), self.syslog())
        self.assertIn(b"(DL1USR)-->", self.received(30, until=(b"-->",)))
        self.client.send_data(USER, BOX, b"HELP ALL\r")
        self.assertTrue(self.received(30, until=(b"\r",)))
        self.client.send("d", USER, BOX)  # while the long answer is still being sent
        self.assertIsNotNone(self.client.wait_event("d", 60, lambda f: f.call_from == BOX))
        time.sleep(2.0)
        self.assertIsNotNone(self.client.connect(USER, BOX, timeout=30), self.syslog())
        self.assertIn(b"(DL1USR)-->", self.received(30, until=(b"-->",)))
        self.client.send_data(USER, BOX, b"HELP INDEX\r")
        answer = self.received(30, until=(b"-->",))
        self.assertGreater(len(answer), 1000, answer)
        self.assertIn(b"(DL1USR)-->", answer)
        self.client.send_data(USER, BOX, b"QUIT\r")
        f = self.client.wait_event("d", 60, lambda f: f.call_from == BOX)
        self.assertIsNotNone(f, "the mailbox did not take the link down")

if __name__ == "__main__":
    unittest.main(verbosity=2)
