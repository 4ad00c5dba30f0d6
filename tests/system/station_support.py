"""What the system tests share: a free TCP port and a station run headless, typed to through
its standard input and read from its standard output."""
import os
import select
import signal
import socket
import subprocess
import sys
import time

BIN = os.environ.get("VELMORA_BIN", "build/velmora")
SRC = os.environ.get("VELMORA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))

# The exit code of a test that cannot run here; ctest shows it as skipped (SKIP_RETURN_CODE).
SKIP = 77


def shared_dir():
    """The project's shared tools, which are not part of the repository: VELMORA_SHARED_DIR,
    else shared/ beside the repository's root (a worktree and a CI clone alike)."""
    env = os.environ.get("VELMORA_SHARED_DIR")
    if env:
        return env
    return os.path.join(os.path.dirname(os.path.abspath(SRC)), "shared")


def skip(reason):
    """Ends a test that cannot run here, saying why."""
    print("skipped: " + reason, flush=True)
    sys.exit(SKIP)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Station:
    """The mailbox started headless in `home`; `stdin` as for subprocess (a pipe to type)."""

    def __init__(self, home, *args, stdin=subprocess.PIPE, stderr=subprocess.PIPE, env=None):
        self.p = subprocess.Popen([BIN, "--home", home] + list(args), stdin=stdin,
                                  stdout=subprocess.PIPE, stderr=stderr, env=env)
        self.out = b""

    def text(self):
        return self.out.decode("latin-1")

    def type(self, text):
        self.p.stdin.write(text.encode())
        self.p.stdin.flush()

    def wait_for(self, marker, count=1, timeout=30.0):
        """True once `marker` has been printed `count` times."""
        end = time.time() + timeout
        while time.time() < end:
            if self.out.decode("latin-1").count(marker) >= count:
                return True
            r, _, _ = select.select([self.p.stdout], [], [], 0.1)
            if r:
                chunk = os.read(self.p.stdout.fileno(), 65536)
                if not chunk:
                    break
                self.out += chunk
        return self.out.decode("latin-1").count(marker) >= count

    def stop(self):
        """Stops with SIGTERM: exit code, all standard output and standard error as text."""
        self.p.send_signal(signal.SIGTERM)
        out, err = self.p.communicate(timeout=30)
        self.out += out
        return (self.p.returncode, self.out.decode("latin-1"),
                err.decode("latin-1") if err else "")


def messages():
    """The shipped English message texts, by number."""
    texts = []
    with open(os.path.join(SRC, "data", "msg", "messages.gb"), encoding="latin-1") as f:
        for line in f:
            if not line.startswith('"'):
                continue
            body = line[1:].rstrip("\r\n")
            out, i = "", 0
            while i < len(body):
                c = body[i]
                if c == "\\" and i + 1 < len(body):
                    out += {"n": "\n", "r": "\r", "a": "\a"}.get(body[i + 1], body[i + 1])
                    i += 2
                    continue
                if c == '"':
                    break
                out += c
                i += 1
            texts.append(out)
    return texts


MS = messages()


def dezasc(value, width):
    """The base-128 digits of the mail header and index: 33 + 7 bits, most significant first."""
    out = ""
    for i in range(width - 1, -1, -1):
        out += chr(33 + ((value >> (7 * i)) & 127))
    return out


class Terminal:
    """A user at a telnet terminal."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.settimeout(0.2)
        self.got = b""
        self.closed = False

    def pump(self):
        try:
            while True:
                data = self.sock.recv(4096)
                if not data:
                    self.closed = True
                    return
                self.got += data
        except (socket.timeout, BlockingIOError):
            return
        except OSError:
            self.closed = True

    def wait_for(self, text, timeout=15.0):
        if isinstance(text, str):
            text = text.encode()
        end = time.time() + timeout
        while time.time() < end:
            self.pump()
            if text in self.got:
                return True
            if self.closed:
                return False
        return False

    def wait_closed(self, timeout=15.0):
        end = time.time() + timeout
        while time.time() < end and not self.closed:
            self.pump()
        return self.closed

    def send(self, data):
        if isinstance(data, str):
            data = data.encode()
        self.sock.sendall(data)

    def login(self, call, password):
        if not self.wait_for("Call:"):
            return False
        self.send(call + "\r\n")
        if not self.wait_for("Password:"):
            return False
        self.send(password + "\r\n")
        return True

    def command(self, text, prompt="-->", timeout=15.0):
        """Sends one or more lines and returns what came until the next prompt, or None."""
        self.got = b""
        self.send(text.replace("\n", "\r\n") + "\r\n")
        if not self.wait_for(prompt, timeout):
            return None
        return self.got.decode("latin-1")

    def close(self):
        self.sock.close()


def store_bulletin(term, board, title, text, timeout=15.0):
    """Stores a bulletin with SB and its whole dialogue in one go; the number the station
    acknowledged it with, or None when it did not say "stored"."""
    got = term.command("SB %s\n%s\n%s\n/EX" % (board, title, text), timeout=timeout)
    if got is None:
        return None
    stored = MS[8].strip()
    at = got.rfind(stored)
    if at < 0:
        return None
    head = got[:at].rstrip()
    if not head.endswith(")") or "(" not in head:
        return None
    return int(head[head.rindex("(") + 1:-1])


def demo_home(tmp, boards="test 30 3\n"):
    """A home for the demo station with TCP users on a free port and the given board tree.
    Returns the home and the port."""
    home = os.path.join(tmp, "home")
    os.mkdir(home)
    port = free_port()
    with open(os.path.join(home, "link.vel"), "w") as f:
        f.write("# system test\ntcp listen 127.0.0.1:%d\n" % port)
    with open(os.path.join(home, "bulletin.vel"), "w") as f:
        f.write("; system test\n;\n" + boards)
    return home, port


def demo_password(home):
    with open(os.path.join(home, "demopw.vel")) as f:
        return f.read().strip()


def index_records(path):
    """The 128-byte records of a board index or the check list, as text."""
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        data = f.read()
    return [data[i:i + 128].decode("latin-1") for i in range(0, len(data) - len(data) % 128, 128)]
