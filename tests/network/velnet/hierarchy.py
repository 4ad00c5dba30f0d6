"""Hierarchical addresses for the stations of a network, and the forward configuration a sysop
would write for them: the stations are grouped into regions, the regions into countries and
the countries into continents (each group a connected part of the network), every station gets
the address CALL.#REGION.COUNTRY.CONTINENT, and each station's fwd.vel names, under one partner
each, the elements that lead to the others: the other continents (".NOAM"), the other countries
of its continent (".XB.EU"), the other regions of its country ("#VB.XA.EU") and the mailboxes of
its own region that are not its partners. Mails for a mailbox then travel by these elements
alone; the harness knows the path each one must take.

A group is reached on a shortest path inside the next larger group it belongs to (a region
inside its country, a country inside its continent, a continent in the whole network), so a
mail never leaves a group it has entered and the routes hold no loop."""
import collections
import math

from . import topology

CONTINENTS = ("EU", "NOAM", "ASIA", "AFRI", "OCEA", "SOAM")


def _letters(i):
    return chr(65 + i // 26 % 26) + chr(65 + i % 26) if i >= 26 else chr(65 + i)


def region_name(i):
    return "#V" + _letters(i)


def country_name(i):
    return "X" + _letters(i)


def _distances(adj, sources, inside):
    """Hops from the nearest of `sources` to every node of `inside` (a set) reached within it."""
    dist = {s: 0 for s in sources if s in inside}
    todo = collections.deque(sorted(dist))
    while todo:
        c = todo.popleft()
        for n in adj[c]:
            if n in inside and n not in dist:
                dist[n] = dist[c] + 1
                todo.append(n)
    return dist


def _partition(nodes, adj, k):
    """`nodes` (in order) into at most `k` connected parts of about the same size: seeds chosen
    far apart, then the smallest part that can grow takes its next neighbour in turn; a node
    left over joins a part it borders. {node: part number}."""
    nodes = list(nodes)
    order = {n: i for i, n in enumerate(nodes)}
    every = set(nodes)
    seeds = [nodes[0]]
    while len(seeds) < min(k, len(nodes)):
        dist = _distances(adj, seeds, every)
        far = max(nodes, key=lambda n: (dist.get(n, 0), -order[n]))
        if dist.get(far, 0) == 0:
            break
        seeds.append(far)
    part = {s: i for i, s in enumerate(seeds)}
    size = [1] * len(seeds)
    while len(part) < len(nodes):
        grown = False
        for i in sorted(range(len(seeds)), key=lambda i: (size[i], i)):
            edge = sorted({n for c, p in part.items() if p == i for n in adj[c]
                           if n in every and n not in part}, key=order.get)
            if edge:
                part[edge[0]] = i
                size[i] += 1
                grown = True
                break
        if not grown:
            break
    return part


class Hierarchy:
    """The addresses and forward elements of the Velmora stations of `topo`. The numbers of
    regions, countries and continents default to sizes that give every level at least two
    groups in a network of eight stations or more."""

    def __init__(self, topo, regions=None, countries=None, continents=None):
        self.topo = topo
        calls = topo.stations(topology.VELMORA)
        self.calls = calls
        adj = {c: [n for n in topo.neighbours(c) if n in calls] for c in calls}
        self.adj = adj
        n = len(calls)
        regions = regions or max(1, min(n, math.ceil(n / 3) + 1))
        countries = countries or max(1, min(regions, math.ceil(regions * 2 / 3)))
        continents = continents or max(1, min(countries, len(CONTINENTS),
                                              math.ceil(countries / 2)))
        reg = _partition(calls, adj, regions)
        radj = self._group_adj(reg)
        ctry = _partition(sorted(radj), radj, countries)
        cadj = self._group_adj({c: ctry[reg[c]] for c in calls})
        cont = _partition(sorted(cadj), cadj, continents)
        self.region = {c: region_name(reg[c]) for c in calls}
        self.country = {c: country_name(ctry[reg[c]]) for c in calls}
        self.continent = {c: CONTINENTS[cont[ctry[reg[c]]]] for c in calls}

    def _group_adj(self, group):
        adj = {g: set() for g in group.values()}
        for c in self.calls:
            for n in self.adj[c]:
                if group[n] != group[c]:
                    adj[group[c]].add(group[n])
        return {g: sorted(s) for g, s in adj.items()}

    # --- addresses ---------------------------------------------------------------------------

    def address(self, call):
        return "%s.%s.%s.%s" % (call, self.region[call], self.country[call],
                                self.continent[call])

    def members(self, level, call):
        """The stations that share the group of `call` at `level` (region, country, continent
        or "world")."""
        if level == "world":
            return set(self.calls)
        key = getattr(self, level)
        return {c for c in self.calls if key[c] == key[call]}

    # --- the elements and the routes ----------------------------------------------------------

    def element(self, at, target):
        """(fwd.vel word, the stations it names, the group it is reached within) by which
        station `at` routes mails for `target`."""
        if self.continent[at] != self.continent[target]:
            return ("." + self.continent[target], self.members("continent", target),
                    self.members("world", at))
        if self.country[at] != self.country[target]:
            return (".%s.%s" % (self.country[target], self.continent[target]),
                    self.members("country", target), self.members("continent", at))
        if self.region[at] != self.region[target]:
            return ("%s.%s.%s" % (self.region[target], self.country[target],
                                  self.continent[target]),
                    self.members("region", target), self.members("country", at))
        return (target, {target}, self.members("region", at))

    def _toward(self, at, targets, inside):
        """The partner of `at` on a shortest path inside `inside` to the nearest of `targets`;
        ties go to the partner listed first."""
        dist = _distances(self.adj, targets, inside)
        best = None
        for n in self.adj[at]:
            if n in dist and dist[n] + 1 == dist.get(at) and best is None:
                best = n
        if best is None:
            raise ValueError("%s reaches none of %s inside its group" % (at, sorted(targets)))
        return best

    def next_hop(self, at, target):
        """The partner that station `at` hands a mail for `target` to: the target itself when it
        is a partner (its call is a destination of its own), else the partner of the element."""
        if target in self.adj[at]:
            return target
        _, targets, inside = self.element(at, target)
        return self._toward(at, targets, inside)

    def path(self, src, dst):
        """The stations a mail entered at `src` for a mailbox at `dst` passes, both included."""
        out = [src]
        while out[-1] != dst:
            out.append(self.next_hop(out[-1], dst))
            if len(out) > len(self.calls):
                raise ValueError("routes from %s to %s loop: %s" % (src, dst, out))
        return out

    def entry(self, src, region_of):
        """The first station of the region of station `region_of` that a mail from `src` for
        a mailbox of that region which does not exist reaches: no station passes it on
        directly, every one by the elements."""
        cur = src
        for _ in range(len(self.calls) + 1):
            if self.region[cur] == self.region[region_of]:
                return cur
            _, targets, inside = self.element(cur, region_of)
            cur = self._toward(cur, targets, inside)
        raise ValueError("routes from %s to the region of %s loop" % (src, region_of))

    def destinations(self, call):
        """{partner: [fwd.vel words]} of station `call`: every element it needs, once, under
        the partner that leads to it; a partner's own call is left out (fwd.vel adds it)."""
        out = {n: [] for n in self.adj[call]}
        seen = set()
        for target in self.calls:
            if target == call or target in self.adj[call]:
                continue
            word, targets, inside = self.element(call, target)
            if word in seen:
                continue
            seen.add(word)
            out[self._toward(call, targets, inside)].append(word)
        return out

    def describe(self):
        """One line per region: its country, continent and stations."""
        by = collections.OrderedDict()
        for c in self.calls:
            by.setdefault((self.continent[c], self.country[c], self.region[c]), []).append(c)
        return ["%s.%s.%s: %s" % (r, k, t, " ".join(cs)) for (t, k, r), cs in sorted(by.items())]
