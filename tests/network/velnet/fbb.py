"""An fbb peer as a member of the network, run only through the shared tool that starts and
stops it (tools/fbbpeer: start.sh DIR PORT PARTNER_PORT, stop.sh DIR). The peer detaches
itself, so its stop is registered as a clean-up of the harness."""
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

from . import procs

# The longest directory the peer starts in: its paths (directory plus "/data/fbbdos" and the
# like) must stay short.
MAX_DIR = 28
SYSOP = "TEST9"
SYSOP_PASSWORD = "fbbpeer-sysop-pw"
PROMPT = b"(H for help) >\r\n"
# A line of the peer's event log for a mail it wrote: "MW 102B F:QX1AA T:NET@WW [126] S:..."
_MW = re.compile(r"\dM[WS] (\d+)([BPT]) F:(\S*) T:(\S*) \[\d+\] S:(.*)$")
_MID = re.compile(r"(?:Mid|Bid): (\S+)")


def tool_dir(shared):
    return os.path.join(shared, "tools", "fbbpeer") if shared else None


def missing(shared):
    """Why no fbb peer can run here, or None."""
    d = tool_dir(shared)
    if not d or not os.path.isfile(os.path.join(d, "start.sh")):
        return "the fbb peer tool is absent (%s)" % (d or "no shared directory")
    if not (os.path.exists("/usr/sbin/xfbbd") or shutil.which("xfbbd")):
        return "xfbbd is not installed (apt-get install fbb)"
    return None


class Peer:
    def __init__(self, call, root, shared):
        self.call = call
        self.dir = os.path.join(root, "peer")
        self.own_dir = len(self.dir) > MAX_DIR
        if self.own_dir:
            # The peer overflows a buffer of its own on longer paths and aborts at its start.
            self.dir = tempfile.mkdtemp(prefix="vf-", dir="/tmp")
        self.tools = tool_dir(shared)
        self.port = None
        self.pid = None
        self.log = os.path.join(root, "fbbpeer.log")
        os.makedirs(root, exist_ok=True)

    def start(self, partner, partner_port, password, period=60):
        self.partner = partner
        env = dict(os.environ, FBB_CALL=self.call, FBB_PARTNER=partner,
                   FBB_HROUTE="#VN.USA.NOAM".lstrip("#"), FBB_LOGIN_PASSWORD=password,
                   FBB_FWD_PERIOD=str(period))
        procs.at_exit(self.stop)
        with open(self.log, "ab") as log:
            r = subprocess.run(["bash", os.path.join(self.tools, "start.sh"), self.dir, "0",
                                str(partner_port)], env=env, stdout=log, stderr=log,
                               stdin=subprocess.DEVNULL, timeout=120)
        self._read_pid()
        if r.returncode != 0:
            self.stop()
            raise RuntimeError("fbb peer %s did not start (see %s)" % (self.call, self.log))
        with open(os.path.join(self.dir, "port")) as f:
            self.port = int(f.read().strip())

    def _read_pid(self):
        try:
            with open(os.path.join(self.dir, "xfbbd.pid")) as f:
                self.pid = int(f.read().strip())
        except (OSError, ValueError):
            pass

    def alive(self):
        if not self.pid:
            return False
        try:
            with open("/proc/%d/cmdline" % self.pid, "rb") as f:
                return b"xfbbd" in f.read()
        except OSError:
            return False

    def cpu_seconds(self):
        """CPU time the running peer used (user and system)."""
        try:
            with open("/proc/%d/stat" % self.pid) as f:
                w = f.read().rsplit(")", 1)[1].split()
            return (int(w[11]) + int(w[12])) / os.sysconf("SC_CLK_TCK")
        except (OSError, ValueError, TypeError, IndexError):
            return 0.0

    def stop(self):
        procs.forget(self.stop)
        if os.path.exists(os.path.join(self.dir, "xfbbd.pid")):
            with open(self.log, "ab") as log:
                subprocess.run(["bash", os.path.join(self.tools, "stop.sh"), self.dir],
                               stdout=log, stderr=log, stdin=subprocess.DEVNULL, timeout=60)
        if self.own_dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    # --- as a user and as its sysop, over its telnet port -------------------------------

    def login(self, call, timeout=60.0):
        """A telnet session of `call` at the peer, past its first prompt."""
        c = _Conn(self, timeout)
        c.until(b"Callsign : ")
        c.send(call + "\r")
        c.until(PROMPT)
        return c

    def session(self, call, lines, sysop=False, timeout=60.0):
        """Logs in as `call`, types the lines (each answered by the prompt), says B; all the
        peer answered. With `sysop` the SYS challenge is answered with the whole password."""
        c = self.login(call, timeout)
        try:
            if sysop:
                c.send("SYS\r")
                c.until(b"\r\n")
                c.send(SYSOP_PASSWORD + "\r")
                c.until(PROMPT)
            for l in lines:
                c.send(l + "\r")
                c.until(PROMPT)
            c.send("B\r")
            return "".join(c.got)
        finally:
            c.close()

    def send_mails(self, user, mails):
        """A user of the peer sends each of `mails` ((kind, to, at, title, text) with kind B or
        P); the peer's BID of each, in order. The send line is answered by the title question,
        the title by the text question, the text by the prompt."""
        c = self.login(user)
        try:
            for kind, to, at, title, text in mails:
                c.send("S%s %s @ %s\r" % (kind, to, at))
                c.until(b"Enter the title")
                c.until(b"\r\n")
                c.send(title + "\r")
                c.until(b"\r\n")
                c.send(text.replace("\n", "\r") + "\r/EX\r")
                c.until(PROMPT)
            c.send("B\r")
        finally:
            c.close()
        got = "".join(c.got)
        bids = _MID.findall(got)
        if len(bids) != len(mails):
            raise RuntimeError("fbb peer %s stored %d of %d mails: %r" %
                               (self.call, len(bids), len(mails), got[-500:]))
        return bids

    def forward_now(self):
        """A forward round to the partner now (the sysop's FW)."""
        return self.session(SYSOP, ["FW %s" % self.partner], sysop=True)

    def written(self):
        """[(number, kind, from, to, title)] of every mail the peer wrote, from its event log:
        those entered there (MS) and those that came in (MW)."""
        out = []
        logdir = os.path.join(self.dir, "data", "log")
        for name in sorted(os.listdir(logdir)) if os.path.isdir(logdir) else []:
            with open(os.path.join(logdir, name), "rb") as f:
                for line in f.read().decode("latin-1").splitlines():
                    m = _MW.search(line)
                    if m:
                        out.append((int(m.group(1)), m.group(2), m.group(3), m.group(4),
                                    m.group(5).strip()))
        return out


class _Conn:
    """A telnet connection to a peer, read up to the texts waited for."""

    def __init__(self, peer, timeout):
        self.peer = peer.call
        self.timeout = timeout
        self.s = socket.create_connection(("127.0.0.1", peer.port), timeout=timeout)
        self.buf = b""
        self.got = []

    def send(self, text):
        self.s.sendall(text.encode("latin-1"))

    def until(self, pat):
        end = time.time() + self.timeout
        while pat not in self.buf:
            data = self.s.recv(65536) if time.time() < end else b""
            if not data:
                raise RuntimeError("fbb peer %s: no %r: %r" % (self.peer, pat, self.buf[-300:]))
            self.buf += data
        i = self.buf.index(pat) + len(pat)
        got, self.buf = self.buf[:i], self.buf[i:]
        self.got.append(got.decode("latin-1"))
        return self.got[-1]

    def close(self):
        self.s.close()
