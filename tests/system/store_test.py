#!/usr/bin/env python3
"""The sysop of a demo station at the headless console stores a bulletin and a personal mail
through the whole dialogue (lifetime question, title, text, end marker); the mail files, the
index records and the BID database are then checked byte by byte, and a restart keeps them."""
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest

import station_support
from station_support import MS, Terminal, dezasc, free_port

BIN = os.environ.get("VELMORA_BIN", "build/velmora")
SRC = os.environ.get("VELMORA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


def strhash(text):
    h = 0
    for c in text.encode("latin-1"):
        h ^= c << 8
        for _ in range(8):
            h = ((h << 1) ^ 0xA097) & 0xFFFF if h & 0x8000 else (h << 1) & 0xFFFF
    return h


class Station(station_support.Station):
    def __init__(self, home):
        super().__init__(home, "--demo")


class StoreDialogueTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmora-store-")
        self.home = os.path.join(self.tmp, "home")
        os.mkdir(self.home)
        self.port = free_port()
        with open(os.path.join(self.home, "link.vel"), "w") as f:
            f.write("# system test\ntcp listen 127.0.0.1:%d\n" % self.port)
        # The first start seeds the demo configuration; then a lifetime question for
        # bulletins and a board TEST (lifetime 30, minimum 3) are added.
        st = Station(self.home)
        self.assertTrue(st.wait_for(" login: "), st.out)
        rc, _, err = st.stop()
        self.assertEqual(rc, 0, err)
        with open(os.path.join(self.home, "init.vel"), "ab") as f:
            f.write(b"ltquery 1\r\n")
        with open(os.path.join(self.home, "bulletin.vel"), "w") as f:
            f.write("; Velmora Bulletin Listfile\n;\ntest       30   3\n")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def read(self, *parts):
        with open(os.path.join(self.home, *parts), "rb") as f:
            return f.read()

    def mail(self, board_dir):
        d = os.path.join(self.home, board_dir)
        names = sorted(n for n in os.listdir(d) if n != "list.vel")
        self.assertEqual(len(names), 1, names)
        self.assertRegex(names[0], r"^[0-9a-z]{7}$")
        return names[0], self.read(board_dir, names[0]), self.read(board_dir, "list.vel")

    def check_head(self, data, first_line, title, rline_end=""):
        lines = data.split(b"\r\n")
        self.assertEqual(lines[0].decode("latin-1"), first_line)
        self.assertEqual(lines[1], b"." * 168)
        self.assertEqual(lines[2], b"." * 252)
        self.assertEqual(lines[3], title.encode())
        self.assertRegex(lines[4].decode("latin-1"),
                         r"^R:\d{6}/\d{4}z @:N0BBS\.#LOCAL\.USA\.NOAM \[Velmora\] VLMR1\.06b53" +
                         rline_end + "$")
        return lines

    def check_record(self, rec, name, board, at, bid, lifetime, lines, size, kind, title):
        self.assertEqual(len(rec), 128)
        want = (name.upper() + "<" + "N0CALL" + ">" + board.ljust(8) + "~" + " " * 6 + "@" +
                at.ljust(6) + "$" + bid.ljust(12) + "#" + "%3d" % lifetime + "%" +
                dezasc(lines, 2) + dezasc(size, 3) + "|" + kind + "!" * 15 + "-" +
                title.ljust(126 - 78) + "\r\n")
        self.assertEqual(rec.decode("latin-1"), want)

    def test_bulletin_and_personal_mail_through_the_dialogue(self):
        st = Station(self.home)
        self.assertTrue(st.wait_for(" login: "), st.out)
        st.type(".\n")
        self.assertTrue(st.wait_for("(N0CALL)-->"), st.out)
        st.type("NAME Hans\nMYBBS QX0BOX\n")
        st.type("SB TEST @ ALL\n")
        self.assertTrue(st.wait_for("\nLifetime (1-999) #"), st.out)
        st.type("abc\n")  # not a number: asked again
        self.assertTrue(st.wait_for("\nLifetime (1-999) #", 2), st.out)
        st.type("#7\n")
        self.assertTrue(st.wait_for(MS[4]), st.out)
        st.type("x\n")  # too short: asked again
        self.assertTrue(st.wait_for(MS[4], 2), st.out)
        st.type("Test bulletin\nfirst line\nsecond line\n/EX\n")
        self.assertTrue(st.wait_for(MS[8]), st.out)
        st.type("SP N0CALL\nPersonal note\nhello me\nNNNN\n")
        self.assertTrue(st.wait_for(MS[8], 2), st.out)
        st.type("SB TEST\n0\nAborted\nnot stored\n\x18\n")
        self.assertTrue(st.wait_for(MS[10]), st.out)
        st.type("BIDLIST\nQUIT\n")
        self.assertTrue(st.wait_for(" login: ", 2), st.out)
        rc, out, err = st.stop()
        self.assertEqual(rc, 0, err)

        # The dialogue as the user sees it.
        bulletin = out[out.index("SB TEST @ ALL") if "SB TEST @ ALL" in out else 0:]
        self.assertIn(MS[3] + "\nLifetime (1-999) #\nLifetime (1-999) #" + MS[4] + MS[4] +
                      MS[5].replace("%s", "TEST") + "@ ALL " + MS[6].replace("%s", "") +
                      MS[7].replace("%d", "2").replace("%s", "TEST") + " @ ALL (1) " + MS[8],
                      bulletin)
        # The addressee's home mailbox is another one: the mail is addressed there, and with
        # no route to it, it stays here.
        self.assertIn(MS[3] + MS[4] + MS[5].replace("%s", "N0CALL") + "@ QX0BOX " +
                      MS[6].replace("%s", "Hans") + MS[7].replace("%d", "1").replace("%s", "N0CALL") +
                      " @ QX0BOX (1) " + MS[8], out)
        self.assertIn(MS[10], out)

        # The bulletin: file head, routing line, header lines, text; its index record.
        name, data, index = self.mail(os.path.join("info", "test"))
        first = data.split(b"\r\n")[0].decode("latin-1")
        bid = first.split("$")[1].split(" ")[0]
        self.assertRegex(bid, r"^[0-9A-Z]{3}N0BBS_\d{3}$")
        text = "first line\nsecond line\n"
        head = ("TEST < N0CALL @" + "ALL".ljust(39) + " $" + bid.ljust(12) + " #007 007 %" +
                dezasc(2, 2) + dezasc(len(text), 3) + " =!!! |B!!!!!!!!!!!!!!! ")
        lines = self.check_head(data, head, "Test bulletin", " LT:007")
        # The sysop's home mailbox is another box: answers go there.
        self.assertEqual(lines[5:], [b"From: N0CALL @ N0BBS.#LOCAL.USA.NOAM (Hans)",
                                     b"To:   TEST @ ALL", b"Reply-To: N0CALL @ QX0BOX",
                                     b"X-Info: Sent with login password",
                                     b"", b"first line", b"second line", b""])
        self.check_record(index, name, "TEST", "ALL", bid, 7, 2, len(text), "B", "Test bulletin")

        # The personal mail in the addressee's mail box.
        pname, pdata, pindex = self.mail(os.path.join("user", "n0call"))
        pfirst = pdata.split(b"\r\n")[0].decode("latin-1")
        pbid = pfirst.split("$")[1].split(" ")[0]
        self.assertRegex(pbid, r"^[0-9A-Z]{3}N0BBS_\d{3}$")
        self.assertNotEqual(pbid, bid)
        life = int(pfirst.split("#")[1].split(" ")[1])
        ptext = "hello me\n"
        phead = ("N0CALL < N0CALL @" + "QX0BOX".ljust(39) + " $" + pbid.ljust(12) +
                 " #000 %03d %%" % life + dezasc(1, 2) + dezasc(len(ptext), 3) + " =!!! |P!!!!!!!!!!!!!!! ")
        plines = self.check_head(pdata, phead, "Personal note")
        self.assertEqual(plines[5:], [b"From: N0CALL @ N0BBS.#LOCAL.USA.NOAM (Hans)",
                                      b"To:   N0CALL @ QX0BOX", b"Reply-To: N0CALL @ QX0BOX",
                                      b"X-Info: Sent with login password",
                                      b"", b"hello me", b""])
        self.check_record(pindex, pname, "N0CALL", "QX0BOX", pbid, life, 1, len(ptext), "P",
                          "Personal note")

        # The BID database: record 0 with the last sequence number, then one record per mail
        # (the aborted mail registered nothing), each at the head of its hash chain.
        bids = self.read("bids2.vel")
        heads = self.read("bidh2.vel")
        self.assertEqual(len(heads), 262144)
        self.assertEqual(len(bids) % 34, 0)
        records = [bids[i:i + 34] for i in range(0, len(bids), 34)]
        self.assertEqual(bids[:28], b"\0" * 28)
        self.assertGreaterEqual(struct.unpack_from("<H", bids, 28)[0], 2)
        found = {}
        for n, r in enumerate(records[1:], 1):
            b = r[:13].split(b"\0")[0].decode()
            found[b] = (n, r[13:30].split(b"\0")[0].decode(), struct.unpack_from("<I", r, 30)[0])
        self.assertEqual(found[bid][1], "TEST/" + name.upper())
        self.assertEqual(found[pbid][1], "N0CALL/" + pname.upper())
        for b in (bid, pbid):
            n = struct.unpack_from("<I", heads, strhash(b) * 4)[0]
            self.assertEqual(n, found[b][0])
        self.assertIn("%17s:%-12s" % ("TEST/" + name.upper(), bid), out)

        # The sysop's record counts two mails sent and one received.
        users = self.read("users4.vel")
        rec = next(users[i:i + 640] for i in range(640, len(users), 640)
                   if users[i:i + 7].split(b"\0")[0] == b"N0CALL")
        self.assertEqual(struct.unpack_from("<II", rec, 320), (2, 1))

        # After a restart the board still holds the mail and a new one gets number 2.
        st = Station(self.home)
        self.assertTrue(st.wait_for(" login: "), st.out)
        st.type(".\nSB TEST\n5\nSecond\ntext\n\x1a\nQUIT\n")
        self.assertTrue(st.wait_for(" login: ", 2), st.out)
        _, out, _ = st.stop()
        self.assertIn(MS[7].replace("%d", "1").replace("%s", "TEST") + " (2) " + MS[8], out)
        self.assertEqual(len(self.read("info", "test", "list.vel")), 256)

    def test_user_over_tcp_stores_a_bulletin_with_a_long_line(self):
        st = Station(self.home)
        self.assertTrue(st.wait_for(" login: "), st.out)
        # The demo station gives its sysop a login password of its own.
        with open(os.path.join(self.home, "demopw.vel")) as f:
            password = f.read().strip()
        term = Terminal(self.port)
        try:
            self.assertTrue(term.wait_for(b"Call:"), term.got)
            term.send(b"N0CALL\r\n")
            self.assertTrue(term.wait_for(b"Password:"), term.got)
            term.send(password.encode() + b"\r\n")
            self.assertTrue(term.wait_for(b"-->"), term.got)
            term.send(b"SB TEST @ ALL\r\n")
            self.assertTrue(term.wait_for(b"Lifetime (1-999) #"), term.got)
            term.send(b"0\r\n")
            self.assertTrue(term.wait_for(MS[4].encode()), term.got)
            long_line = "0123456789" * 45
            term.send(("Over TCP\r\nshort\r\n" + long_line + "\r\n***END\r\n").encode())
            want = (MS[7].replace("%d", "2").replace("%s", "TEST") + " @ ALL (1) " + MS[8])
            self.assertTrue(term.wait_for(want.replace("\n", "\r").encode()), term.got)
            term.send(b"QUIT\r\n")
            term.wait_closed()
        finally:
            term.close()
        rc, _, err = st.stop()
        self.assertEqual(rc, 0, err)
        name, data, index = self.mail(os.path.join("info", "test"))
        text = "short\n" + long_line + "\n"
        first = data.split(b"\r\n")[0].decode("latin-1")
        bid = first.split("$")[1].split(" ")[0]
        head = ("TEST < N0CALL @" + "ALL".ljust(39) + " $" + bid.ljust(12) + " #000 030 %" +
                dezasc(2, 2) + dezasc(len(text), 3) + " =!!! |B!!!!!!!!!!!!!!! ")
        lines = self.check_head(data, head, "Over TCP")
        self.assertEqual(lines[-4:], [b"", b"short", long_line.encode(), b""])
        self.check_record(index, name, "TEST", "ALL", bid, 30, 2, len(text), "B", "Over TCP")


if __name__ == "__main__":
    unittest.main()
