#!/usr/bin/env python3
"""The network benchmark: N stations in a random mesh of a given degree, bulletins and personal
mails entered at random stations, run until every station holds every bulletin and every
personal mail is at its home mailbox. Prints mails delivered per second across the network,
the time until the last station had every bulletin, rounds against the network's diameter,
bytes on the wire per mail (counted by relays on the links) and CPU per station; then checks
that every mail arrived exactly once and no queue keeps an entry. Runs 1 to 5 each inject
faults (a station killed with kill -9 mid-round and restarted, links cut in the middle of an
FBB block, a partner with a wrong forward password corrected later, a full disk that ends, all
of them at once) and print delivered exactly once / duplicates / lost / stale queue entries;
a run with every link plain (line by line) gives the bytes on the wire of plain against
compressed forwarding, and a run with fbb peers in the mesh the same figures with the peers
doing a share of the hops.

    VELMORA_BIN=build-release/velmora python3 bench/network.py [velmora binary]
        [--stations 30] [--degree 3] [--bulletins 1000] [--personal 1000] [--seed 1]
        [--root DIR] [--runs 1,2,3,4,5,plain,fbb]
"""
import argparse
import math
import os
import random
import re
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "network"))

import velnet  # noqa: E402
from velnet import bulk, mixed, routing, scenario  # noqa: E402


def relay_bytes(net, touching=None):
    """Bytes on the wire of the forward sessions, both ways, as the relays on the links counted
    them; with `touching`, only of the links that have an end among those calls."""
    total = 0
    for (a, b), (sent, received) in net.relays.totals().items():
        if touching is None or a in touching or b in touching:
            total += sent + received
    return total


def longest_path(net, entered):
    hops = 0
    for call in net.stations:
        for m in net.mails(call):
            if m.bid in entered:
                hops = max(hops, len(m.path_calls()) - 1)
    return hops


def kill_one(net, seed):
    """The fault of the run: a station drawn at random is killed (kill -9) while a forward link
    touches it, and started again a second later."""
    import random
    st = net.stations[random.Random(seed).choice(sorted(net.stations))]
    end = time.time() + 30
    while time.time() < end and not velnet.connections({st.port}):
        time.sleep(0.01)
    st.kill9()
    time.sleep(1.0)
    st.start()
    print("fault: %s killed (kill -9) while forwarding, started again" % st.call)


def personal_setup(net, homes):
    """Personal mails go by White Pages and hierarchical addresses: the users state their
    home at their home station, every station announces itself with a bulletin (its routing
    lines teach the H-address databases), and rounds run until every station knows every
    home. Returns the station bulletins (checked with the others)."""
    t = time.time()
    routing.announce_homes(net, homes)
    beacons = routing.station_bulletins(net)
    scenario.enter(net, beacons)
    rounds = net.rounds_until(lambda: not routing.unknown_homes(net, homes) and
                              scenario.has_all(net, beacons), 8, quiet=3, timeout=240)
    unknown = routing.unknown_homes(net, homes)
    print("white pages: %d users stated their home at %d stations, %s after %s round(s) and "
          "%.1f s; %d regions, %d countries, %d continents" % (
              len(homes), len(net.stations),
              "every station knew every home" if not unknown else
              "%d stations still missing homes" % len(unknown), rounds, time.time() - t,
              len(set(net.hier.region.values())), len(set(net.hier.country.values())),
              len(set(net.hier.continent.values()))))
    return beacons


def personal_mails(net, homes, args):
    """The personal mails, addressed as users do: half without an address (the White Pages
    give the home), half with the home mailbox's call only (the H-address database completes
    it); and the three whose route nobody knows."""
    mails = scenario.personal(net, args.personal, homes, seed=args.seed + 2,
                              addressing=["none", "call"])
    return mails, routing.unrouted(net, homes)


def personal_check(net, mails, homes):
    """Every personal mail at home once, on the path the hierarchy gives, or off it where a
    station had learned an active route (route reports travel with the White Pages)."""
    return scenario.check_personal(net, mails, homes, active_ok=True)


