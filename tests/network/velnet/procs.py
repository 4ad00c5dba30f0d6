"""The processes a network run starts, and the guarantee that none outlives it: every station
runs in a process group of its own and dies with the harness (parent-death signal), and every
group still registered is ended at exit, on SIGTERM, SIGINT and SIGHUP, and by `stop_all`."""
import atexit
import ctypes
import os
import signal
import subprocess
import threading
import time

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)
_lock = threading.Lock()
_live = {}  # pid -> Process
_cleanups = []  # callables run once at exit (fbb peers, which detach themselves)
_handlers_installed = False


def _die_with(parent):
    # Runs in the child between fork and exec: a harness killed with SIGKILL, where no atexit
    # runs, still takes its stations along. A parent gone before the prctl is seen at once.
    def arm():
        _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
        if os.getppid() != parent:
            os._exit(1)
    return arm


class Process:
    """One started program in a process group of its own; standard output and error go to
    files, standard input is a pipe (the headless console)."""

    def __init__(self, argv, cwd=None, out_path=None, err_path=None, env=None, stdin=True):
        _install_handlers()
        self.argv = list(argv)
        self.out_path = out_path
        self.err_path = err_path
        out = open(out_path, "ab") if out_path else subprocess.DEVNULL
        err = open(err_path, "ab") if err_path else subprocess.DEVNULL
        try:
            self.p = subprocess.Popen(
                self.argv, cwd=cwd, env=env, stdout=out, stderr=err,
                stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                start_new_session=True, preexec_fn=_die_with(os.getpid()))
        finally:
            for f in (out, err):
                if f is not subprocess.DEVNULL:
                    f.close()
        self.pid = self.p.pid
        self.stopping = False
        with _lock:
            _live[self.pid] = self

    def alive(self):
        return self.p.poll() is None

    def write(self, text):
        """Types `text` into standard input; False when the program no longer reads it."""
        try:
            self.p.stdin.write(text.encode("latin-1"))
            self.p.stdin.flush()
            return True
        except (BrokenPipeError, ValueError, OSError):
            return False

    def cpu_seconds(self):
        """User and system CPU time of the process so far (0 once it has gone)."""
        try:
            with open("/proc/%d/stat" % self.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            return 0.0
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def signal_group(self, sig):
        try:
            os.killpg(self.pid, sig)
        except (ProcessLookupError, PermissionError):
            pass

    def kill(self):
        """SIGKILL to the whole group, as a crash would end it; waits for the exit."""
        self.signal_group(signal.SIGKILL)
        self._reap(10)

    def request_stop(self):
        """SIGTERM, without waiting (several programs then stop side by side)."""
        if self.alive() and not self.stopping:
            self.stopping = True
            try:
                self.p.send_signal(signal.SIGTERM)
            except ProcessLookupError:
                pass

    def stop(self, timeout=20.0):
        """SIGTERM (the orderly stop), SIGKILL to the group when it is not gone in `timeout`
        seconds. Returns the exit code (negative: the signal that ended it)."""
        if self.alive():
            self.request_stop()
            try:
                self.p.wait(timeout)
            except subprocess.TimeoutExpired:
                pass
        # Whatever the program started below it goes too.
        self.signal_group(signal.SIGKILL)
        return self._reap(10)

    def _reap(self, timeout):
        try:
            rc = self.p.wait(timeout)
        except subprocess.TimeoutExpired:
            rc = None
        if self.p.stdin:
            try:
                self.p.stdin.close()
            except OSError:
                pass
        with _lock:
            _live.pop(self.pid, None)
        return rc


def live_pids():
    with _lock:
        return sorted(_live)


def at_exit(fn):
    """Registers a clean-up to run once when the harness ends (stop_all runs it too)."""
    with _lock:
        _cleanups.append(fn)


def forget(fn):
    with _lock:
        if fn in _cleanups:
            _cleanups.remove(fn)


def stop_all(timeout=10.0):
    """Ends every process still registered and runs the registered clean-ups."""
    with _lock:
        procs = list(_live.values())
        cleanups = list(_cleanups)
        _cleanups.clear()
    for p in procs:
        if p.alive():
            try:
                p.p.send_signal(signal.SIGTERM)
            except ProcessLookupError:
                pass
    end = time.time() + timeout
    for p in procs:
        try:
            p.p.wait(max(0.0, end - time.time()))
        except subprocess.TimeoutExpired:
            pass
        p.signal_group(signal.SIGKILL)
        p._reap(5)
    for fn in cleanups:
        try:
            fn()
        except Exception as e:  # a clean-up that fails must not keep the others from running
            print("velnet: clean-up failed: %s" % e, flush=True)


def _on_signal(sig, _frame):
    stop_all()
    signal.signal(sig, signal.SIG_DFL)
    os.kill(os.getpid(), sig)


def _install_handlers():
    global _handlers_installed
    if _handlers_installed:
        return
    _handlers_installed = True
    atexit.register(stop_all)
    if threading.current_thread() is threading.main_thread():
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            if signal.getsignal(sig) in (signal.SIG_DFL, signal.default_int_handler, None):
                signal.signal(sig, _on_signal)
