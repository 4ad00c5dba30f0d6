#!/usr/bin/env python3
"""Binary transfers over TCP travel untranslated: the sysop uploads a file of all 256 byte
values (CR and LF among them) with WBIN and gets it back with RBIN, and a user stores a mail
with a binary part and reads it back; the bytes on disk and on the wire match what was sent. Names outside the
home are refused, and a text upload keeps its blank lines."""
import os
import re
import shutil
import tempfile
import unittest

import station_support
from station_support import Terminal, demo_home, demo_password

SYSOP_PW = "abcdefghijklmnop"


def _table():
    t = []
    for i in range(256):
        c = i << 8
        for _ in range(8):
            c = ((c << 1) ^ 0x1021) & 0xFFFF if c & 0x8000 else (c << 1) & 0xFFFF
        t.append(c)
    return t


TABLE = _table()


def crcthp(data):
    crc = 0
    for b in data:
        crc = (((crc << 8) | b) & 0xFFFF) ^ TABLE[crc >> 8]
    return crc


def telnet(data):
    """Bytes as a telnet peer sends them: 0xFF doubled."""
    return data.replace(b"\xff", b"\xff\xff")


DATA = bytes(range(256)) * 3 + b"\r\n\n\r\xff\x00\r"


class AutobinTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmora-autobin-")
        self.home, self.port = demo_home(self.tmp)
        with open(os.path.join(self.home, "passwd.vel"), "w") as f:
            f.write(SYSOP_PW + "\n")
        self.st = station_support.Station(self.home, "--demo")
        self.assertTrue(self.st.wait_for(" login: "), self.st.text())
        self.term = Terminal(self.port)
        self.assertTrue(self.term.login("N0CALL", demo_password(self.home)))
        self.assertTrue(self.term.wait_for("-->"), self.term.got)

    def tearDown(self):
        self.term.close()
        rc, _, err = self.st.stop()
        self.assertEqual(rc, 0, err)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def become_sysop(self):
        t = self.term
        t.got = b""
        t.send("SYSOP\r\n")
        m = None
        for _ in range(50):
            m = re.search(rb"N0BBS> ([0-9 ]+)\r", t.got)
            if m:
                break
            t.wait_for("\n", 0.2)
        self.assertIsNotNone(m, t.got)
        answer = "".join(SYSOP_PW[int(x) - 1] for x in m.group(1).split())
        self.assertIsNotNone(t.command(answer))

    def test_upload_and_download_every_byte_value(self):
        self.become_sysop()
        t = self.term
        t.got = b""
        t.send("WBIN up.bin\r\n")
        self.assertTrue(t.wait_for("AutoBIN"), t.got)
        t.send("#BIN#%d#|%05u#$5A8B1234#up.bin\r\n" % (len(DATA), crcthp(DATA)))
        self.assertTrue(t.wait_for("#OK#"), t.got)
        t.send(telnet(DATA))
        self.assertTrue(t.wait_for("-->"), t.got)
        self.assertIn(b"BIN-RX OK (%05u/" % crcthp(DATA), t.got)
        with open(os.path.join(self.home, "up.bin"), "rb") as f:
            self.assertEqual(f.read(), DATA)

        t.got = b""
        t.send("RBIN up.bin\r\n")
        self.assertTrue(t.wait_for("BIN-TX OK"), t.got)
        self.assertTrue(t.wait_for("-->"), t.got)
        got = t.got
        head = re.search(rb"#BIN#(\d+)#\|(\d{5})#\$([0-9A-F]{8})#up\.bin\r\n", got)
        self.assertIsNotNone(head, got)
        self.assertEqual(int(head.group(1)), len(DATA))
        self.assertEqual(int(head.group(2)), crcthp(DATA))
        body = got[head.end():]
        self.assertEqual(self.untelnet(body, len(DATA)), DATA)
        self.assertIn(b"\r\nBIN-TX OK (%05u/" % crcthp(DATA), body)

    def untelnet(self, body, n):
        """The first n bytes of what the wire carried, 0xFF doubled undone exactly."""
        raw, i = bytearray(), 0
        while len(raw) < n and i < len(body):
            if body[i] == 0xFF:
                self.assertEqual(body[i + 1], 0xFF)
                i += 1
            raw.append(body[i])
            i += 1
        self.assertTrue(body[i:].startswith(b"\r\nBIN-TX OK"), body[i:i + 40])
        return bytes(raw)

    def test_binary_part_of_a_mail_is_stored_untranslated(self):
        t = self.term
        t.got = b""
        t.send("SP N0CALL\r\nWith a binary part\r\nsome text\r\n")
        t.send("#BIN#%d#|%05u#$5A8B1234#part.bin\r\n" % (len(DATA), crcthp(DATA)))
        self.assertTrue(t.wait_for("#OK#"), t.got)
        t.send(telnet(DATA))
        self.assertTrue(t.wait_for("-->"), t.got)
        self.assertIn(b"BIN-RX OK", t.got)
        box = os.path.join(self.home, "user", "n0call")
        mails = [n for n in os.listdir(box) if n != "list.vel"]
        self.assertEqual(len(mails), 1, mails)
        with open(os.path.join(box, mails[0]), "rb") as f:
            stored = f.read()
        self.assertTrue(stored.endswith(DATA), stored[-40:])

        # Read back: the "#BIN#" line, then the bytes as they were sent, then the report.
        t.got = b""
        t.send("R 1\r\n")
        self.assertTrue(t.wait_for("BIN-TX OK"), t.got)
        self.assertTrue(t.wait_for("-->"), t.got)
        head = re.search(rb"#BIN#(\d+)#\|(\d{5})#\$5A8B1234#part\.bin\r\n", t.got)
        self.assertIsNotNone(head, t.got)
        self.assertEqual(int(head.group(2)), crcthp(DATA))
        self.assertEqual(self.untelnet(t.got[head.end():], len(DATA)), DATA)

    def test_names_stay_in_the_home_and_texts_keep_blank_lines(self):
        self.become_sysop()
        t = self.term
        for line in ("WBIN ../evil.bin", "RTEXT /etc/hostname", "WTEXT a/../../x.txt"):
            got = t.command(line)
            self.assertIsNotNone(got, line)
            self.assertIn("is not inside the home directory", got)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "evil.bin")))
        got = t.command("WTEXT notes.txt\nfirst\n\nthird\n/EX")
        self.assertIn("notes.txt written.", got)
        with open(os.path.join(self.home, "notes.txt"), "rb") as f:
            self.assertEqual(f.read(), b"first\r\n\r\nthird\r\n")


if __name__ == "__main__":
    unittest.main()
