"""What a station holds after a run, read from its home: every mail file below info/ and user/
with its BID, board or addressee, title, routing lines and text; and the live entries of its
forward queues."""
import os
import re

_BID = re.compile(r"\$(\S+)")


class Mail:
    """One stored mail file."""

    def __init__(self, path, place, lines):
        self.path = path
        self.place = place  # "info/net" or "user/qu1abc"
        head = lines[0] if lines else ""
        self.to = head.split(" ", 1)[0]
        m = _BID.search(head)
        self.bid = m.group(1) if m else ""
        at = head.find(" @")
        self.at = head[at + 2:].split(" ", 1)[0] if at >= 0 else ""
        self.fwdline = lines[1] if len(lines) > 1 else ""
        self.erased = self.fwdline.startswith("*")
        self.title = lines[3] if len(lines) > 3 else ""
        rest = lines[4:]
        # Routing lines first (the own one, then those that came with the mail), then the
        # header lines of the box where it was entered, an empty line and the text.
        self.rlines = [l for l in rest if l.startswith("R:")]
        try:
            blank = rest.index("")
        except ValueError:
            blank = len(rest)
        self.text = "\n".join(rest[blank + 1:]).rstrip("\n")

    def path_calls(self):
        """The mailboxes the routing lines name, nearest first (this station's own first)."""
        out = []
        for l in self.rlines:
            at = l.find("@")
            if at < 0:
                continue
            word = l[at + 1:].lstrip(":").split(" ", 1)[0]
            out.append(word.split(".", 1)[0])
        return out

    def __repr__(self):
        return "Mail(%s %s %s)" % (self.place, self.bid, self.title)


def read_mail(path, place):
    with open(path, "rb") as f:
        data = f.read().decode("latin-1")
    return Mail(path, place, data.replace("\r\n", "\n").split("\n"))


def mails(home):
    """Every mail file of the station (erased ones included, `erased` says so)."""
    out = []
    for top in ("info", "user"):
        base = os.path.join(home, top)
        for d, _, files in os.walk(base):
            for name in files:
                if name == "list.vel" or "." in name:
                    continue
                place = os.path.relpath(d, home).replace(os.sep, "/")
                try:
                    out.append(read_mail(os.path.join(d, name), place))
                except OSError:
                    pass
    return out


def queue_entries(home, white_pages=True):
    """{queue file name: [live entry lines]} of fwd/ (entries done start with a blank); the
    w-queues (White Pages lines waiting for the partner's next White Pages mail) only with
    `white_pages`."""
    out = {}
    d = os.path.join(home, "fwd")
    if not os.path.isdir(d):
        return out
    for name in sorted(os.listdir(d)):
        path = os.path.join(d, name)
        if not name.endswith(".vel") or not os.path.isfile(path):
            continue
        if not white_pages and name.startswith("w_"):
            continue
        with open(path, "rb") as f:
            lines = [l.rstrip("\r") for l in f.read().decode("latin-1").split("\n")]
        live = [l for l in lines if l and not l.startswith(" ")]
        if live:
            out[name] = live
    return out


HADR_RECORD = 1024  # hadr4.vel: rtime at 184, address at 412, rneighbour at 771, rquality at 780


def records(path, size, first=0):
    """The whole records of `size` bytes of a station's database file from record `first` on;
    none when the file is missing."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return
    for off in range(first * size, len(data) - size + 1, size):
        yield data[off:off + size]


def active_routes(home):
    """{mailbox call: neighbour} of the active routes in a station's H-address database (a
    route report taken over, quality above 0 and below 32767)."""
    out = {}
    for rec in records(os.path.join(home, "hadr4.vel"), HADR_RECORD, first=1):
        address = rec[412:452].split(b"\0", 1)[0].decode("latin-1")
        via = rec[771:778].split(b"\0", 1)[0].decode("latin-1")
        quality = int.from_bytes(rec[780:784], "little", signed=True)
        if address and via and 0 < quality < 32767:
            out[address.split(".", 1)[0]] = via
    return out
