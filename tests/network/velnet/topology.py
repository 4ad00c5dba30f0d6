"""Topologies of a station network: which stations there are, of which kind, and which pairs
of them are forward partners. Generators for a chain, a ring, a star and a random mesh of a
given degree, the text form of a topology file, and the shortest paths the routes follow."""
import collections
import random

VELMORA = "velmora"
FBB = "fbb"
KINDS = (VELMORA, FBB)
# How a link carries mails; "auto" leaves it to the two sides' SIDs.
MODES = ("auto", "ascii", "b1")


def station_call(i):
    """The call of station i: QX, a digit, two letters (QX0AA, QX1AA ... QX9AA, QX0AB ...)."""
    rest = i // 10
    return "QX%d%s%s" % (i % 10, chr(65 + rest // 26 % 26), chr(65 + rest % 26))


def fbb_call(i):
    """The call of fbb peer i: QF, a digit, two letters."""
    return "QF" + station_call(i)[2:]


class Topology:
    """Stations (call and kind, in the order given) and undirected links between them."""

    def __init__(self, name="custom"):
        self.name = name
        self.kinds = collections.OrderedDict()
        self.links = []  # (call, call, mode), each pair once
        self.mode = {}

    def add_station(self, call, kind=VELMORA):
        if kind not in KINDS:
            raise ValueError("unknown station kind %r" % kind)
        if call in self.kinds:
            raise ValueError("station %s twice" % call)
        self.kinds[call] = kind

    def add_link(self, a, b, mode="auto"):
        if a == b or a not in self.kinds or b not in self.kinds:
            raise ValueError("bad link %s %s" % (a, b))
        if mode not in MODES:
            raise ValueError("unknown link mode %r" % mode)
        key = frozenset((a, b))
        if key in self.mode:
            raise ValueError("link %s %s twice" % (a, b))
        self.mode[key] = mode
        self.links.append((a, b, mode))

    def set_mode(self, a, b, mode):
        """How the existing link between `a` and `b` carries mails from now on."""
        key = frozenset((a, b))
        if key not in self.mode or mode not in MODES:
            raise ValueError("no link %s %s or unknown mode %r" % (a, b, mode))
        self.mode[key] = mode
        self.links = [(x, y, mode if frozenset((x, y)) == key else m) for x, y, m in self.links]

    def stations(self, kind=None):
        return [c for c, k in self.kinds.items() if kind is None or k == kind]

    def kind(self, call):
        return self.kinds[call]

    def link_mode(self, a, b):
        return self.mode[frozenset((a, b))]

    def neighbours(self, call):
        out = []
        for a, b, _ in self.links:
            if a == call:
                out.append(b)
            elif b == call:
                out.append(a)
        return out

    def degree(self, call):
        return len(self.neighbours(call))

    def distances(self, src):
        """Hops from `src` to every station it reaches."""
        dist = {src: 0}
        todo = collections.deque([src])
        while todo:
            c = todo.popleft()
            for n in self.neighbours(c):
                if n not in dist:
                    dist[n] = dist[c] + 1
                    todo.append(n)
        return dist

    def connected(self):
        calls = self.stations()
        return not calls or len(self.distances(calls[0])) == len(calls)

    def diameter(self):
        return max((max(self.distances(c).values()) for c in self.kinds), default=0)

    def next_hops(self, src):
        """For every other station, the neighbour of `src` on a shortest path to it; ties go to
        the neighbour listed first, so the routes are the same in every run."""
        hops = {}
        for n in self.neighbours(src):
            for dest, d in self.distances_avoiding(n, src).items():
                if dest == src:
                    continue
                best = hops.get(dest)
                if best is None or d + 1 < best[1]:
                    hops[dest] = (n, d + 1)
        return {dest: h for dest, (h, _) in hops.items()}

    def distances_avoiding(self, start, avoid):
        dist = {start: 0}
        todo = collections.deque([start])
        while todo:
            c = todo.popleft()
            for n in self.neighbours(c):
                if n != avoid and n not in dist:
                    dist[n] = dist[c] + 1
                    todo.append(n)
        return dist

    def text(self):
        """The topology file: `station CALL [kind]` and `link A B [mode]` lines, `#` comments."""
        out = ["# velnet topology: %s, %d stations, %d links" %
               (self.name, len(self.kinds), len(self.links))]
        for c, k in self.kinds.items():
            out.append("station %s" % c if k == VELMORA else "station %s %s" % (c, k))
        for a, b, m in self.links:
            out.append("link %s %s" % (a, b) if m == "auto" else "link %s %s %s" % (a, b, m))
        return "\n".join(out) + "\n"

    def save(self, path):
        with open(path, "w") as f:
            f.write(self.text())


def parse(text, name="file"):
    """A topology from the text of a topology file; ValueError names the line at fault."""
    t = Topology(name)
    for number, line in enumerate(text.splitlines(), 1):
        words = line.split("#", 1)[0].split()
        if not words:
            continue
        try:
            if words[0] == "station" and len(words) in (2, 3):
                t.add_station(words[1].upper(), words[2] if len(words) == 3 else VELMORA)
            elif words[0] == "link" and len(words) in (3, 4):
                t.add_link(words[1].upper(), words[2].upper(),
                           words[3] if len(words) == 4 else "auto")
            else:
                raise ValueError("expected 'station CALL [kind]' or 'link A B [mode]'")
        except ValueError as e:
            raise ValueError("%s line %d: %s" % (name, number, e)) from None
    return t


def load(path):
    with open(path) as f:
        return parse(f.read(), path)


def _numbered(name, n):
    t = Topology(name)
    for i in range(n):
        t.add_station(station_call(i))
    return t, t.stations()


def chain(n):
    t, calls = _numbered("chain", n)
    for a, b in zip(calls, calls[1:]):
        t.add_link(a, b)
    return t


def ring(n):
    if n < 3:
        raise ValueError("a ring needs 3 stations at least")
    t = chain(n)
    t.name = "ring"
    t.add_link(t.stations()[-1], t.stations()[0])
    return t


def star(n):
    """Station 0 in the middle, every other one its partner only."""
    t, calls = _numbered("star", n)
    for c in calls[1:]:
        t.add_link(calls[0], c)
    return t


def mesh(n, degree, seed=1):
    """A connected random graph in which every station has `degree` partners (n * degree must
    be even and degree below n): random pairings of the stations' link ends, drawn again until
    one has no loop, no double link and no separate part."""
    if degree < 1 or degree >= n or n * degree % 2:
        raise ValueError("no mesh of %d stations with degree %d" % (n, degree))
    rnd = random.Random(seed)
    for _ in range(10000):
        ends = [i for i in range(n) for _ in range(degree)]
        rnd.shuffle(ends)
        pairs = set()
        ok = True
        for a, b in zip(ends[0::2], ends[1::2]):
            key = (min(a, b), max(a, b))
            if a == b or key in pairs:
                ok = False
                break
            pairs.add(key)
        if not ok:
            continue
        t, calls = _numbered("mesh", n)
        t.name = "mesh degree %d seed %d" % (degree, seed)
        for a, b in sorted(pairs):
            t.add_link(calls[a], calls[b])
        if t.connected():
            return t
    raise ValueError("no connected mesh found for %d stations, degree %d" % (n, degree))


def add_fbb_peers(t, count, mode="auto", seed=1):
    """`count` fbb peers, each the partner of one Velmora station (an fbb peer serves a single
    partner), spread over the Velmora stations in a random order."""
    rnd = random.Random(seed)
    hosts = t.stations(VELMORA)
    rnd.shuffle(hosts)
    for i in range(count):
        call = fbb_call(i)
        t.add_station(call, FBB)
        t.add_link(hosts[i % len(hosts)], call, mode)
    return t


GENERATORS = {"chain": chain, "ring": ring, "star": star}


def generate(kind, n, degree=3, seed=1):
    if kind == "mesh":
        return mesh(n, degree, seed)
    if kind not in GENERATORS:
        raise ValueError("unknown topology %r (chain, ring, star, mesh)" % kind)
    return GENERATORS[kind](n)
