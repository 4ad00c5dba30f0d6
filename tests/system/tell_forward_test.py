#!/usr/bin/env python3
"""TELL and PING across two stations that forward to each other over TCP: the request goes
out as a mail, the other station answers it as a restricted guest, and the answer comes back
into the requester's personal mail box."""
import os
import shutil
import tempfile
import time
import unittest

from forward_ascii_support import Home, console
from station_support import Station

PW = "alpha-beta-7"


def personal_titles(home, call):
    titles = []
    for _, lines in home.mails("user/" + call.lower()):
        if len(lines) > 3:
            titles.append(lines[3])
    return titles


def wait_titles(home, call, prefix, timeout=90.0):
    end = time.time() + timeout
    while time.time() < end:
        found = [t for t in personal_titles(home, call) if t.startswith(prefix)]
        if found:
            return found
        time.sleep(0.3)
    return []


class TellAcrossStationsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmora-tell-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_tell_and_ping_answers_come_back(self):
        b = Home(self.tmp, "QX0BBB", users=[("QX0AAA", PW, [])],
                 fwd="QX0AAA - QX0AAA\n  QX0AAA\n", init_extra="fwdtrace 1\r\n")
        a = Home(self.tmp, "QX0AAA", users=[("QX0BBB", PW, [])],
                 fwd="QX0BBB - QX0BBB\n  QX0BBB WW\n", init_extra="fwdtrace 1\r\n")
        with open(b.file("link.vel"), "a") as f:
            f.write("tcp route QX0AAA 127.0.0.1:%d %s\n" % (a.port, PW))
        with open(a.file("link.vel"), "a") as f:
            f.write("tcp route QX0BBB 127.0.0.1:%d %s\n" % (b.port, PW))
        sb, sa = Station(b.path), Station(a.path)
        try:
            self.assertTrue(sb.wait_for("QX0BBB login: "))
            self.assertTrue(sa.wait_for("QX0AAA login: "))
            # A learns of B from a mail B sends it.
            console(sb, "QX0BBB", ["SP QX9SYS @ QX0AAA", "From B", "hello", "/EX"])
            self.assertTrue(wait_titles(a, "QX9SYS", "From B"), a.mails("user/qx9sys"))
            sb.wait_for("QX0BBB login: ", 2)
            # A user of A, unknown at B, asks.
            sa.type("N1REQ\nMYBBS QX0AAA\nTELL QX0BBB DIR BOARDS\nPING QX0BBB\n"
                    "TELL QX0BBB SP X\nQUIT\n")
            tell = wait_titles(a, "N1REQ", "TELL-Response de QX0BBB: DIR BOARDS")
            self.assertTrue(tell, personal_titles(a, "N1REQ"))
            self.assertTrue(wait_titles(a, "N1REQ", "Re: * Ping server *"),
                            personal_titles(a, "N1REQ"))
            refused = wait_titles(a, "N1REQ", "TELL-Response de QX0BBB: SP X")
            self.assertTrue(refused, personal_titles(a, "N1REQ"))
        finally:
            sa.stop()
            sb.stop()
        texts = {lines[3]: "\n".join(lines) for _, lines in a.mails("user/n1req")}
        self.assertIn("ALL", texts["TELL-Response de QX0BBB: DIR BOARDS"])
        self.assertIn("End of ping - I'm alive.", texts["Re: * Ping server *"])
        self.assertIn("Unknown or not allowed: SP X", texts["TELL-Response de QX0BBB: SP X"])


if __name__ == "__main__":
    unittest.main()
