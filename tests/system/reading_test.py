#!/usr/bin/env python3
"""A whole user session with stored mails at the headless console: DIR, LIST, READ, REPLY,
ERASE, UNERASE and CHECK answer through the command table, and the board index, the mail
files' lines 2 and 3 and the check list change as they should."""
import datetime
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import station_support

BIN = os.environ.get("VELMORA_BIN", "build/velmora")
SRC = os.environ.get("VELMORA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))

SYSOP = "N0CALL"
MS_UNERASED = "One mail unerased."  # the demo station's sysop; "." logs in as this call


def b36(v):
    return chr(ord("0") + v) if v <= 9 else chr(ord("A") + v - 10)


def mailname(t, counter=0):
    """The file name the store gives a mail arriving at time t (UTC)."""
    c = datetime.datetime.fromtimestamp(t, datetime.timezone.utc)
    return (b36((c.year - 1990) % 36) + b36(c.month) + b36(c.day) + b36(c.hour) +
            b36(c.minute // 2) + b36((c.minute % 2) * 15 + c.second // 4) + b36(counter))


def dezasc(v, width):
    out = ""
    for _ in range(width):
        out = chr(33 + (v & 127)) + out
        v >>= 7
    return out


def mail_file(to, frm, bid, kind, title, body):
    """A stored mail as the store writes it: header line, forward line, read-by line, title,
    routing line, From and To lines, an empty line and the text."""
    text = ("R:260101/1200z @:QX0OTH.#LOCAL.USA.NOAM\r\n" + "From: %s\r\nTo:   %s\r\n\r\n" %
            (frm, to) + body)
    lines = text.count("\r\n")
    line1 = ("%s < %s @%-39s $%-12s #030 030 %%%s%s =%s |%s!!!!!!!!!!!!!!! " %
             (to, frm, "", bid, dezasc(lines, 2), dezasc(len(text), 3), dezasc(0, 3), kind))
    return (line1 + "\r\n" + "." * 168 + "\r\n" + "." * 252 + "\r\n" + title + "\r\n" +
            text).encode("latin-1")


class Station(station_support.Station):
    def __init__(self, home):
        env = dict(os.environ)
        env.pop("VELMORA_HOME", None)
        env["VELMORA_DATA"] = os.path.join(SRC, "data")
        super().__init__(home, "--demo", env=env)


class ReadingSessionTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmora-reading-")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(os.path.join(self.home, "info", "all"))
        os.makedirs(os.path.join(self.home, "info", "tech"))
        os.makedirs(os.path.join(self.home, "user", SYSOP.lower()))
        # No link back end: the test must not depend on a free TCP port.
        with open(os.path.join(self.home, "link.vel"), "w") as f:
            f.write("# console only\n")
        base = int(time.time()) - 3 * 86400
        self.bulletins = [mailname(base + i * 600) for i in range(3)]
        for i, name in enumerate(self.bulletins):
            self.write("info/all/" + name.lower(),
                       mail_file("ALL", "QX0OTH", "B%dQX0OTH" % i, "B", "Bulletin %d" % (i + 1),
                                 "Text of bulletin %d\r\n" % (i + 1)))
        self.personal = mailname(base + 7200)
        self.write("user/%s/%s" % (SYSOP.lower(), self.personal.lower()),
                   mail_file(SYSOP, "QX0OTH", "P1QX0OTH", "P", "Private note",
                             "Hello sysop\r\n"))

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def path(self, rel):
        return os.path.join(self.home, rel)

    def write(self, rel, data):
        with open(self.path(rel), "wb") as f:
            f.write(data)

    def read(self, rel):
        with open(self.path(rel), "rb") as f:
            return f.read()

    def records(self, rel):
        data = self.read(rel)
        self.assertEqual(len(data) % 128, 0, rel)
        return [data[i:i + 128].decode("latin-1") for i in range(0, len(data), 128)]

    def mail_line(self, rel, n):
        return self.read(rel).split(b"\r\n")[n - 1].decode("latin-1")

    def session(self, commands, call="."):
        """Logs in and gives each command when the station asks for it, as a user at the
        keyboard does: after the prompt, or the text of a mail after its invitation."""
        st = Station(self.home)
        self.assertTrue(st.wait_for(" login: "), st.out)
        st.type(call + "\n")
        prompts = 1
        self.assertTrue(st.wait_for(")-->", prompts), st.out)
        for c in commands:
            if c.startswith("REPLY"):
                st.type(c + "\n")
                self.assertTrue(st.wait_for("Enter the text"), st.out)
                continue
            st.type(c + "\n")
            if c in ("QUIT", "/EX") or not c.isupper():
                if c == "/EX":
                    prompts += 1
                    self.assertTrue(st.wait_for(")-->", prompts), st.out)
                continue
            prompts += 1
            self.assertTrue(st.wait_for(")-->", prompts), st.out)
        self.assertTrue(st.wait_for(" login: ", 2), st.out)
        rc, out, err = st.stop()
        self.assertEqual(rc, 0, err)
        return out.replace("\r", ""), err

    def test_list_read_reply_erase_unerase_and_check(self):
        allidx = "info/all/list.vel"
        boxidx = "user/%s/list.vel" % SYSOP.lower()
        boxmail = "user/%s/%s" % (SYSOP.lower(), self.personal.lower())
        # First session, a user: the listings build the indexes from the mail files; a
        # foreign mail box stays closed.
        out, _ = self.session(["MYBBS N0CALL", "DIR ALL", "LIST ALL 2-3", "QUIT"], "QX0OTH")
        for i in range(3):
            self.assertIn("Bulletin %d" % (i + 1), out)
        out, _ = self.session(["DIR ALL", "DIR %s" % SYSOP, "QUIT"])
        for i in range(3):
            self.assertIn("Bulletin %d" % (i + 1), out)
        self.assertIn("Private note", out)
        recs = self.records(allidx)
        self.assertEqual([r[:7] for r in recs], self.bulletins)
        self.assertEqual([r[7] + r[14] + r[23] for r in recs], ["<>~"] * 3)
        self.assertEqual(self.records(boxidx)[0][22], " ")
        # The check list as the reorganisation writes it: the bulletins' records and their
        # numbers in the board.
        self.write("check.vel", self.read(allidx))
        self.write("checknum.vel", b"".join(bytes([n, 0]) for n in (1, 2, 3)))

        out, err = self.session([
            "READ %s 1" % SYSOP, "READ ALL 2", "REPLY %s 1" % SYSOP, "Thanks for the note", "/EX",
            "ERASE ALL 3", "CHECK 1-10", "UNERASE ALL 3", "ERASE ALL 1", "CHECKCOUNT", "TRANSFER ALL 2 > TECH",
            "DIR TECH", "QUIT"])
        self.assertIn("Hello sysop", out)
        self.assertIn("Text of bulletin 2", out)
        # Reading: line 3 holds the reader, the own box marks the mail read in the index.
        self.assertTrue(self.mail_line(boxmail, 3).startswith(SYSOP + " "),
                        self.mail_line(boxmail, 3))
        self.assertEqual(len(self.mail_line(boxmail, 3)), 252)
        self.assertTrue(self.mail_line("info/all/" + self.bulletins[1].lower(), 3)
                        .startswith(SYSOP + " "))
        box = self.records(boxidx)[0]
        self.assertEqual(box[22], "R")
        # REPLY stored a personal mail to the sender and flagged the original answered.
        reply_dir = self.path("user/qx0oth")
        self.assertTrue(os.path.isdir(reply_dir), out + err)
        replies = [n for n in os.listdir(reply_dir) if n != "list.vel"]
        self.assertEqual(len(replies), 1, out)
        reply = self.read("user/qx0oth/" + replies[0]).decode("latin-1").split("\r\n")
        self.assertTrue(reply[0].startswith("QX0OTH < %s " % SYSOP), reply[0])
        self.assertIn("|P", reply[0])
        self.assertEqual(reply[3], "Re: Private note")
        self.assertIn("Thanks for the note", "\n".join(reply))
        self.assertEqual(box[61 + 3], "1")
        self.assertEqual(self.mail_line(boxmail, 1).split(" |")[1][3], "1")
        # Erase and unerase: index mark, line 2 of the mail file, the check list.
        recs = self.records(allidx)
        self.assertEqual(recs[0][14], "E", out + err)
        self.assertEqual(recs[2][14], ">")
        line2 = self.mail_line("info/all/" + self.bulletins[0].lower(), 2)
        self.assertEqual(line2[:2], "*E")
        self.assertEqual(len(line2), 168)
        self.assertEqual(self.mail_line("info/all/" + self.bulletins[2].lower(), 2), "." * 168)
        check = self.records("check.vel")
        self.assertEqual([r[14] for r in check], ["E", ">", ">"])
        # CHECK listed the bulletins newest first while the third one was erased.
        start = out.index("    # From     To")
        listing = out[start:out.index(MS_UNERASED, start)].split("\n")[1:]
        titles = [l for l in listing if "Bulletin" in l]
        self.assertEqual([t.split()[-1] for t in titles], ["2", "1"], listing)
        # TRANSFER moved bulletin 2 into TECH under its own name and BID; the source carries
        # erase code T and the check list names the new board.
        tech = self.records("info/tech/list.vel")
        self.assertEqual([r[:7] for r in tech], [self.bulletins[1]])
        self.assertEqual(tech[0][38:46], "B1QX0OTH")
        self.assertEqual(self.records(allidx)[1][14], "T")
        self.assertEqual(self.records("check.vel")[1][15:23], "TECH    ")
        self.assertEqual(self.mail_line("info/tech/" + self.bulletins[1].lower(), 4), "Bulletin 2")
        self.assertIn("One mail transferred.", out)
        tail = out[out.index("One mail transferred."):]
        self.assertIn("Bulletin 2", tail)


    def test_read_of_an_ack_mail_sends_the_sender_one_acknowledgement(self):
        name = mailname(int(time.time()) - 3600)
        self.write("user/%s/%s" % (SYSOP.lower(), name.lower()),
                   mail_file(SYSOP, "QX0OTH", "P2QX0OTH", "P", "Please confirm",
                             "Did you get this?\r\n/ack\r\n"))
        os.remove(self.path("user/%s/%s" % (SYSOP.lower(), self.personal.lower())))
        # Generated mails need a station that has its own routing-line label.
        with open(self.path("init.vel"), "w", newline="") as f:
            f.write("boxaddress N0CALL.#LOCAL.USA.NOAM\r\nboxheader TestBox\r\n"
                    "sysopcall N0CALL\r\ndisable 0\r\n")
        # The second reading sends nothing more; the pause lets the generated mail's job run.
        self.session(["DIR", "READ 1", "READ 1", "SLEEP 2", "QUIT"])
        box = self.path("user/qx0oth")
        acks = []
        if os.path.isdir(box):
            for f in os.listdir(box):
                if f == "list.vel":
                    continue
                with open(os.path.join(box, f), "rb") as m:
                    acks.append(m.read().decode("latin-1"))
        self.assertEqual(len(acks), 1, acks)
        lines = acks[0].split("\r\n")
        self.assertTrue(lines[0].startswith("QX0OTH < N0CALL"), lines[0])
        self.assertEqual(lines[3], "ACK:Please confirm")
        self.assertIn("Your mail to %s @  was read on " % SYSOP, acks[0])

if __name__ == "__main__":
    unittest.main()
