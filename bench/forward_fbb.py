#!/usr/bin/env python3
"""bench/forward_fbb: 1,000 bulletins forwarded in FBB batches (compressed, B1) over loopback
TCP through a counting relay, run side by side in one go: from one Velmora station to another,
and from one fbb peer to another (two peers of the shared fbbpeer tool; skipped, saying why,
when the tool or the package is missing). Prints mails per second of both, their ratio, and
the bytes on the wire.
Usage: forward_fbb.py [velmora binary] [mails]"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
sys.path.insert(0, os.path.join(HERE, "support"))
os.environ.setdefault("VELMORA_BIN", sys.argv[1] if len(sys.argv) > 1 else "build/velmora")

from forward_ascii_support import Peer  # noqa: E402
from forward_pair import Relay, body, forward  # noqa: E402
from station_support import free_port, shared_dir  # noqa: E402

MAILS = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
PW = "bench-pw-2"


def velmora(root):
    """Seconds for MAILS mails from QX0AAA to QX0BBB, mails arrived, bytes each way."""
    return forward(root, MAILS, PW)


class Fbb:
    """One fbb peer of the shared tool with its partner's call."""

    def __init__(self, tool, root, call, partner, partner_port):
        self.tool, self.dir = tool, os.path.join(root, call.lower())
        env = dict(os.environ, FBB_CALL=call, FBB_PARTNER=partner, FBB_FWD_PERIOD="60")
        r = subprocess.run([os.path.join(tool, "start.sh"), self.dir, "0", str(partner_port)],
                           env=env, capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            raise RuntimeError("start.sh: " + r.stdout + r.stderr)
        with open(os.path.join(self.dir, "port")) as f:
            self.port = int(f.read().strip())

    def stop(self):
        subprocess.run([os.path.join(self.tool, "stop.sh"), self.dir], capture_output=True,
                       timeout=60)

    def login(self, call):
        p = Peer.connect(self.port)
        assert p.read_until("Callsign : ") is not None
        p.send(call + "\r")
        assert p.read_until("(H for help) >\r\n") is not None
        return p


def fbb(root, tool):
    """Seconds for MAILS mails from peer QX1FBA to peer QX1FBB, arrived, bytes each way."""
    b = Fbb(tool, root, "QX1FBB", "QX1FBA", free_port())
    # The sender calls its partner through the relay: its partner port is the relay's.
    relay = Relay(b.port)
    a = Fbb(tool, root, "QX1FBA", "QX1FBB", relay.port)
    try:
        p = a.login("QX3ABC")
        for i in range(MAILS):
            p.send("SB ALL @ WW\r")
            assert p.read_until("Enter the title") is not None, p.buf[-200:]
            p.read_until("\r\n")
            p.send("Bench mail %d\r" % i)
            p.read_until("\r\n")
            p.send("".join(l + "\r" for l in body(i)) + "/EX\r")
            assert p.read_until("(H for help) >\r\n") is not None
        p.send("B\r")
        p.close()
        s = a.login("TEST9")
        s.send("SYS\r")
        s.read_until("\r\n")
        s.send("fbbpeer-sysop-pw\r")
        s.read_until("(H for help) >\r\n")
        t0 = time.time()
        s.send("FW QX1FBB\r")
        s.read_until("(H for help) >\r\n")
        s.send("B\r")
        s.close()
        end = t0 + 1800
        last, since = -1, time.time()
        while time.time() < end:
            n = stored(b)
            if n >= MAILS:
                break
            if n != last:
                last, since = n, time.time()
            elif time.time() - since > 120:
                break
            time.sleep(0.2)
        dt = time.time() - t0
        return dt, stored(b), relay.bytes
    finally:
        a.stop()
        b.stop()


def stored(peer):
    """Bench mails the peer has stored, by the titles in its event log."""
    logdir = os.path.join(peer.dir, "data", "log")
    titles = set()
    for name in os.listdir(logdir) if os.path.isdir(logdir) else []:
        with open(os.path.join(logdir, name), encoding="latin-1") as f:
            titles.update(l.split("S:", 1)[1].strip() for l in f if "S:Bench mail" in l)
    return len(titles)


def main():
    root = tempfile.mkdtemp(prefix="velmora-bench-fbb-")
    try:
        os.mkdir(os.path.join(root, "v"))
        dt, got, wire = velmora(os.path.join(root, "v"))
        vrate = got / dt if dt else 0
        print("forward_fbb velmora: %d of %d mails in %.1f s: %.1f mails/s; bytes on the wire: "
              "%d to the partner, %d back (%.0f per mail)" %
              (got, MAILS, dt, vrate, wire[0], wire[1], (wire[0] + wire[1]) / max(got, 1)))
        ok = got == MAILS
        tool = os.path.join(shared_dir(), "tools", "fbbpeer")
        if not os.path.isdir(tool) or not shutil.which("xfbbd"):
            print("forward_fbb fbb: skipped: no fbbpeer tool in %s or no xfbbd" % tool)
            return 0 if ok else 1
        os.mkdir(os.path.join(root, "f"))
        fdt, fgot, fwire = fbb(os.path.join(root, "f"), tool)
        frate = fgot / fdt if fdt else 0
        print("forward_fbb fbb:     %d of %d mails in %.1f s: %.1f mails/s; bytes on the wire: "
              "%d to the partner, %d back (%.0f per mail)" %
              (fgot, MAILS, fdt, frate, fwire[0], fwire[1], (fwire[0] + fwire[1]) / max(fgot, 1)))
        print("forward_fbb ratio velmora/fbb: %.2fx mails per second, %.3f of the bytes" %
              (vrate / frate if frate else 0,
               (wire[0] + wire[1]) / max(fwire[0] + fwire[1], 1)))
        print("goal (velmora at least as fast, fewer bytes): %s" %
              ("met" if vrate >= frate and sum(wire) < sum(fwire) else "NOT met"))
        return 0 if ok else 1
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