def personal_report(net, unrouted):
    problems = routing.check_unrouted(net, unrouted)
    print("unknown routes: %d mails (unknown user refused, unserved address held where entered, "
          "missing mailbox held at the first station of its region): %s" % (
              len(unrouted), "as they should be, senders notified" if not problems else
              "PROBLEMS %s" % problems))
    return not problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--stations", type=int, default=30)
    ap.add_argument("--degree", type=int, default=3)
    ap.add_argument("--bulletins", type=int, default=1000)
    ap.add_argument("--personal", type=int, default=1000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--root")
    ap.add_argument("--timeout", type=float, default=240.0)
    ap.add_argument("--no-kill", action="store_true",
                    help="no station killed (kill -9) and restarted during the delivery")
    add_run_options(ap)
    args = ap.parse_args()
    sys.stdout.reconfigure(line_buffering=True)  # each figure as it comes, also into a file
    binary = args.binary or os.environ.get("VELMORA_BIN", "build-release/velmora")
    if not os.path.exists(binary):
        print("network: no program at %s (set VELMORA_BIN)" % binary)
        return 1
    args.binary = binary
    root = args.root or tempfile.mkdtemp(prefix="velnet-bench-")
    started = time.time()
    try:
        good = True
        if "1" in args.runs:
            good = figures_run(root, args) and good
        good = other_runs(root, args) and good
        print("network: benchmark %s in %.1f s" % ("passed" if good else "FAILED",
                                                     time.time() - started))
        return 0 if good else 1
    finally:
        if not args.root:
            shutil.rmtree(root, ignore_errors=True)


def finish(net, args):
    """Everything the run started stops; its homes go unless --root keeps them."""
    net.close()
    if not args.root:
        shutil.rmtree(net.root, ignore_errors=True)


def figures_run(root, args):
    """Run 1: the full figures, with a station killed with kill -9 mid-round."""
    print("== run 1: the figures; fault: a station killed with kill -9 mid-round")
    topo = velnet.mesh(args.stations, args.degree, args.seed)
    net = velnet.Network(topo, os.path.join(root, "run1"), args.binary, relay=True,
                         hierarchy=True)
    homes = scenario.users(net, 3)
    try:
        return run(net, topo, homes, args) == 0
    finally:
        finish(net, args)


def run(net, topo, homes, args):
    t = time.time()
    net.build()
    net.start()
    print("network: %d stations, %d links (random mesh, degree %d, seed %d), diameter %d; "
          "set up in %.1f s" % (len(topo.stations()), len(topo.links), args.degree, args.seed,
                               topo.diameter(), time.time() - t))
    personal_setup(net, homes)
    bulletins = scenario.bulletins(net, args.bulletins, seed=args.seed + 1)
    mails, unrouted = personal_mails(net, homes, args)
    cpu0 = net.cpu()
    t0 = time.time()
    bulk.enter_parallel(net, bulletins + mails)
    routing.enter_unrouted(net, unrouted)
    entered_s = time.time() - t0
    if not args.no_kill:
        kill_one(net, args.seed)
    rounds = 0
    last_bulletin = None

    def arrived():
        nonlocal last_bulletin
        # File counts first: the full checks read every mail file of every station.
        if (last_bulletin is None and bulk.may_be_complete(net, bulletins, (), homes) and
                scenario.has_all(net, bulletins)):
            last_bulletin = time.time() - t0
        return (last_bulletin is not None and bulk.may_be_complete(net, (), mails, homes) and
                not scenario.check_personal(net, mails, homes, False).missing)

    end = t0 + args.timeout
    while not arrived() and time.time() < end:
        net.trigger_round()
        rounds += 1
        net.settle(arrived, quiet=5, timeout=max(1.0, end - time.time()))
    delivered_s = time.time() - t0
    cpu = {c: v - cpu0.get(c, 0.0) for c, v in net.cpu().items()}
    # A session writes its logbook line when it ends: the stop ends those that linger.
    net.stop()
    wire = relay_bytes(net)
    copies = len(bulletins) * len(net.stations) + len(mails)
    ok = arrived()
    print("entered: %d bulletins and %d personal mails at random stations in %.1f s" %
          (len(bulletins), len(mails), entered_s))
    if not ok:
        print("network: NOT DELIVERED within %.0f s: %s" %
              (args.timeout, scenario.check_flood(net, bulletins, False).summary()))
    print("delivery: %d mail copies in %.1f s = %.1f mails delivered per second across the "
          "network" % (copies, delivered_s, copies / delivered_s))
    if last_bulletin is not None:
        print("time until the last station had every bulletin: %.1f s" % last_bulletin)
    print("rounds triggered: %d (storing a mail starts forwarding already); longest path of a "
          "mail %d hops, network diameter %d" % (rounds, longest_path(net, {
              e.bid for e in bulletins}), topo.diameter()))
    print("bytes on the wire (compressed: FBB batches, B1, between the stations): %d in all, "
          "%.0f per mail entered, %.0f per mail copy delivered" %
          (wire, wire / (len(bulletins) + len(mails)), wire / copies))
    args.compressed_per_copy = wire / copies
    vals = sorted(cpu.values())
    print("CPU per station: mean %.2f s, max %.2f s, %.2f ms per mail copy delivered" %
          (sum(vals) / len(vals), vals[-1], 1000 * sum(vals) / copies))
    # Exactly once, nothing stale: the sessions that lingered were ended by the stop, the next
    # round sends what LATER left behind.
    net.start()
    t = time.time()
    drained = net.drain(300)
    flood = scenario.check_flood(net, bulletins)
    personal = personal_check(net, mails, homes)
    print("after a restart and %s call(s) to the partners with queue entries (%.1f s): "
          "bulletins %s; personal mails %s" %
          (drained, time.time() - t, flood.summary(), personal.summary()))
    good = personal_report(net, unrouted) and ok and flood.ok() and personal.ok()
    print("network: %s" % ("100 % delivered exactly once, 0 duplicates, 0 lost" if good else
                           "FAILED"))
    print_outcome("run 1 (kill -9)", flood, personal, time.time() - t0)
    return 0 if good else 1


# --- runs 2 to 5 (faults), plain forwarding, fbb peers -------------------------------------

RUNS = ("1", "2", "3", "4", "5", "plain", "fbb")
FAULTS = {"2": ("linkdrop",), "3": ("password",), "4": ("disk",),
          "5": ("kill", "linkdrop", "password", "disk")}
CUT_AFTER = 9000  # bytes after the first SOH of a session: inside a long mail's blocks


def add_run_options(ap):
    ap.add_argument("binary", nargs="?", help="the program (else VELMORA_BIN)")
    ap.add_argument("--runs", default=",".join(RUNS),
                    help="which runs: 1-5 (with faults), plain, fbb (default all)")
    ap.add_argument("--plain-mails", type=int, default=100,
                    help="bulletins and personal mails (each) of the plain run")
    ap.add_argument("--peers", type=int, default=4, help="fbb peers in the fbb run")
    # An fbb peer stores a few incoming mails a second, and every peer gets every bulletin:
    # the fbb run carries fewer mails so that the peers keep up.
    ap.add_argument("--fbb-mails", type=int, default=100,
                    help="bulletins and personal mails (each) entered at the stations in the "
                    "fbb run")


def other_runs(root, args):
    good = True
    runs = args.runs.split(",")
    for k in ("2", "3", "4", "5"):
        if k in runs:
            good = fault_run(root, args, k, FAULTS[k]) and good
    if "plain" in runs:
        good = plain_run(root, args) and good
    if "fbb" in runs:
        good = fbb_run(root, args) and good
    return good


def print_outcome(name, flood, personal, seconds, extra=()):
    """The line of a run: copies delivered exactly once, duplicates, lost, stale entries."""
    want = (flood.delivered + len(flood.missing) + len(flood.duplicates) + len(flood.damaged) +
            len(flood.bad_paths) + personal.delivered + len(personal.missing) +
            len(personal.duplicates) + len(personal.damaged) + len(personal.bad_paths))
    for r in extra:
        want += r.delivered + len(r.missing) + len(r.duplicates)
    reports = (flood, personal) + tuple(extra)
    once = sum(r.delivered for r in reports)
    stale = sum(len(v) for q in flood.stale.values() for v in q.values())
    print("%s: %d of %d copies delivered exactly once (%.2f %%), %d duplicates, %d lost, "
          "%d damaged or strayed, %d stale queue entries; %.1f s" %
          (name, once, want, math.floor(10000.0 * once / max(want, 1)) / 100,  # 99.99, not 100
           sum(len(r.duplicates) for r in reports), sum(len(r.missing) for r in reports),
           sum(len(r.damaged) + len(r.bad_paths) + len(r.strays) for r in reports), stale,
           seconds))
    return all(r.ok() for r in reports) and once == want


class Faults:
    """The faults of one run, on stations and links drawn from the run's seed."""

    def __init__(self, kinds, topo, seed):
        self.kinds = kinds
        rnd = random.Random(seed)
        calls = sorted(topo.stations(velnet.topology.VELMORA))
        rnd.shuffle(calls)
        self.victim_seed = seed
        self.full = calls[1]
        self.wrong = (calls[2], sorted(topo.neighbours(calls[2]))[0])
        # Links away from the full disk: a long mail is typed at one end of each.
        self.cuts = [(a, b) for a, b, _ in rnd.sample(sorted(
            l for l in topo.links if self.full not in l[:2]), 3)]
        self.free = None

    def options(self):
        out = {"wrong": {self.wrong}} if "password" in self.kinds else {}
        if "linkdrop" in self.kinds:
            out["init_extra"] = ["fwdtrace 1"]  # the resumptions are read from the traces
        return out

    def origins(self, net):
        # The box with the full disk takes no mails at its console either.
        return [c for c in net.stations if "disk" not in self.kinds or c != self.full]

    def arm(self, net, root):
        """Before the stations start: the full disk, the cuts."""
        if "disk" in self.kinds:
            self.free = os.path.join(root, "free_kb")
            with open(self.free, "w") as f:
                f.write("100\n")  # below what a stored mail needs
            net.stations[self.full].env = {"VELMORA_TEST_DISKFREE": self.free}
        return self

    def long_mails(self, net, homes):
        """Before the load: on each link to be cut, a long mail from one end to a user at the
        other, with the next connection that way cut in its blocks (waited for a while): the
        mails, which the checks count with the others."""
        out = []
        if "linkdrop" not in self.kinds:
            return out
        for k, (a, b) in enumerate(self.cuts):
            link = net.relays.links[(a, b)]
            done = len(link.cut_done)
            net.relays.cut(a, b, CUT_AFTER)
            to = sorted(u for u, h in homes.items() if h == b)[0]
            m = bulk.long_mail(a, to, b, "VL%06d" % k, seed=k)
            bulk.enter_parallel(net, [m])
            net.wait_for(lambda: len(link.cut_done) > done, timeout=10, poll=0.05)
            out.append(m)
        return out

    def during(self, net):
        """While the mails travel: the kill."""
        if "kill" in self.kinds:
            kill_one(net, self.victim_seed)

    def lift(self, net):
        """Once the network went quiet: the password corrected, room on the disk."""
        if "password" in self.kinds:
            a, b = self.wrong
            net.set_record_password(a, b, net.link_password(a, b))
            print("fault: %s's record of %s had a wrong forward password, corrected" % (a, b))
        if "disk" in self.kinds:
            with open(self.free, "w") as f:
                f.write("1000000\n")
            print("fault: %s's disk was full, has room again" % self.full)

    def report(self, net):
        if "linkdrop" in self.kinds:
            done = sum(len(net.relays.links[c].cut_done) for c in self.cuts)
            print("fault: %d connections cut %d bytes into a batch transfer, on the links %s; "
                  "%d transfers resumed from a fragment" %
                  (done, CUT_AFTER, ", ".join("%s-%s" % c for c in self.cuts), resumed(net)))


_SENT_FS = re.compile(r"\dS FS ([^\r\n]*)")


def resumed(net):
    """Transfers that went on from a fragment: receivers' answers FS !<offset> with an offset
    above 0, in the partners' traces."""
    n = 0
    for st in net.stations.values():
        d = os.path.join(st.home, "trace")
        for name in os.listdir(d) if os.path.isdir(d) else []:
            if name.startswith("t_"):
                with open(os.path.join(d, name), "rb") as f:
                    for m in _SENT_FS.finditer(f.read().decode("latin-1")):
                        n += sum(1 for o in re.findall(r"!(\d+)", m.group(1)) if int(o) > 0)
    return n


def deliver_rounds(net, arrived, timeout):
    """Rounds triggered as a crontab would, until `arrived()`: the rounds triggered."""
    rounds = 0
    end = time.time() + timeout
    while not arrived() and time.time() < end:
        net.trigger_round()
        rounds += 1
        net.settle(arrived, quiet=5, timeout=max(1.0, end - time.time()))
    return rounds


def drain(net, timeout=300):
    """Stop and start again (sessions that linger end), then calls to the partners queue
    entries wait for until no queue keeps one (those LATER left behind are answered NO)."""
    net.stop()
    net.start()
    return net.drain(timeout)


def fault_run(root, args, k, kinds):
    seed = args.seed + 10 * int(k)
    print("== run %s: faults: %s" % (k, ", ".join(kinds)))
    topo = velnet.mesh(args.stations, args.degree, seed)
    faults = Faults(kinds, topo, seed)
    net = velnet.Network(topo, os.path.join(root, "run" + k), args.binary, relay=True,
                         **faults.options())
    homes = scenario.users(net, 3)
    net.users = homes
    try:
        net.build()
        faults.arm(net, os.path.join(root, "run" + k))
        net.start()
        t0 = time.time()
        origins = faults.origins(net)
        longs = faults.long_mails(net, homes)
        bulletins = scenario.bulletins(net, args.bulletins, seed=seed + 1, origins=origins)
        mails = scenario.personal(net, args.personal, homes, seed=seed + 2, origins=origins)
        bulk.enter_parallel(net, bulletins + mails)
        mails += longs
        faults.during(net)

        def arrived():
            return (bulk.may_be_complete(net, bulletins, mails, homes) and
                    scenario.has_all(net, bulletins) and
                    not scenario.check_personal(net, mails, homes, False).missing)

        if "password" in kinds or "disk" in kinds:
            # What can go around the fault went; then the fault ends, and the sysop starts
            # forwarding to the partners that have mail waiting.
            net.wait_idle(quiet=5, timeout=args.timeout)
            faults.lift(net)
            net.forward_queued()
            net.wait_for(arrived, timeout=60)
        rounds = deliver_rounds(net, arrived, args.timeout)
        faults.report(net)
        drained = drain(net)
        flood = scenario.check_flood(net, bulletins)
        personal = scenario.check_personal(net, mails, homes)
        print("%d rounds triggered until delivered; %s call(s) to the partners with queue "
              "entries after a restart emptied the queues" % (rounds, drained))
        return print_outcome("run %s (%s)" % (k, ", ".join(kinds)), flood, personal,
                             time.time() - t0)
    finally:
        finish(net, args)


def linger_seam(net, rounds=3):
    """On a plain link the side that sent something keeps the turn for about 200 s, looking
    for new mail, before the partner may send its own; the test seam shortens that wait, so
    the partner's mails do not wait for it."""
    for st in net.stations.values():
        st.env = dict(st.env or {}, VELMORA_TEST_FWDLINGER=str(rounds))


def plain_run(root, args):
    """Every link plain (line by line): the bytes on the wire against compressed batches."""
    n = args.plain_mails
    print("== plain: every link line by line, %d bulletins and %d personal mails" % (n, n))
    topo = velnet.mesh(args.stations, args.degree, args.seed)
    for a, b, _ in list(topo.links):
        topo.set_mode(a, b, "ascii")
    net = velnet.Network(topo, os.path.join(root, "plain"), args.binary, relay=True)
    homes = scenario.users(net, 3)
    net.users = homes
    try:
        net.build()
        linger_seam(net)
        net.start()
        t0 = time.time()
        bulletins = scenario.bulletins(net, n, seed=args.seed + 1)
        mails = scenario.personal(net, n, homes, seed=args.seed + 2)
        bulk.enter_parallel(net, bulletins + mails)

        def arrived():
            return (bulk.may_be_complete(net, bulletins, mails, homes) and
                    scenario.has_all(net, bulletins) and
                    not scenario.check_personal(net, mails, homes, False).missing)

        deliver_rounds(net, arrived, args.timeout)
        delivered_s = time.time() - t0
        net.stop()
        copies = len(bulletins) * len(net.stations) + len(mails)
        wire = relay_bytes(net)
        line = ("bytes on the wire (plain, line by line): %d in all, %.0f per mail copy "
                "delivered" % (wire, wire / copies))
        packed = getattr(args, "compressed_per_copy", None)
        if packed:
            line += "; compressed (run 1) %.0f per copy = %.2f of plain" % (
                packed, packed / (wire / copies))
        print(line)
        print("plain delivery: %d copies in %.1f s = %.1f per second" %
              (copies, delivered_s, copies / delivered_s))
        drain(net)
        return print_outcome("plain", scenario.check_flood(net, bulletins),
                             scenario.check_personal(net, mails, homes), time.time() - t0)
    finally:
        finish(net, args)


def fbb_run(root, args):
    """fbb peers in the mesh, each the partner of a station of its own, half of them on
    compressed batch links and half on plain links, doing a share of the hops: bulletins
    entered at the peers flood the network, mails from the stations reach users of the peers,
    and the peers' users write to the stations."""
    shared = velnet.shared_dir(os.path.join(HERE, ".."))
    why = velnet.fbb.missing(shared)
    if why:
        print("== fbb: skipped: %s" % why)
        return True
    print("== fbb: %d fbb peers among the %d stations (half on B1 links, half on plain links), "
          "%d bulletins and %d personal mails entered at the stations" %
          (args.peers, args.stations, args.fbb_mails, args.fbb_mails))
    topo = mixed.network(args.stations, args.degree, args.peers, seed=args.seed)
    net = velnet.Network(topo, os.path.join(root, "fbb"), args.binary, relay=True,
                         shared=shared)
    homes = scenario.users(net, 3)
    net.users = homes
    peer_homes = mixed.peer_user_homes(net, 2)
    try:
        net.build()
        linger_seam(net)
        net.start()
        t0 = time.time()
        cpu0 = net.cpu()
        peer_cpu0 = {c: p.cpu_seconds() for c, p in net.peers.items()}
        bulletins = scenario.bulletins(net, args.fbb_mails, seed=args.seed + 1)
        mails = scenario.personal(net, args.fbb_mails, homes, seed=args.seed + 2)
        out = mixed.to_peers(net, 5 * args.peers, peer_homes, seed=args.seed + 3)
        from_peers = mixed.peer_bulletins(net, 10 * args.peers, seed=args.seed + 4)
        peer_mails = mixed.peer_personal(net, 5 * args.peers, homes, seed=args.seed + 5)
        mixed.enter_at_peers(net, from_peers + peer_mails)
        bulk.enter_parallel(net, bulletins + mails + out)
        flooded = bulletins + from_peers
        personal = mails + peer_mails
        last = {}

        def arrived():
            if "velmora" not in last and bulk.may_be_complete(net, flooded, (), homes) and \
                    scenario.has_all(net, flooded):
                last["velmora"] = time.time() - t0
            if "peers" not in last and not mixed.check_peers(net, flooded, out,
                                                             peer_homes).missing:
                last["peers"] = time.time() - t0
            return (len(last) == 2 and bulk.may_be_complete(net, (), personal, homes) and
                    not scenario.check_personal(net, personal, homes, False).missing)

        rounds = deliver_rounds(net, arrived, args.timeout)
        delivered_s = time.time() - t0
        cpu = {c: v - cpu0.get(c, 0.0) for c, v in net.cpu().items()}
        peer_cpu = {c: p.cpu_seconds() - peer_cpu0[c] for c, p in net.peers.items()}
        net.stop()
        copies = len(flooded) * (len(net.stations) + len(net.peers)) + len(personal) + len(out)
        wire = relay_bytes(net)
        peer_wire = relay_bytes(net, set(net.peers))
        print("entered: %d bulletins and %d personal mails at the stations (%d of them for "
              "users of the peers), %d bulletins and %d personal mails at the peers" %
              (len(bulletins), len(mails) + len(out), len(out), len(from_peers),
               len(peer_mails)))
        print("delivery: %d mail copies in %.1f s = %.1f mails delivered per second across the "
              "network" % (copies, delivered_s, copies / delivered_s))
        print("time until the last station had every bulletin: %s; the last fbb peer: %s" %
              tuple("%.1f s" % last[k] if k in last else "never" for k in ("velmora", "peers")))
        print("rounds triggered: %d; longest path of a mail %d hops, network diameter %d" %
              (rounds, longest_path(net, {e.bid for e in flooded}), topo.diameter()))
        print("bytes on the wire: %d in all, %.0f per mail copy delivered; %d (%.0f %%) on the "
              "links of the fbb peers" % (wire, wire / copies, peer_wire,
                                          100.0 * peer_wire / max(wire, 1)))
        vals = sorted(cpu.values())
        print("CPU per station: mean %.2f s, max %.2f s; per fbb peer: %s" %
              (sum(vals) / len(vals), vals[-1],
               ", ".join("%s %.2f s" % kv for kv in sorted(peer_cpu.items()))))
        drain(net)
        return print_outcome("fbb", scenario.check_flood(net, flooded),
                             scenario.check_personal(net, personal, homes), time.time() - t0,
                             (mixed.check_peers(net, flooded, out, peer_homes),))
    finally:
        finish(net, args)


if __name__ == "__main__":
    sys.exit(main())
