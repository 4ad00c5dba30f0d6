#!/usr/bin/env python3
"""bench/forward_ascii: 1,000 bulletins forwarded from one station to another over loopback
TCP in ASCII mode, through a counting relay; prints mails per second and bytes on the wire.
Usage: forward_ascii.py [velmora binary] [mails]"""
import os
import shutil
import socket
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
os.environ.setdefault("VELMORA_BIN", sys.argv[1] if len(sys.argv) > 1 else "build/velmora")

from forward_ascii_support import Home, console  # noqa: E402
from station_support import Station, free_port  # noqa: E402

MAILS = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
PW = "bench-pw-1"


class Relay:
    """Listens on a port and relays each connection to `target`, counting bytes each way."""

    def __init__(self, target):
        self.target = target
        self.port = free_port()
        self.bytes = [0, 0]
        self.srv = socket.socket()
        self.srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.srv.bind(("127.0.0.1", self.port))
        self.srv.listen(4)
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            c, _ = self.srv.accept()
            t = socket.create_connection(("127.0.0.1", self.target))
            threading.Thread(target=self.pipe, args=(c, t, 0), daemon=True).start()
            threading.Thread(target=self.pipe, args=(t, c, 1), daemon=True).start()

    def pipe(self, a, b, way):
        try:
            while True:
                d = a.recv(65536)
                if not d:
                    break
                self.bytes[way] += len(d)
                b.sendall(d)
        except OSError:
            pass
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def main():
    root = tempfile.mkdtemp(prefix="velmora-bench-fwd-")
    try:
        b = Home(root, "QX0BBB", users=[("QX0AAA", PW, [])],
                 fwd="QX0AAA - QX0AAA\n  QX0AAA -A\n")
        relay = Relay(b.port)
        # The partner's hours allow no connection while the mails are stored ("-" letters);
        # SF starts the forward afterwards.
        a = Home(root, "QX0AAA", users=[("QX0BBB", PW, [])],
                 fwd="QX0BBB XXXXXXXXXXXXXXXXXXXXXXXX QX0BBB\n  QX0BBB WW -A\n",
                 routes=["QX0BBB 127.0.0.1:%d %s" % (relay.port, PW)])
        sa = Station(a.path)
        assert sa.wait_for("QX0AAA login: ")
        # In chunks, each waited for: typed at once, the answers fill the console's output
        # pipe while nobody reads it, and the station and this script wait for each other.
        chunk = 50
        for n, first in enumerate(range(0, MAILS, chunk)):
            lines = []
            for i in range(first, min(first + chunk, MAILS)):
                lines += ["SB ALL @ WW", "Bench mail %d" % i,
                          "Line one of the bench mail %d." % i, "Line two, a little longer, "
                          "so that a mail has some body to it.", "/EX"]
            console(sa, "QX0AAA", lines)
            assert sa.wait_for("QX0AAA login: ", n + 2, timeout=600), "storing took too long"
        sa.stop()
        with open(a.file("fwd.vel"), "w") as f:
            f.write("QX0BBB - QX0BBB\n  QX0BBB WW -A\n")
        sb = Station(b.path)
        assert sb.wait_for("QX0BBB login: ")
        sa = Station(a.path)
        assert sa.wait_for("QX0AAA login: ")
        t0 = time.time()
        console(sa, "QX0AAA", ["SF QX0BBB"])
        ok = b.wait_mails("info/all", MAILS, timeout=1800)
        dt = time.time() - t0
        sa.stop()
        sb.stop()
        got = len(b.mails("info/all"))
        print("forward_ascii: %d of %d mails in %.1f s: %.1f mails/s; bytes on the wire: "
              "%d to the partner, %d back (%.0f per mail)" %
              (got, MAILS, dt, got / dt if dt else 0, relay.bytes[0], relay.bytes[1],
               (relay.bytes[0] + relay.bytes[1]) / max(got, 1)))
        return 0 if ok else 1
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
