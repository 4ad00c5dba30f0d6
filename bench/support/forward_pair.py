"""Two stations for the forward benchmarks: QX0AAA stores the bench mails while its partner's
hours allow no connection, then forwards them to QX0BBB through a relay that counts the bytes
on the wire. forward_ascii.py and forward_fbb.py differ only in the partner options."""
import os
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "system"))

from forward_ascii_support import Home, console  # noqa: E402
from station_support import Station, free_port  # noqa: E402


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


def body(i):
    return ["Line one of the bench mail %d." % i,
            "Line two, a little longer, so that a mail has some body to it."]


def store(station, mails, chunk=50):
    """The bench mails typed at QX0AAA's console in chunks, each waited for: typed at once,
    the answers would fill the console's output pipe while nobody reads it, and the station
    and this script would wait for each other."""
    for n, first in enumerate(range(0, mails, chunk)):
        lines = []
        for i in range(first, min(first + chunk, mails)):
            lines += ["SB ALL @ WW", "Bench mail %d" % i] + body(i) + ["/EX"]
        console(station, "QX0AAA", lines)
        assert station.wait_for("QX0AAA login: ", n + 2, timeout=600), "storing took too long"


def forward(root, mails, password, options=""):
    """Seconds for `mails` bulletins from QX0AAA to QX0BBB with the partner `options` in
    fwd.vel (e.g. "-A"), the mails that arrived, and the bytes each way."""
    opt = " " + options if options else ""
    b = Home(root, "QX0BBB", users=[("QX0AAA", password, [])],
             fwd="QX0AAA - QX0AAA\n  QX0AAA%s\n" % opt)
    relay = Relay(b.port)
    # No connection while the mails are stored (hours "X"); SF starts the forward afterwards.
    a = Home(root, "QX0AAA", users=[("QX0BBB", password, [])],
             fwd="QX0BBB XXXXXXXXXXXXXXXXXXXXXXXX QX0BBB\n  QX0BBB WW%s\n" % opt,
             routes=["QX0BBB 127.0.0.1:%d %s" % (relay.port, password)])
    sa = Station(a.path)
    assert sa.wait_for("QX0AAA login: ")
    store(sa, mails)
    sa.stop()
    with open(a.file("fwd.vel"), "w") as f:
        f.write("QX0BBB - QX0BBB\n  QX0BBB WW%s\n" % opt)
    sb = Station(b.path)
    assert sb.wait_for("QX0BBB login: ")
    sa = Station(a.path)
    assert sa.wait_for("QX0AAA login: ")
    t0 = time.time()
    console(sa, "QX0AAA", ["SF QX0BBB"])
    b.wait_mails("info/all", mails, timeout=1800)
    dt = time.time() - t0
    sa.stop()
    sb.stop()
    return dt, len(b.mails("info/all")), relay.bytes
