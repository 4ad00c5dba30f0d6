"""What the forwarding system tests share: a station home with its partners, login passwords
set at the console before the partners are known, queue and mail-file readers, a scripted
forward partner on a TCP socket, and a station with such a partner for test cases."""
import os
import shutil
import socket
import tempfile
import time
import unittest

from station_support import Station, free_port


def write(path, text):
    with open(path, "w", newline="") as f:
        f.write(text)


class Home:
    """A station home: call, TCP port, fwd.vel and link.vel lines, users with passwords."""

    def __init__(self, root, call, users=(), fwd="", routes=(), init_extra=""):
        self.call = call
        self.path = os.path.join(root, call.lower())
        os.mkdir(self.path)
        self.port = free_port()
        write(os.path.join(self.path, "init.vel"),
              "boxaddress %s.#LOCAL.USA.NOAM\r\nsysopcall QX9SYS\r\ndisable 0\r\n"
              "mycall %s\r\n%s" % (call, call, init_extra))
        write(os.path.join(self.path, "bulletin.vel"), "all 30 1\nlocal 30 1\n")
        write(os.path.join(self.path, "link.vel"),
              "tcp listen 127.0.0.1:%d\n" % self.port +
              "".join("tcp route %s\n" % r for r in routes))
        # Passwords first: a call logged in at the console while it is a partner would be
        # taken as a forward session.
        if users:
            lines = []
            for user, pw, extra in users:
                lines += [user, "A PW " + pw] + list(extra) + ["QUIT"]
            st = Station(self.path)
            assert st.wait_for("%s login: " % call), st.text()
            st.type("".join(l + "\n" for l in lines))
            assert st.wait_for("%s login: " % call, len(users) + 1), st.text()
            st.stop()
        write(os.path.join(self.path, "fwd.vel"), fwd)

    def file(self, *parts):
        return os.path.join(self.path, *parts)

    def queue(self, name):
        p = self.file("fwd", name)
        if not os.path.exists(p):
            return []
        with open(p, "rb") as f:
            lines = f.read().decode("latin-1").split("\r\n")
        return [l for l in lines if l and not l.startswith(" ")]

    def mails(self, board_dir):
        """(name, lines) of each mail file of a board directory, in name order."""
        d = self.file(*board_dir.split("/"))
        if not os.path.isdir(d):
            return []
        out = []
        for n in sorted(x for x in os.listdir(d) if x != "list.vel"):
            with open(os.path.join(d, n), "rb") as f:
                out.append((n.upper(), f.read().decode("latin-1").split("\r\n")))
        return out

    def wait_mails(self, board_dir, count, timeout=60.0):
        end = time.time() + timeout
        while time.time() < end:
            if len(self.mails(board_dir)) >= count:
                return True
            time.sleep(0.2)
        return False


def console(station, call, lines):
    """Logs in at the console as the sysop and types the lines, ending with QUIT."""
    station.type(".\n" + "".join(l + "\n" for l in lines) + "QUIT\n")


class Peer:
    """A scripted forward partner: reads lines (CR or CR LF ended) and sends lines."""

    def __init__(self, sock):
        self.sock = sock
        self.sock.settimeout(0.2)
        self.buf = b""
        self.closed = False
        self.log = []

    @staticmethod
    def connect(port):
        return Peer(socket.create_connection(("127.0.0.1", port), timeout=10))

    def pump(self):
        try:
            data = self.sock.recv(65536)
            if not data:
                self.closed = True
            self.buf += data
        except (socket.timeout, BlockingIOError):
            pass
        except OSError:
            self.closed = True

    def read_until(self, text, timeout=20.0):
        """Everything up to and including `text` (bytes or str), or None."""
        if isinstance(text, str):
            text = text.encode("latin-1")
        end = time.time() + timeout
        while time.time() < end:
            i = self.buf.find(text)
            if i >= 0:
                got, self.buf = self.buf[:i + len(text)], self.buf[i + len(text):]
                self.log.append(("<<", got))
                return got.decode("latin-1")
            if self.closed:
                break
            self.pump()
        return None

    def line(self, timeout=20.0):
        """One line without its end; telnet option bytes dropped."""
        got = self.read_until(b"\r", timeout)
        if got is None:
            return None
        if self.buf.startswith(b"\n"):
            self.buf = self.buf[1:]
        return strip_telnet(got[:-1]).lstrip("\n")

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("latin-1")
        self.log.append((">>", data))
        self.sock.sendall(data)

    def wait_closed(self, timeout=20.0):
        end = time.time() + timeout
        while time.time() < end and not self.closed:
            self.pump()
        return self.closed

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def strip_telnet(text):
    out, i = "", 0
    while i < len(text):
        c = text[i]
        if c == "\xff" and i + 1 < len(text):
            i += 3 if text[i + 1] in "\xfb\xfc\xfd\xfe" else 2
            continue
        out += c
        i += 1
    return out


def login(peer, call, password):
    """Answers the station's Call: and Password: with both lines at once."""
    assert peer.read_until("Call:") is not None
    peer.send("%s\r\n%s\r\n" % (call, password))


PW = "alpha-beta-7"
# A listed partner's side keeps the turn about 200 s after sending; the tests shorten that
# (test seam of the binary).
FAST = dict(os.environ, VELMORA_TEST_FWDLINGER="3")


def answer(challenge, password):
    """The partner's answer to "n n n n n": the password characters in a group of six."""
    nums = [int(x) for x in challenge.split()]
    return " xxxxx " + "".join(password[n - 1] for n in nums) + " yyyyy"


class ScriptedPartnerCase(unittest.TestCase):
    """The station QX0AAA and a partner QX0PPP played by the test."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmora-fwdp-")
        self.home = Home(self.tmp, "QX0AAA", users=[("QX0PPP", PW, [])],
                         fwd="QX0PPP - QX0PPP\n  QX0PPP WW\n", init_extra="fwdtrace 1\r\n")
        self.st = Station(self.home.path)
        self.assertTrue(self.st.wait_for("QX0AAA login: "))

    def tearDown(self):
        self.st.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def syslog(self):
        path = self.home.file("trace", "syslog.vel")
        if not os.path.exists(path):
            return ""
        with open(path, encoding="latin-1") as f:
            return f.read()

    def partner(self, rcvbuf=None):
        """Logged in; returns the peer and the challenge of the station's SID."""
        if rcvbuf:
            sock = socket.socket()
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
            sock.settimeout(10)
            sock.connect(("127.0.0.1", self.home.port))
            p = Peer(sock)
        else:
            p = Peer.connect(self.home.port)
        login(p, "QX0PPP", PW)
        while True:
            l = p.line()
            self.assertIsNotNone(l, p.buf)
            if "[Velmora-" in l:  # the password prompt may stand before it
                l = l[l.index("[Velmora-"):]
                break
        self.assertEqual(p.line(), ">")
        return p, l.split("$]", 1)[1]

    def restart(self, env, link_line=None):
        self.st.stop()
        if link_line:
            with open(self.home.file("link.vel"), "a") as f:
                f.write(link_line + "\n")
        self.st = Station(self.home.path, env=env)
        self.assertTrue(self.st.wait_for("QX0AAA login: "))

    def session(self):
        """Logged in with the right answer to the password challenge; the station prompted."""
        p, challenge = self.partner()
        p.send("[XYZ-1.0-HM$]" + answer(challenge, PW) + "\r")
        self.assertEqual(p.line(), ">")
        return p
