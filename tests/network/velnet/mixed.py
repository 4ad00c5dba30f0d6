"""A mixed network: fbb peers among the Velmora stations. Mails entered at the peers (the
peer gives the BID), mails for users whose home is a peer, and the checks of what the peers
hold, read from their event logs: every bulletin once at every peer, every personal mail for
a user of a peer at that peer once and nowhere else."""
import random

from . import topology
from .scenario import Entered, Report

HROUTE = "VN.USA.NOAM"


def network(n, degree, peers, seed=1, ascii_links=1):
    """A mesh of `n` stations with `peers` fbb peers, each the partner of its own station; the
    peers' links alternate between batch (B1, the odd ones) and plain (the even ones), and
    `ascii_links` links between two Velmora stations are plain as well."""
    t = topology.mesh(n, degree, seed)
    rnd = random.Random(seed)
    for a, b, _ in rnd.sample(list(t.links), ascii_links):
        t.set_mode(a, b, "ascii")
    hosts = t.stations(topology.VELMORA)
    rnd.shuffle(hosts)
    for i in range(peers):
        call = topology.fbb_call(i)
        t.add_station(call, topology.FBB)
        t.add_link(hosts[i], call, "ascii" if i % 2 else "auto")
    return t


def peer_user(peer, j=0):
    """The call of user j of an fbb peer: QU, the peer's digit, QF and a letter."""
    return "QU%sQF%s" % (peer[2], chr(65 + j))


def peer_user_homes(net, per_peer=1):
    """{user: fbb peer}: `per_peer` users at each peer."""
    return {peer_user(p, j): p for p in net.topo.stations(topology.FBB) for j in range(per_peer)}


def peer_bulletins(net, count, seed=1, board="NET"):
    """`count` bulletins entered at fbb peers drawn at random (their BIDs come when they are
    entered)."""
    rnd = random.Random(seed)
    out = []
    for i in range(count):
        origin = rnd.choice(sorted(net.topo.stations(topology.FBB)))
        text = "\n".join("fbb bulletin %d line %d from %s %s" %
                         (i, j, origin, "z" * rnd.randrange(0, 60)) for j in range(3))
        out.append(Entered(origin, "B", board, "WW", None, "Fbb bulletin %d" % i, text))
    return out


def peer_personal(net, count, homes, seed=1):
    """`count` personal mails from users of fbb peers to users at the peer's own partner (a
    peer routes to its one partner only)."""
    rnd = random.Random(seed)
    out = []
    for i in range(count):
        origin = rnd.choice(sorted(net.topo.stations(topology.FBB)))
        (host,) = net.topo.neighbours(origin)
        to = rnd.choice(sorted(u for u, h in homes.items() if h == host))
        text = "\n".join("fbb personal %d line %d for %s" % (i, j, to) for j in range(3))
        out.append(Entered(origin, "P", to, host, None, "Fbb personal %d" % i, text))
    return out


def to_peers(net, count, homes, seed=1, prefix="VQ"):
    """`count` personal mails entered at Velmora stations for users whose home is a peer."""
    rnd = random.Random(seed)
    out = []
    for i in range(count):
        origin = rnd.choice(sorted(net.stations))
        to = rnd.choice(sorted(homes))
        text = "\n".join("to a peer %d line %d for %s" % (i, j, to) for j in range(3))
        out.append(Entered(origin, "P", to, "%s.#%s" % (homes[to], HROUTE), "%s%06d" % (prefix, i),
                           "To peer %d" % i, text))
    return out


def enter_at_peers(net, mails, user="QU8FBB"):
    """Types the mails at their peers as `user`; each gets the BID the peer gave it and the
    text as it travels on: the peer puts a From:/To: header in front of it."""
    by = {}
    for m in mails:
        by.setdefault(m.origin, []).append(m)
    for call, ms in sorted(by.items()):
        bids = net.peers[call].send_mails(user, [(m.kind, m.to, m.at, m.title, m.text)
                                                 for m in ms])
        for m, bid in zip(ms, bids):
            m.bid = bid
            m.text = "From: %s@%s.%s\nTo  : %s@%s\n\n%s" % (user, call, HROUTE, m.to, m.at,
                                                           m.text)


def check_peers(net, bulletins, personal, homes):
    """Every bulletin of `bulletins` once at every peer (those entered there as well), every
    mail of `personal` (for users of peers, `homes`: user -> peer) once at its peer and at no
    other peer (by title, which the harness makes unique), and not kept at a Velmora station."""
    report = Report()
    for call, by in net.holdings().items():
        report.strays += [(call, p.bid) for p in personal if by.get(p.bid)]
    for call, peer in net.peers.items():
        titles = {}
        for _, kind, _, to, title in peer.written():
            titles.setdefault(title, []).append(to)
        for e in list(bulletins) + [p for p in personal if homes[p.to] == call]:
            n = len(titles.get(e.title, []))
            if n == 0:
                report.missing.append((call, e.bid or e.title))
            elif n > 1:
                report.duplicates.append((call, e.bid or e.title, n))
            else:
                report.delivered += 1
        for p in personal:
            if homes[p.to] != call and p.title in titles:
                report.strays.append((call, p.bid))
    return report
