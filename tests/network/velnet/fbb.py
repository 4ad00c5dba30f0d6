"""An fbb peer as a member of the network, run only through the shared tool that starts and
stops it (tools/fbbpeer: start.sh DIR PORT PARTNER_PORT, stop.sh DIR). The peer detaches
itself, so its stop is registered as a clean-up of the harness."""
import os
import shutil
import subprocess

from . import procs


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
        self.tools = tool_dir(shared)
        self.port = None
        self.pid = None
        self.log = os.path.join(root, "fbbpeer.log")
        os.makedirs(root, exist_ok=True)

    def start(self, partner, partner_port, password, period=60):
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

    def stop(self):
        procs.forget(self.stop)
        if not os.path.exists(os.path.join(self.dir, "xfbbd.pid")):
            return
        with open(self.log, "ab") as log:
            subprocess.run(["bash", os.path.join(self.tools, "stop.sh"), self.dir],
                           stdout=log, stderr=log, stdin=subprocess.DEVNULL, timeout=60)
