"""What the system tests share: a free TCP port and a station run headless, typed to through
its standard input and read from its standard output."""
import os
import select
import signal
import socket
import subprocess
import time

BIN = os.environ.get("VELMORA_BIN", "build/velmora")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Station:
    """The mailbox started headless in `home`; `stdin` as for subprocess (a pipe to type)."""

    def __init__(self, home, *args, stdin=subprocess.PIPE, stderr=subprocess.PIPE):
        self.p = subprocess.Popen([BIN, "--home", home] + list(args), stdin=stdin,
                                  stdout=subprocess.PIPE, stderr=stderr)
        self.out = b""

    def type(self, text):
        self.p.stdin.write(text.encode())
        self.p.stdin.flush()

    def wait_for(self, marker, count=1, timeout=20.0):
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
        out, err = self.p.communicate(timeout=20)
        self.out += out
        return (self.p.returncode, self.out.decode("latin-1"),
                err.decode("latin-1") if err else "")
