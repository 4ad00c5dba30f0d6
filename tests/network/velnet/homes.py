"""The files of a station's home in a network: init.vel with its own call, link.vel with its
TCP port and a route with a password to every partner, fwd.vel with the partners and what they
are sent, crontab.vel with the forward rounds, bulletin.vel, and the console lines that give
partners and users their records (login password, home mailbox)."""
import os

REGION = "#VN.USA.NOAM"
BOARDS = (("all", 30), ("net", 30))


def box_address(call, region=REGION):
    return "%s.%s" % (call, region)


def sysop_call(call):
    """Every box has a sysop of its own call: QX... becomes QY... ."""
    return "QY" + call[2:]


def init_vel(call, region=REGION, extra=()):
    """CR LF lines, as the station writes the file itself."""
    lines = ["boxaddress %s" % box_address(call, region), "sysopcall %s" % sysop_call(call),
             "mycall %s" % call, "disable 0"] + list(extra)
    return "".join(l + "\r\n" for l in lines)


def link_vel(port, routes, sessions=70):
    """`routes`: (call, port, password or None) of every partner this station calls."""
    out = ["# velnet: this station and the partners it calls, all on the loopback",
           "sessions %d" % sessions, "tcp listen 127.0.0.1:%d" % port]
    for call, rport, pw in routes:
        out.append("tcp route %s 127.0.0.1:%d%s" % (call, rport, " " + pw if pw else ""))
    return "\n".join(out) + "\n"


def fwd_vel(partners):
    """`partners`: (call, destinations, options) in order; every partner is called at every
    hour ("-" mask) directly by its call, and gets what its destinations name."""
    out = ["; velnet: forward partners"]
    for call, dests, options in partners:
        out.append("%s - %s" % (call, call))
        words = list(options) + list(dests)
        # Continuation lines stay well below the 127 characters a line is read with.
        line = " "
        for w in words:
            if len(line) + len(w) + 1 > 100:
                out.append(line)
                line = " "
            line += " " + w
        if line.strip():
            out.append(line)
    return "\n".join(out) + "\n"


def crontab_vel(forward_every=None):
    """A forward round every `forward_every` minutes, or none (rounds only when the harness
    triggers them); comments keep the default file from being generated."""
    out = [";velnet crontab", ";minute hour day month weekday command"]
    if forward_every:
        out.append("*/%d * * * * forward" % forward_every if forward_every > 1 else
                   "* * * * * forward")
    return "\n".join(out) + "\n"


def bulletin_vel(boards=BOARDS):
    return "; velnet boards\n;\n" + "".join("%s %d 1\n" % b for b in boards)


def records(partner_passwords, users):
    """The console logins that create the records: [(call, commands)], each partner with its
    login password (the forward password of the link as well), each user with this box as its
    home mailbox."""
    out = [(call, ["A PW %s" % pw]) for call, pw in partner_passwords]
    out += [(user, ["MYBBS %s" % home]) for user, home in users]
    return out


def write(path, text, mode=0o644):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(fd, "w", newline="") as f:
        f.write(text)
    os.chmod(path, mode)
