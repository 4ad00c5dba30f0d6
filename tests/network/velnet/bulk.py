"""Large loads on a network: mails typed at every station's console side by side, and a cheap
look at the progress (file counts) before the full checks, which read every mail file."""
import os
import random

from . import homes as homes_mod
from .scenario import Entered


def enter_parallel(net, mails, batch=50):
    """As scenario.enter, with the stations' consoles working side by side: the k-th batch of
    every station is typed, then each is waited for."""
    by = {}
    for m in mails:
        by.setdefault(m.origin, []).append(m)
    parts = {c: [ms[i:i + batch] for i in range(0, len(ms), batch)] for c, ms in by.items()}
    for k in range(max((len(p) for p in parts.values()), default=0)):
        begun = []
        for call, p in sorted(parts.items()):
            if k < len(p):
                st = net.stations[call]
                lines = [l for m in p[k] for l in m.send_lines()]
                begun.append((st, p[k], st.console_begin(lines)))
        for st, part, b in begun:
            got = st.console_end(b, timeout=120 + 2 * len(part))
            if got.count(" stored.") != len(part):
                raise RuntimeError("%s stored %d of %d mails: %s" %
                                   (st.call, got.count(" stored."), len(part), got[-800:]))


def _files(d):
    try:
        return sum(1 for n in os.listdir(d) if "." not in n)
    except OSError:
        return 0


def may_be_complete(net, bulletins, mails, homes, board="net"):
    """False while some station holds fewer bulletin files than bulletins were entered, or a
    home mailbox fewer mail files for a user than were sent to that user; True means the full
    check is worth its time."""
    for st in net.stations.values():
        if _files(os.path.join(st.home, "info", board)) < len(bulletins):
            return False
    want = {}
    for m in mails:
        want[m.to] = want.get(m.to, 0) + 1
    for user, n in want.items():
        home = net.stations.get(homes.get(user))
        if home and _files(os.path.join(home.home, "user", user.lower())) < n:
            return False
    return True


def long_mail(origin, to, home, bid, seed=0, lines=300):
    """A personal mail of text that packs poorly (random letters and digits), so that its FBB
    transfer takes many blocks: a link cut in it leaves a fragment to resume from."""
    rnd = random.Random(seed)
    text = "\n".join("".join(rnd.choice("0123456789abcdefghijklmnopqrstuvwxyz")
                             for _ in range(70)) for _ in range(lines))
    return Entered(origin, "P", to, homes_mod.box_address(home), bid, "Long mail %s" % bid, text)
