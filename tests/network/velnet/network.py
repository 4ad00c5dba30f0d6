"""A network of stations on one machine: the homes made from a topology, the stations started
and stopped together, forward rounds triggered on every station, the wait until no forward
connection is left, and what every station holds afterwards."""
import os
import random
import secrets
import shutil
import socket
import time

from . import fbb as fbbpeer
from . import hierarchy as hier_mod
from . import homes
from . import procs
from . import relay as relay_mod
from . import results
from . import topology as topo_mod
from .station import Station, parse_tasks


def shared_dir(source_dir):
    """The project's shared tools, which are not part of the repository: VELMORA_SHARED_DIR,
    else shared/ beside the repository's root."""
    env = os.environ.get("VELMORA_SHARED_DIR")
    if env:
        return env
    return os.path.join(os.path.dirname(os.path.abspath(source_dir)), "shared")

# /proc/net/tcp states that are not a connection in use: listening, TIME_WAIT, CLOSE.
_IDLE_STATES = {"0A", "06", "07"}


_handed_out = set()


def _ephemeral_low():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def free_port():
    """A loopback port free now, below the range the system takes its outgoing connections'
    ports from: a station started later must not find its port taken by the connection of
    one started before it. Never the same port twice in one harness."""
    low = min(_ephemeral_low(), 65536)
    rnd = random.Random()
    for _ in range(200):
        port = rnd.randrange(20000, low) if low > 20001 else 0
        if port in _handed_out:
            continue
        s = socket.socket()
        try:
            s.bind(("127.0.0.1", port))
            port = s.getsockname()[1]
        except OSError:
            continue
        finally:
            s.close()
        _handed_out.add(port)
        return port
    raise RuntimeError("no free loopback port")


def connections(ports):
    """Open TCP connections on the loopback that have one end on one of `ports`."""
    n = 0
    for path in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(path) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            w = row.split()
            if len(w) < 4 or w[3] in _IDLE_STATES:
                continue
            lport = int(w[1].rsplit(":", 1)[1], 16)
            rport = int(w[2].rsplit(":", 1)[1], 16)
            if lport in ports or rport in ports:
                n += 1
    return n


