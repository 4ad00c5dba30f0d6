"""Scenario steps on a network: mails entered at stations' consoles with BIDs the harness
chooses, and the checks of what arrived: every station holds every bulletin once, with its
title and text intact and routing lines that name a real path back to where it was entered;
every personal mail is at its home mailbox only; no queue keeps a live entry."""
import random

from . import results, topology


class Entered:
    """A mail the harness entered: where, its send line parts and its text."""

    def __init__(self, origin, kind, to, at, bid, title, text):
        self.origin = origin
        self.kind = kind  # "B" or "P"
        self.to = to
        self.at = at
        self.bid = bid
        self.title = title
        self.text = text

    def send_lines(self):
        at = " @ %s" % self.at if self.at else ""
        return ["S%s %s%s $%s" % (self.kind, self.to, at, self.bid), self.title] + \
            self.text.split("\n") + ["/EX"]


def bulletins(net, count, seed=1, board="NET", at="WW", lines=3, prefix="VB", origins=None):
    """`count` bulletins, each for a station drawn at random (from `origins` when given), with
    texts of a few lines."""
    rnd = random.Random(seed)
    calls = sorted(origins or net.stations)
    out = []
    for i in range(count):
        origin = rnd.choice(calls)
        text = "\n".join("bulletin %d line %d from %s %s" %
                         (i, j, origin, "x" * rnd.randrange(0, 60)) for j in range(lines))
        out.append(Entered(origin, "B", board, at, "%s%06d" % (prefix, i), "Net bulletin %d" % i,
                           text))
    return out


