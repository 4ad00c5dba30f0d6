"""The routing scenario's steps: users state their home mailbox at their home station (MYBBS),
the White Pages carry it through the network; what each station's user database learned; the
stations' own bulletins, whose routing lines teach the H-address databases the mailboxes'
addresses; and the mails whose route nobody knows, with what their senders got back."""
import os
import struct

from . import results, scenario

USER_RECORD = 640  # users4.vel: call at 0 (7 bytes), mybbs at 64 (40 bytes), mybbsset at 104


def read_homes(home):
    """{call: (home mailbox, set by a statement)} of a station's user database."""
    out = {}
    for rec in results.records(os.path.join(home, "users4.vel"), USER_RECORD):
        call = rec[0:7].split(b"\0", 1)[0].decode("latin-1")
        if not call:
            continue
        mybbs = rec[64:104].split(b"\0", 1)[0].decode("latin-1")
        out[call] = (mybbs, struct.unpack("B", rec[104:105])[0] == 1)
    return out


def announce_homes(net, homes):
    """Every user of `homes` logs in at its home station's console and states it as home
    mailbox (MYBBS with the station's call), as a user new to a mailbox does; the station
    makes the White Pages statement and queues it for its partners. The stations' consoles
    work side by side, one login after the other at each."""
    by = {}
    for user, call in sorted(homes.items()):
        by.setdefault(call, []).append(user)
    for k in range(max((len(u) for u in by.values()), default=0)):
        begun = [(net.stations[c], us[k], net.stations[c].console_begin(
            [us[k], "MYBBS %s" % c], sysop=False)) for c, us in sorted(by.items()) if k < len(us)]
        for st, user, b in begun:
            got = st.console_end(b, 60)
            if net.address(st.call) not in got:
                raise RuntimeError("%s: MYBBS of %s not taken: %s" % (st.call, user, got[-300:]))


def unknown_homes(net, homes):
    """{station: [users whose home it does not know (yet) as the White Pages told it]}."""
    out = {}
    for call, st in net.stations.items():
        known = read_homes(st.home)
        missing = [u for u, h in sorted(homes.items())
                   if known.get(u, ("", False))[0] != net.address(h)]
        if missing:
            out[call] = missing
    return out


def wait_homes(net, homes, rounds=6, timeout=120.0):
    """Triggers forward rounds until every station knows every home of `homes`; the rounds it
    took, or None."""
    return net.rounds_until(lambda: not unknown_homes(net, homes), rounds, quiet=3,
                            timeout=timeout)


def station_bulletins(net, board="NET", at="WW", prefix="VS"):
    """One bulletin from each station's sysop, as a station announces itself: flooded to every
    station, its routing lines give every H-address database the station's full address."""
    out = []
    for i, call in enumerate(sorted(net.stations)):
        out.append(scenario.Entered(call, "B", board, at, "%s%06d" % (prefix, i),
                                    "Station %s" % call,
                                    "%s is %s" % (call, net.address(call))))
    return out


NOWHERE = "QZ9ZZ.#VZ.XZ.ANTA"  # a mailbox in a continent no station serves


class Unrouted(scenario.Entered):
    """A personal mail whose route nobody knows, typed by a user at its home station:
    `refused` when the station must refuse it at once, else the station where it must be
    held (`held_at`) while its sender gets an UNKNOWN notice."""

    def __init__(self, origin, sender, to, at, bid, refused=False, held_at=None):
        super().__init__(origin, "P", to, at, bid, "Unrouted %s" % bid,
                         "no route for %s @ %s" % (to, at or "-"))
        self.sender = sender
        self.refused = refused
        self.held_at = held_at
        self.answer = ""


def nobody(i):
    """A user no station knows: QN, a digit, three letters."""
    return "QN%d%s" % (i % 10, scenario.user_call(i)[3:])


def unrouted(net, homes, prefix="VU"):
    """Three mails from users of `homes` at their home stations: one to a user nobody knows
    without an address (refused: no home mailbox is known), one to an address in a continent
    no partner serves (held where it was entered), and one to a mailbox that does not exist in
    the region of the station farthest away (held at the first station of that region)."""
    hier = net.hier
    out = []
    senders = sorted(homes)
    for i, kind in enumerate(("user", "continent", "region")):
        sender = senders[(i * 7) % len(senders)]
        origin = homes[sender]
        bid = "%s%06d" % (prefix, i)
        if kind == "user":
            out.append(Unrouted(origin, sender, nobody(i), "", bid, refused=True))
        elif kind == "continent":
            out.append(Unrouted(origin, sender, nobody(i), NOWHERE, bid, held_at=origin))
        else:
            dist = net.topo.distances(origin)
            far = max(sorted(hier.calls), key=lambda c: (hier.region[c] != hier.region[origin],
                                                          dist.get(c, 0)))
            at = "QZ8ZZ." + net.address(far).split(".", 1)[1]
            out.append(Unrouted(origin, sender, nobody(i), at, bid,
                                held_at=hier.entry(origin, far)))
    return out


def enter_unrouted(net, mails):
    """Types each mail at its origin as its sender; the answer is kept on the mail."""
    for m in mails:
        m.answer = net.stations[m.origin].console_as(m.sender, m.send_lines())


def notices(net, m):
    """The UNKNOWN notices about `m` in its sender's mail box at the sender's home."""
    box = "user/" + m.sender.lower()
    return [x for x in net.mails(m.origin) if x.place == box and not x.erased and
            x.title.startswith("UNKNOWN:") and m.bid in x.text]


def check_unrouted(net, mails):
    """[problems]: a refused mail must be refused with the reason and stored nowhere; a held
    one must stay (not erased) in the addressee's box at `held_at` only, be logged there as
    unknown, and its sender must have the UNKNOWN notice at home."""
    problems = []
    holdings = net.holdings()
    for m in mails:
        where = sorted(c for c, by in holdings.items() if by.get(m.bid))
        if m.refused:
            if "No, user unknown" not in m.answer:
                problems.append((m.bid, "not refused: %r" % m.answer[-200:]))
            if where:
                problems.append((m.bid, "stored at %s" % where))
            continue
        if where != [m.held_at]:
            problems.append((m.bid, "held at %s, not at %s" % (where, m.held_at)))
        else:
            (copy,) = holdings[m.held_at][m.bid]
            if copy.place != "user/" + m.to.lower():
                problems.append((m.bid, "held in %s" % copy.place))
        if m.held_at == m.origin and "No route is known" not in m.answer:
            problems.append((m.bid, "sender not told: %r" % m.answer[-200:]))
        log = os.path.join(net.stations[m.held_at].home, "trace", "unknown.vel")
        try:
            with open(log, "rb") as f:
                logged = m.title[:22] in f.read().decode("latin-1")
        except OSError:
            logged = False
        if not logged:
            problems.append((m.bid, "not in %s's unknown log" % m.held_at))
        if len(notices(net, m)) != 1:
            problems.append((m.bid, "%d UNKNOWN notices for %s at %s" %
                             (len(notices(net, m)), m.sender, m.origin)))
    return problems
