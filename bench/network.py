#!/usr/bin/env python3
"""The network benchmark: N stations in a random mesh of a given degree, bulletins and personal
mails entered at random stations, run until every station holds every bulletin and every
personal mail is at its home mailbox. Prints mails delivered per second across the network,
the time until the last station had every bulletin, rounds against the network's diameter,
bytes on the wire per mail and CPU per station; then checks that every mail arrived exactly
once and no queue keeps an entry.

    VELMORA_BIN=build-release/velmora python3 bench/network.py [--stations 30] [--degree 3]
        [--bulletins 1000] [--personal 1000] [--seed 1] [--root DIR]
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "network"))

import velnet  # noqa: E402
from velnet import routing, scenario  # noqa: E402


def wire_bytes(net):
    """Bytes the stations sent to each other in forward sessions, from their logbooks (the
    TxBytes of every session flagged F, counted at the side that sent them)."""
    total = 0
    for st in net.stations.values():
        d = os.path.join(st.home, "log")
        for name in os.listdir(d) if os.path.isdir(d) else []:
            with open(os.path.join(d, name), "rb") as f:
                for line in f.read().decode("latin-1").splitlines():
                    w = line.split()
                    if len(w) >= 7 and w[6] == "F" and w[4].isdigit():
                        total += int(w[4])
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
    ap.add_argument("--timeout", type=float, default=420.0)
    ap.add_argument("--no-kill", action="store_true",
                    help="no station killed (kill -9) and restarted during the delivery")
    args = ap.parse_args()
    binary = os.environ.get("VELMORA_BIN", "build-release/velmora")
    if not os.path.exists(binary):
        print("network: no program at %s (set VELMORA_BIN)" % binary)
        return 1
    root = args.root or tempfile.mkdtemp(prefix="velnet-bench-")
    topo = velnet.mesh(args.stations, args.degree, args.seed)
    net = velnet.Network(topo, os.path.join(root, "net"), binary, hierarchy=True)
    homes = scenario.users(net, 3)
    try:
        return run(net, topo, homes, args)
    finally:
        net.close()
        if not args.root:
            shutil.rmtree(root, ignore_errors=True)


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
    scenario.enter(net, bulletins + mails)
    routing.enter_unrouted(net, unrouted)
    entered_s = time.time() - t0
    if not args.no_kill:
        kill_one(net, args.seed)
    rounds = 0
    last_bulletin = None

    def arrived():
        nonlocal last_bulletin
        if last_bulletin is None and scenario.has_all(net, bulletins):
            last_bulletin = time.time() - t0
        return (last_bulletin is not None and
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
    wire = wire_bytes(net)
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
    print("bytes on the wire (plain ASCII forwarding): %d in all, %.0f per mail entered, %.0f "
          "per mail copy delivered" % (wire, wire / (len(bulletins) + len(mails)),
                                       wire / copies))
    vals = sorted(cpu.values())
    print("CPU per station: mean %.2f s, max %.2f s, %.2f ms per mail copy delivered" %
          (sum(vals) / len(vals), vals[-1], 1000 * sum(vals) / copies))
    print("compressed (B1) forwarding and fbb peers doing a share of the hops: not measured "
          "(the FBB batch protocol is not in this build)")
    # Exactly once, nothing stale: the sessions that lingered were ended by the stop, the next
    # round sends what LATER left behind.
    net.start()
    t = time.time()
    drained = net.rounds_until(lambda: not net.queues(), 3, quiet=5, timeout=300)
    flood = scenario.check_flood(net, bulletins)
    personal = personal_check(net, mails, homes)
    print("after a restart and %s round(s) (%.1f s): bulletins %s; personal mails %s" %
          (drained, time.time() - t, flood.summary(), personal.summary()))
    good = personal_report(net, unrouted) and ok and flood.ok() and personal.ok()
    print("network: %s" % ("100 % delivered exactly once, 0 duplicates, 0 lost" if good else
                           "FAILED"))
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