def user_call(i):
    """The call of test user i: QU, a digit, three letters."""
    rest = i // 10
    return "QU%d%s" % (i % 10, "".join(chr(65 + rest // 26 ** k % 26) for k in (2, 1, 0)))


def users(net, per_station):
    """{user: home station}: `per_station` users at each Velmora station."""
    out = {}
    for k, call in enumerate(sorted(net.topo.stations(topology.VELMORA))):
        for j in range(per_station):
            out[user_call(k * per_station + j)] = call
    return out


# How a personal mail names its addressee's home: the full hierarchical address, the home
# mailbox's call alone (the H-address database completes it), or nothing (the user database,
# which learned the home from White Pages, gives it).
# "wrong" gives a mailbox no station serves: the routing falls back on the addressee's home
# mailbox that the user database knows.
ADDRESSING = ("full", "call", "none", "wrong")
WRONG_ADDRESS = "QZ7ZZ.#VZ.XZ.ANTA"


def personal(net, count, homes, seed=1, lines=3, prefix="VP", full_address=True,
             origins=None, addressing=None):
    """`count` personal mails, each from a station drawn at random (from `origins` when given)
    to a user drawn at random (`homes`: user -> home station). `addressing` is one of
    ADDRESSING or a list of them taken in turn (default: "full", or "call" without
    `full_address`)."""
    rnd = random.Random(seed)
    calls = sorted(origins or net.stations)
    people = sorted(homes)
    ways = addressing or ("full" if full_address else "call")
    if isinstance(ways, str):
        ways = [ways]
    out = []
    for i in range(count):
        origin = rnd.choice(calls)
        to = rnd.choice(people)
        way = ways[i % len(ways)]
        at = {"full": net.address(homes[to]), "call": homes[to], "none": "",
              "wrong": WRONG_ADDRESS}[way]
        text = "\n".join("personal %d line %d for %s %s" %
                         (i, j, to, "y" * rnd.randrange(0, 60)) for j in range(lines))
        out.append(Entered(origin, "P", to, at, "%s%06d" % (prefix, i), "Personal %d" % i, text))
    return out


def enter(net, mails, batch=50):
    """Types the mails at their stations' consoles, `batch` in one console session; raises
    when a station did not store every one."""
    by = {}
    for m in mails:
        by.setdefault(m.origin, []).append(m)
    for call, ms in sorted(by.items()):
        st = net.stations[call]
        for i in range(0, len(ms), batch):
            part = ms[i:i + batch]
            lines = [l for m in part for l in m.send_lines()]
            got = st.console(lines, timeout=60 + len(part))
            stored = got.count(" stored.")
            if stored != len(part):
                raise RuntimeError("%s stored %d of %d mails: %s" %
                                   (call, stored, len(part), got[-800:]))


class Report:
    def __init__(self):
        self.missing = []  # (station, bid)
        self.duplicates = []  # (station, bid, copies)
        self.damaged = []  # (station, bid, what)
        self.bad_paths = []  # (station, bid, calls)
        self.strays = []  # (station, bid) of mails where they do not belong
        self.rerouted = []  # (station, bid) of mails an active route took off the hierarchy
        self.stale = {}  # station -> live queue entries
        self.delivered = 0  # station copies as they should be

    def ok(self):
        return not (self.missing or self.duplicates or self.damaged or self.bad_paths or
                    self.strays or self.stale)

    def summary(self, limit=5):
        parts = ["%d delivered" % self.delivered]
        if self.rerouted:
            parts.append("%d of them by active routes" % len(self.rerouted))
        for name in ("missing", "duplicates", "damaged", "bad_paths", "strays"):
            items = getattr(self, name)
            if items:
                parts.append("%d %s (e.g. %s)" % (len(items), name, items[:limit]))
        if self.stale:
            parts.append("stale queue entries: %s" % dict(list(self.stale.items())[:limit]))
        return "; ".join(parts)


def path_ok(topo, station, origin, calls):
    """The routing lines name the station itself first and the origin last, each step a link
    of the topology, no station twice."""
    if not calls or calls[0] != station or calls[-1] != origin:
        return False
    if len(set(calls)) != len(calls):
        return False
    return all(frozenset((a, b)) in topo.mode for a, b in zip(calls, calls[1:]))


def check_copy(report, topo, call, e, m):
    if m.title != e.title:
        report.damaged.append((call, e.bid, "title %r" % m.title))
    elif m.text != e.text:
        report.damaged.append((call, e.bid, "text"))
    elif not path_ok(topo, call, e.origin, m.path_calls()):
        report.bad_paths.append((call, e.bid, m.path_calls()))
    else:
        return True
    return False


def check_flood(net, entered, check_queues=True):
    """Every Velmora station holds every bulletin exactly once, intact, with a true path."""
    report = Report()
    holdings = net.holdings()
    for call, by in holdings.items():
        for e in entered:
            copies = by.get(e.bid, [])
            if not copies:
                report.missing.append((call, e.bid))
            elif len(copies) > 1:
                report.duplicates.append((call, e.bid, len(copies)))
            elif check_copy(report, net.topo, call, e, copies[0]):
                report.delivered += 1
    if check_queues:
        report.stale = net.queues()
    return report


def hierarchy_path(net, e, home, got, active, active_ok):
    """None when the path `got` (home first) is the one the hierarchy gives, or, with
    `active_ok`, leaves it where the station then had an active route to the home mailbox
    (from route reports of the White Pages) and goes on loop-free; else what is wrong."""
    want = net.hier.path(e.origin, home)
    went = got[::-1]
    if went == want:
        return None
    k = next(i for i, (a, b) in enumerate(zip(went, want)) if a != b) - 1
    at = went[k]
    if active_ok and home in active.get(at, {}):
        return "active"
    return "went %s, routes say %s" % ("<".join(got), "<".join(want[::-1]))


def check_personal(net, entered, homes, check_queues=True, active_ok=False):
    """Each personal mail is at the home mailbox of its addressee (`homes`: user -> station),
    once and intact, and at no other station. In a network with hierarchical addresses its
    routing lines must also name the path that the hierarchy's elements give; with
    `active_ok` a mail may leave that path where a station had an active route (counted in
    `rerouted`)."""
    report = Report()
    holdings = net.holdings()
    hier = getattr(net, "hier", None)
    active = ({c: results.active_routes(st.home) for c, st in net.stations.items()}
              if hier and active_ok else {})
    for e in entered:
        home = homes[e.to]
        for call, by in holdings.items():
            copies = [m for m in by.get(e.bid, []) if m.place == "user/" + e.to.lower()]
            if call == home:
                if not copies:
                    report.missing.append((call, e.bid))
                elif len(copies) > 1:
                    report.duplicates.append((call, e.bid, len(copies)))
                elif check_copy(report, net.topo, call, e, copies[0]):
                    wrong = (hierarchy_path(net, e, home, copies[0].path_calls(), active,
                                            active_ok) if hier else None)
                    if wrong == "active":
                        report.rerouted.append((call, e.bid))
                    elif wrong:
                        report.bad_paths.append((call, e.bid, wrong))
                    if wrong in (None, "active"):
                        report.delivered += 1
            elif by.get(e.bid):
                report.strays.append((call, e.bid))
    if check_queues:
        report.stale = net.queues()
    return report


def deliver(net, bulletins, mails, homes, timeout=240.0, rounds=3):
    """Triggers rounds (at most `rounds`) until every station has every bulletin and every personal
    mail is at home; then stops and starts the network (a stop ends the sessions that linger
    after they sent something) and triggers rounds until no queue holds an entry. The
    flooding and the personal mail reports."""
    def arrived():
        return (has_all(net, bulletins) and
                not check_personal(net, mails, homes, False).missing)

    if net.rounds_until(arrived, rounds, quiet=5, timeout=timeout):
        net.stop()
        net.start()
        net.rounds_until(lambda: not net.queues(), 3, quiet=3, timeout=timeout)
    return check_flood(net, bulletins), check_personal(net, mails, homes)


def has_all(net, entered, calls=None):
    """True once every Velmora station (of `calls` when given) holds a copy of every mail of
    `entered`."""
    want = {e.bid for e in entered}
    return all(want <= set(by) for c, by in net.holdings().items() if not calls or c in calls)


__all__ = ["Entered", "bulletins", "enter", "check_flood", "check_personal", "has_all",
           "path_ok", "topology"]
