"""A relay for forwarding tests that cuts the first connection through it after a number of
bytes from the calling side, as a link that breaks in the middle of a transfer."""
import socket
import threading


class CuttingProxy:
    """Passes connections on `port` to `target_port`; the first one is cut once `cut` bytes
    from the calling side have passed, counted from its first SOH when `from_soh`, else from
    its start. `bytes_from_peer` counts what each connection carried from the calling side."""

    def __init__(self, port, target_port, cut, from_soh=True):
        self.target = target_port
        self.cut = cut
        self.from_soh = from_soh
        self.port = port
        self.sessions = 0
        self.bytes_from_peer = []
        self.srv = socket.socket()
        self.srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.srv.bind(("127.0.0.1", self.port))
        self.srv.listen(4)
        self.srv.settimeout(0.5)
        self.stop_flag = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop_flag:
            try:
                a, _ = self.srv.accept()
            except socket.timeout:
                continue
            except OSError:
                return  # stopped
            b = socket.create_connection(("127.0.0.1", self.target))
            self.sessions += 1
            limit = self.cut if self.sessions == 1 else None
            self.bytes_from_peer.append(0)
            ends = []  # the directions that have finished; the last one closes both sockets
            threading.Thread(target=self.pipe,
                             args=(a, b, limit, len(self.bytes_from_peer) - 1, ends),
                             daemon=True).start()
            threading.Thread(target=self.pipe, args=(b, a, None, None, ends), daemon=True).start()

    def pipe(self, src, dst, limit, slot, ends):
        binary = not self.from_soh
        passed = 0
        try:
            while True:
                data = src.recv(4096)
                if not data:
                    break
                if limit is not None:
                    if not binary and b"\x01" in data:
                        binary = True
                        passed -= data.index(b"\x01")
                    if binary and passed + len(data) >= limit:
                        part = data[: max(0, limit - passed)]
                        if slot is not None:
                            self.bytes_from_peer[slot] += len(part)
                        dst.sendall(part)
                        break
                    if binary:
                        passed += len(data)
                if slot is not None:
                    self.bytes_from_peer[slot] += len(data)
                dst.sendall(data)
        except OSError:
            pass
        # An orderly end towards the far side (FIN, not a reset), so that it still reads every
        # byte that passed; the other direction's thread closes the sockets.
        for s, how in ((dst, socket.SHUT_WR), (src, socket.SHUT_RD)):
            try:
                s.shutdown(how)
            except OSError:
                pass
        ends.append(1)
        if len(ends) == 2:
            src.close()
            dst.close()

    def stop(self):
        self.stop_flag = True
        self.srv.close()