class Network:
    """Stations wired by `topo` below `root` (made empty first). Options:
    - `routes`: True gives every partner in fwd.vel the calls of the stations reached through
      it on a shortest path; False only the partner's own call (routes then come from the
      address database and White Pages).
    - `flood`: the distribution areas every partner gets (bulletins @ WW reach everyone).
    - `users`: {user call: home station}; each gets its record there with MYBBS.
    - `cron_forward`: minutes between forward rounds from each crontab (None: the harness's
      triggers only).
    - `init_extra`: more init.vel lines for every station (e.g. "fwdtrace 1").
    - `passwords`: {(a, b): password} to override the random password of a link; `wrong`:
      {(a, b)} links whose record at `a` for `b` has a password that does not match.
    - `hierarchy`: True (or a `hierarchy.Hierarchy`) gives the stations hierarchical addresses
      in regions, countries and continents; fwd.vel then routes by those elements instead of
      per-station lists, and every partner takes White Pages and E/M traffic ($WP, $EM).
    - `relay`: every call goes through a relay (`self.relays`) that counts the bytes on the
      wire of each link and can cut a link in the middle of a transfer."""

    def __init__(self, topo, root, binary, routes=True, flood=("WW",), users=None,
                 cron_forward=None, init_extra=(), wrong=(), shared=None, hierarchy=None,
                 relay=False):
        self.topo = topo
        if hierarchy is True:
            hierarchy = hier_mod.Hierarchy(topo)
        self.hier = hierarchy or None
        self.root = os.path.abspath(root)
        self.binary = os.path.abspath(binary)
        self.routes = routes
        self.flood = tuple(flood)
        self.users = dict(users or {})
        self.cron_forward = cron_forward
        self.init_extra = tuple(init_extra)
        self.wrong = {tuple(w) for w in wrong}
        self.shared = shared
        self.relays = relay_mod.Relays() if relay else None
        self.stations = {}
        self.peers = {}
        self.passwords = {}
        self.built = False

    # --- set-up ----------------------------------------------------------------------------

    def link_password(self, a, b):
        return self.passwords[frozenset((a, b))]

    def build(self):
        """Writes every home, starts the fbb peers, and gives each station its records."""
        if os.path.exists(self.root):
            shutil.rmtree(self.root)
        os.makedirs(self.root)
        self.topo.save(os.path.join(self.root, "topology.txt"))
        for a, b, _ in self.topo.links:
            self.passwords[frozenset((a, b))] = secrets.token_hex(6)
        for call in self.topo.stations(topo_mod.VELMORA):
            home = os.path.join(self.root, call.lower(), "home")
            os.makedirs(home)
            self.stations[call] = Station(call, home, free_port(), self.binary)
        for call in self.topo.stations(topo_mod.FBB):
            self.peers[call] = self._start_peer(call)
        for st in self.stations.values():
            self._write_home(st, provisioning=True)
        self._provision()
        for st in self.stations.values():
            self._write_home(st, provisioning=False)
        self.built = True
        return self

    def _start_peer(self, call):
        (partner,) = self.topo.neighbours(call)
        if self.topo.kind(partner) != topo_mod.VELMORA:
            raise ValueError("fbb peer %s must have a Velmora partner" % call)
        peer = fbbpeer.Peer(call, os.path.join(self.root, call.lower()), self.shared)
        # The peer's own timer stands for its crontab: a round every `cron_forward` minutes.
        peer.start(partner, self.call_port(call, partner), self.link_password(call, partner),
                   period=min(self.cron_forward or 60, 60))
        return peer

    def address(self, call):
        """The hierarchical address of a station of the network."""
        if self.hier and call in self.hier.region:
            return self.hier.address(call)
        return homes.box_address(call)

    def call_port(self, caller, callee):
        """The port `caller` calls `callee` on: the callee's own, or its relay's."""
        if self.relays is None:
            return self.port_of(callee)
        link = self.relays.links.get((caller, callee))
        if link is None:
            link = self.relays.add(caller, callee, self.port_of(callee),
                                   avoid={st.port for st in self.stations.values()})
        return link.port

    def port_of(self, call):
        if call in self.stations:
            return self.stations[call].port
        return self.peers[call].port

    def partner_destinations(self, call):
        """[(partner, destinations, options)] of the station's fwd.vel."""
        if self.hier:
            elements = self.hier.destinations(call)
            return [(n, list(self.flood) + ["$WP", "$EM"] + elements.get(n, []),
                     self._options(call, n)) for n in self.topo.neighbours(call)]
        hops = self.topo.next_hops(call) if self.routes else {}
        out = []
        for n in self.topo.neighbours(call):
            dests = list(self.flood)
            dests += sorted(d for d, h in hops.items() if h == n and d != n)
            out.append((n, dests, self._options(call, n)))
        return out

    def _options(self, call, partner):
        # A link in plain mode keeps the partner in the line-by-line protocol.
        return ("-A",) if self.topo.link_mode(call, partner) == "ascii" else ()

    def _write_home(self, st, provisioning):
        call = st.call
        region = self.address(call).split(".", 1)[1]
        extra = self.init_extra
        if self.hier:
            # A box still under the default header sends no notices (UNKNOWN, HOLD ...); the
            # sysops of this network have set theirs.
            extra = ("boxheader VelNet",) + tuple(extra)
        homes.write(os.path.join(st.home, "init.vel"),
                    homes.init_vel(call, region=region, extra=extra))
        homes.write(os.path.join(st.home, "bulletin.vel"), homes.bulletin_vel())
        homes.write(os.path.join(st.home, "crontab.vel"), homes.crontab_vel(
            None if provisioning else self.cron_forward))
        routes = []
        for n in self.topo.neighbours(call):
            pw = self.link_password(call, n)
            # fbb asks no password from the loopback; a Velmora partner checks it.
            routes.append((n, self.call_port(call, n), None if n in self.peers else pw))
        homes.write(os.path.join(st.home, "link.vel"), homes.link_vel(st.port, routes), 0o600)
        fwd = [] if provisioning else self.partner_destinations(call)
        homes.write(os.path.join(st.home, "fwd.vel"), homes.fwd_vel(fwd))

    def _records(self, call):
        pws = []
        for n in self.topo.neighbours(call):
            pw = self.link_password(call, n)
            if (call, n) in self.wrong:
                # No character in common: every answer to a challenge fails.
                pw = "".join("ghijklmnopqrstuv"[int(c, 16)] for c in pw)
            pws.append((n, pw))
        users = [(u, call) for u, h in sorted(self.users.items()) if h == call]
        out = homes.records(pws, users)
        # An fbb peer logs in with its login password and answers no forward password.
        return [(c, cmds + ["A SFPWTYPE OFF"] if c in self.peers else cmds) for c, cmds in out]

    def _provision(self):
        """One start of every station with no partners, to create the partners' and users'
        records at the console; the station then stops again."""
        self.start()
        try:
            todo = {c: self._records(c) for c in self.stations}
            # The k-th record of every station at once: the consoles work side by side.
            for k in range(max((len(r) for r in todo.values()), default=0)):
                begun = [(self.stations[c], self.stations[c].console_begin([r[k][0]] + r[k][1],
                                                                           sysop=False))
                         for c, r in todo.items() if k < len(r)]
                for st, b in begun:
                    st.console_end(b)
        finally:
            self.stop()

    def set_record_password(self, call, partner, password):
        """The sysop gives the record of `partner` at station `call` a new password. A partner
        that logs in at the console starts a forward session, so the station runs once
        without its partners for that, and is started again as it was."""
        st = self.stations[call]
        st.stop()
        fwd = os.path.join(st.home, "fwd.vel")
        with open(fwd) as f:
            keep = f.read()
        homes.write(fwd, homes.fwd_vel([]))
        try:
            st.start()
            # A PW appends to a password the record has: OFF removes it first.
            st.console_as(partner, ["A PW OFF", "A PW %s" % password])
            st.stop()
        finally:
            homes.write(fwd, keep)
        st.start()

    # --- running ---------------------------------------------------------------------------

    def start(self, calls=None, timeout=60.0):
        """Starts the stations (all by default) and waits until each takes logins."""
        sts = [self.stations[c] for c in (calls or self.stations)]
        for st in sts:
            st.start(wait=False)
        for st in sts:
            if not st.wait_up(timeout):
                raise RuntimeError("%s did not come up: %s" % (st.call, st.tail_err()))

    def stop(self, calls=None):
        """The orderly stop of the stations (all by default), side by side: {call: exit
        code}."""
        calls = list(calls or self.stations)
        for c in calls:
            self.stations[c].request_stop()
        return {c: self.stations[c].stop() for c in calls}

    def close(self):
        """Stops every station and fbb peer this network started."""
        try:
            self.stop()
        finally:
            for p in self.peers.values():
                p.stop()
            if self.relays is not None:
                self.relays.stop()

    def __enter__(self):
        if not self.built:
            self.build()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def pids(self):
        out = [st.pid() for st in self.stations.values() if st.alive()]
        out += [p.pid for p in self.peers.values() if p.alive()]
        return out

    def console_all(self, lines, calls=None, timeout=120.0):
        """The same console lines at every station at once: {call: answer}."""
        sts = [self.stations[c] for c in (calls or self.stations)]
        begun = [(st, st.console_begin(lines)) for st in sts]
        return {st.call: st.console_end(b, timeout) for st, b in begun}

    def forwarding(self):
        """Stations whose forward round (the task "Forward") is still running."""
        answers = self.console_all(["PS -B"])
        return sorted(c for c, text in answers.items() if "Forward" in parse_tasks(text))

    def trigger_round(self, calls=None):
        """A forward round now on every station (SF ALL at its console), as its crontab would
        start one, and on every fbb peer (its sysop's FW) unless `calls` names the stations."""
        answers = self.console_all(["SF ALL"], calls)
        if calls is None:
            for call, peer in self.peers.items():
                answers[call] = peer.forward_now()
        return answers

    def forward_queued(self):
        """A connection now from every station to each partner it holds queue entries for
        (SF <call> at its console), instead of a whole round, which looks at every partner in
        turn with its pauses; the partners called, {call: [partner]}."""
        todo = {}
        for call, queues in self.queues().items():
            partners = sorted({name[2:-4].upper() for name in queues if name[1:2] == "_"})
            partners = [p for p in partners if p in self.topo.kinds]
            if partners:
                todo[call] = partners
        begun = [(self.stations[c], self.stations[c].console_begin(["SF %s" % p for p in ps]))
                 for c, ps in todo.items()]
        for st, b in begun:
            st.console_end(b)
        return todo

    def drain(self, timeout=120.0, tries=3):
        """Calls the partners that queue entries wait for until no queue keeps one: the calls
        it took, or None."""
        for k in range(1, tries + 1):
            if not self.forward_queued():
                return k - 1
            if self.wait_for(lambda: not self.queues(), timeout / tries, poll=0.25):
                return k
        return None

    def busy(self):
        ports = {st.port for st in self.stations.values()}
        ports |= {p.port for p in self.peers.values()}
        return connections(ports)

    def wait_idle(self, quiet=1.0, timeout=300.0, poll=0.1):
        """Waits until no connection touches a station of the network for `quiet` seconds;
        False when that did not happen within `timeout`."""
        end = time.time() + timeout
        since = None
        while time.time() < end:
            if self.busy():
                since = None
            elif since is None:
                since = time.time()
            elif time.time() - since >= quiet:
                return True
            time.sleep(poll)
        return False

    def settle(self, done, quiet=1.0, timeout=300.0, poll=0.25):
        """Waits until `done()` holds (True), or until no station runs a forward round and no
        connection touched the network for `quiet` seconds, or `timeout` passed (False)."""
        end = time.time() + timeout
        since = None
        while time.time() < end:
            if done():
                return True
            if self.busy():
                since = None
            elif since is None:
                since = time.time()
            elif time.time() - since >= quiet:
                if not self.forwarding():
                    return done()
                since = None
            time.sleep(poll)
        return done()

    def wait_for(self, done, timeout=300.0, poll=0.5):
        """Waits until `done()` holds (True) or `timeout` passed (False), triggering nothing:
        the rounds come from the stations' crontabs."""
        end = time.time() + timeout
        while time.time() < end:
            if done():
                return True
            time.sleep(poll)
        return done()

    def rounds_until(self, done, max_rounds, quiet=1.0, timeout=300.0):
        """Triggers forward rounds until `done()` holds, each followed by `settle`; the number
        of rounds it took, or None."""
        for r in range(1, max_rounds + 1):
            self.trigger_round()
            if self.settle(done, quiet, timeout):
                return r
        return None

    # --- what the stations hold --------------------------------------------------------------

    def mails(self, call):
        return results.mails(self.stations[call].home)

    def holdings(self):
        """{call: {bid: [mail files with that BID, not erased]}} of every Velmora station."""
        out = {}
        for call in self.stations:
            by = {}
            for m in self.mails(call):
                if not m.erased:
                    by.setdefault(m.bid, []).append(m)
            out[call] = by
        return out

    def queues(self, white_pages=False):
        """{call: {queue file: live entries}} of the stations whose queues are not empty. The
        w-queues count only with `white_pages`: their lines wait by design for the partner's
        next White Pages mail (at most one each 30 minutes unless more than 50 lines wait),
        while the m-queue has already carried the home mailboxes among them."""
        out = {}
        for call, st in self.stations.items():
            q = results.queue_entries(st.home, white_pages)
            if q:
                out[call] = q
        return out

    def cpu(self):
        return {call: st.cpu_seconds() for call, st in self.stations.items()}
