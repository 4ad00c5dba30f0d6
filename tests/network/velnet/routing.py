"""The routing scenario's steps: users state their home mailbox at their home station (MYBBS),
the White Pages carry it through the network; what each station's user database learned; the
stations' own bulletins, whose routing lines teach the H-address databases the mailboxes'
addresses; and the mails whose route nobody knows, with what their senders got back."""
import os
import struct

from . import scenario

USER_RECORD = 640  # users4.vel: call at 0 (7 bytes), mybbs at 64 (40 bytes), mybbsset at 104


def read_homes(home):
    """{call: (home mailbox, set by a statement)} of a station's user database."""
    out = {}
    try:
        with open(os.path.join(home, "users4.vel"), "rb") as f:
            data = f.read()
    except OSError:
        return out
    for off in range(0, len(data) - USER_RECORD + 1, USER_RECORD):
        rec = data[off:off + USER_RECORD]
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
