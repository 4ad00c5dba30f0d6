"""One Velmora station of a network: its home, its TCP port, the running program started
headless, and its sysop console typed to through standard input."""
import os
import time

from . import procs

LOGIN = " login: "


class Station:
    def __init__(self, call, home, port, binary):
        self.call = call
        self.home = home
        self.port = port
        self.binary = binary
        self.proc = None
        self.starts = 0
        self.out_path = os.path.join(home, "..", call.lower() + ".out")
        self.err_path = os.path.join(home, "..", call.lower() + ".err")
        self.prompt = call + LOGIN
        self._listening = "listening on 127.0.0.1:%d" % port
        self.cpu_before = 0.0  # CPU of earlier runs of this station (restarts)
        self.env = None  # extra environment of the program (test seams)

    # --- the process ---------------------------------------------------------------------

    def start(self, wait=True, timeout=30.0):
        if self.proc is not None and self.proc.alive():
            raise RuntimeError("%s already runs" % self.call)
        self._out_mark = self._size(self.out_path)
        self._err_mark = self._size(self.err_path)
        env = dict(os.environ, **self.env) if self.env else None
        self.proc = procs.Process([self.binary, "--home", self.home, "/N"], cwd=self.home,
                                  out_path=self.out_path, err_path=self.err_path, env=env)
        self.starts += 1
        if wait and not self.wait_up(timeout):
            raise RuntimeError("%s did not come up: %s" % (self.call, self.tail_err()))

    def wait_up(self, timeout=30.0):
        """True once the console asks for a login and the TCP port takes connections."""
        end = time.time() + timeout
        while time.time() < end:
            if not self.alive():
                return False
            if (self.prompt in self._out_since(self._out_mark) and
                    self._listening in self._read(self.err_path, self._err_mark)):
                return True
            time.sleep(0.05)
        return False

    def alive(self):
        return self.proc is not None and self.proc.alive()

    def pid(self):
        return self.proc.pid if self.proc else None

    def request_stop(self):
        if self.proc is not None:
            self.proc.request_stop()

    def stop(self, timeout=20.0):
        """The orderly stop; the exit code (None when it was not running)."""
        if self.proc is None:
            return None
        self.cpu_before += self.proc.cpu_seconds()
        rc = self.proc.stop(timeout)
        self.proc = None
        return rc

    def kill9(self):
        """Ends the station at once, as a crash or a power cut would."""
        if self.proc is not None:
            self.cpu_before += self.proc.cpu_seconds()
            self.proc.kill()
            self.proc = None

    def cpu_seconds(self):
        return self.cpu_before + (self.proc.cpu_seconds() if self.proc else 0.0)

    # --- the console ---------------------------------------------------------------------

    def console_as(self, call, lines, timeout=60.0):
        """As `console`, logged in as the user `call` (the console has sysop rights anyway)."""
        return self.console([call] + list(lines), sysop=False, timeout=timeout)

    def console(self, lines, sysop=True, timeout=60.0):
        """Logs in at the console (as the sysop, or as the call in lines[0] when `sysop` is
        false), types the lines and QUIT, and returns what the console answered; raises when
        the login prompt does not come back in time."""
        return self.console_end(self.console_begin(lines, sysop), timeout)

    def console_begin(self, lines, sysop=True):
        """The typing half of `console`: what `console_end` waits for."""
        if not self.alive():
            raise RuntimeError("%s is not running" % self.call)
        mark = self._size(self.out_path)
        before = self._out_since(mark).count(self.prompt)
        text = "".join(l + "\n" for l in ((["."] if sysop else []) + list(lines) + ["QUIT"]))
        if not self.proc.write(text):
            raise RuntimeError("%s console closed" % self.call)
        return (mark, before, lines)

    def console_end(self, begun, timeout=60.0):
        mark, before, lines = begun
        end = time.time() + timeout
        while time.time() < end:
            got = self._out_since(mark)
            if got.count(self.prompt) > before:
                return got
            if not self.alive():
                break
            time.sleep(0.02)
        # Only the command words: a line may carry a password.
        words = [l.split(" ", 1)[0] for l in lines[:3]]
        raise RuntimeError("%s console: no login prompt after %r: %s" %
                           (self.call, words, self._out_since(mark)[-500:]))

    def tasks(self):
        """The names of the station's tasks (PS -B at the console)."""
        return parse_tasks(self.console(["PS -B"]))

    def type(self, text):
        """Types raw text into the console without waiting."""
        return self.proc is not None and self.proc.write(text)

    # --- files -----------------------------------------------------------------------------

    def trace(self):
        """Everything the station traced (standard error) in all its runs."""
        return self._read(self.err_path)

    def tail_err(self, n=1500):
        return self.trace()[-n:]

    @staticmethod
    def _size(path):
        try:
            return os.path.getsize(path)
        except OSError:
            return 0

    @staticmethod
    def _read(path, start=0):
        try:
            with open(path, "rb") as f:
                f.seek(start)
                return f.read().decode("latin-1")
        except OSError:
            return ""

    def _out_since(self, mark):
        return self._read(self.out_path, mark)


def parse_tasks(text):
    """Task names from a PS -B listing: the word after the four figures of each row."""
    names = []
    rows = False
    for line in text.splitlines():
        if line.startswith("Task  CPUt"):
            rows = True
            continue
        if not rows or line.startswith("---"):
            if rows and names:
                break
            continue
        words = line[1:].split()
        if len(words) >= 5:
            names.append(words[4])
    return names
