"""Relays on the links of a network: a station calls its partner through a port of the relay,
which passes every byte on, counts what each link carried each way (the bytes on the wire),
and can cut a link in the middle of a transfer, as a radio link that breaks. One thread serves
every relayed link with a selector."""
import selectors
import socket
import threading

SOH = 0x01
# Telnet commands whose option byte may be 1 (ECHO): that byte is no SOH.
_TELNET_VERBS = (0xFB, 0xFC, 0xFD, 0xFE)


class Link:
    """One relayed direction of calling: `caller` reaches `callee` through `port`."""

    def __init__(self, caller, callee, target):
        self.caller = caller
        self.callee = callee
        self.target = target
        self.port = None
        self.sent = 0  # bytes from the caller
        self.received = 0  # bytes from the callee
        self.sessions = 0
        self.cut_after = None  # bytes after the first SOH of either side
        self.cuts = 0  # connections still to be cut
        self.cut_done = []  # bytes each cut connection carried from its first SOH


class _Flow:
    """One direction of one connection."""

    def __init__(self, link, src, dst, from_caller, conn):
        self.link = link
        self.src = src
        self.dst = dst
        self.from_caller = from_caller
        self.conn = conn
        self.last = 0
        self.binary = None  # bytes since this side's first SOH, once it came


class _Conn:
    def __init__(self, link, cut_after):
        self.link = link
        self.cut_after = cut_after
        self.flows = []
        self.closed = False


class Relays:
    def __init__(self):
        self.sel = selectors.DefaultSelector()
        self.links = {}
        self.lock = threading.Lock()
        self.stopping = False
        self.wake_r, self.wake_w = socket.socketpair()
        self.sel.register(self.wake_r, selectors.EVENT_READ, None)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def add(self, caller, callee, target, avoid=()):
        """A relay for `caller` calling `callee` on `target`: the port to call instead, none of
        `avoid` (ports chosen for stations that do not listen yet)."""
        link = Link(caller, callee, target)
        srv = _listen(set(avoid))
        link.port = srv.getsockname()[1]
        with self.lock:
            self.links[(caller, callee)] = link
            self.sel.register(srv, selectors.EVENT_READ, ("accept", link, srv))
        self._wake()
        return link

    def retarget(self, caller, callee, target):
        """The callee listens on a new port (it was started again elsewhere)."""
        self.links[(caller, callee)].target = target

    def cut(self, caller, callee, after, count=1):
        """The next `count` connections from `caller` to `callee` are cut once either side
        sent `after` bytes counted from its first SOH (the start of a binary transfer)."""
        link = self.links[(caller, callee)]
        with self.lock:
            link.cut_after = after
            link.cuts = count

    def totals(self):
        """{(caller, callee): (bytes from the caller, bytes from the callee)}."""
        with self.lock:
            return {k: (l.sent, l.received) for k, l in self.links.items()}

    def stop(self):
        if self.stopping:
            return
        self.stopping = True
        self._wake()
        self.thread.join(5)
        for key in list(self.sel.get_map().values()):
            try:
                key.fileobj.close()
            except OSError:
                pass
        self.wake_w.close()
        self.sel.close()

    def _wake(self):
        try:
            self.wake_w.send(b"x")
        except OSError:
            pass

    def _run(self):
        while not self.stopping:
            for key, _ in self.sel.select(1.0):
                if key.data is None:
                    self.wake_r.recv(4096)
                elif key.data[0] == "accept":
                    self._accept(key.data[1], key.data[2])
                else:
                    self._read(key.data[1])

    def _accept(self, link, srv):
        try:
            a, _ = srv.accept()
        except OSError:
            return
        try:
            b = socket.create_connection(("127.0.0.1", link.target), timeout=5)
        except OSError:
            a.close()
            return
        with self.lock:
            link.sessions += 1
            cut = None
            if link.cuts > 0:
                link.cuts -= 1
                cut = link.cut_after
        conn = _Conn(link, cut)
        for src, dst, caller in ((a, b, True), (b, a, False)):
            src.setblocking(True)
            flow = _Flow(link, src, dst, caller, conn)
            conn.flows.append(flow)
            self.sel.register(src, selectors.EVENT_READ, ("read", flow))

    def _read(self, flow):
        try:
            data = flow.src.recv(65536)
        except OSError:
            data = b""
        if not data:
            self._close(flow.conn)
            return
        conn = flow.conn
        if conn.cut_after is not None:
            data, cut = self._cut_point(flow, data)
        else:
            cut = False
        with self.lock:
            if flow.from_caller:
                flow.link.sent += len(data)
            else:
                flow.link.received += len(data)
        try:
            if data:
                flow.dst.sendall(data)
        except OSError:
            cut = True
        if cut:
            flow.link.cut_done.append(flow.binary)
            self._close(conn)

    def _cut_point(self, flow, data):
        """The part of `data` that still passes, and whether the link breaks after it."""
        start = 0
        if flow.binary is None:
            for i, c in enumerate(data):
                prev = data[i - 1] if i else flow.last
                if c == SOH and prev not in _TELNET_VERBS:
                    flow.binary = 0
                    start = i
                    break
            flow.last = data[-1]
            if flow.binary is None:
                return data, False
        room = flow.conn.cut_after - flow.binary
        n = len(data) - start
        if n < room:
            flow.binary += n
            return data, False
        flow.binary += room
        return data[:start + room], True

    def _close(self, conn):
        if conn.closed:
            return
        conn.closed = True
        for f in conn.flows:
            try:
                self.sel.unregister(f.src)
            except (KeyError, ValueError):
                pass
            # An orderly end (FIN): the far side still reads every byte that passed.
            try:
                f.src.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            f.src.close()


def _listen(avoid):
    held = []
    try:
        while True:
            srv = socket.socket()
            srv.bind(("127.0.0.1", 0))
            if srv.getsockname()[1] not in avoid:
                break
            held.append(srv)  # kept bound until a port outside `avoid` came
    finally:
        for h in held:
            h.close()
    srv.listen(16)
    srv.setblocking(False)
    return srv
