#!/usr/bin/env python3
"""The network harness itself: topologies and their files, the homes it writes, a small
network that comes up, takes its partners' logins and forward triggers at the console and
stops cleanly, and no station left running after a harness that fails, is killed or is
stopped."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import velnet
from velnet import homes, topology

BIN = os.environ.get("VELMORA_BIN", "build/velmora")
HERE = os.path.dirname(os.path.abspath(__file__))


def running(pid):
    """True while `pid` is a process that has not ended (a zombie counts as ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def stations_below(root):
    """pids of the programs whose command line names `root` (pgrep, only to look)."""
    r = subprocess.run(["pgrep", "-f", root], capture_output=True, text=True)
    return [int(p) for p in r.stdout.split()]


class TopologyTest(unittest.TestCase):
    CASES = [
        # generator, stations, links, degrees, diameter
        (lambda: velnet.chain(5), 5, 4, {1, 2}, 4),
        (lambda: velnet.ring(6), 6, 6, {2}, 3),
        (lambda: velnet.star(5), 5, 4, {1, 4}, 2),
        (lambda: velnet.mesh(10, 3, seed=4), 10, 15, {3}, None),
        (lambda: velnet.mesh(30, 3, seed=1), 30, 45, {3}, None),
        (lambda: velnet.mesh(8, 4, seed=2), 8, 16, {4}, None),
    ]

    def test_generators(self):
        for make, n, links, degrees, diameter in self.CASES:
            t = make()
            with self.subTest(t.name):
                self.assertEqual(len(t.stations()), n)
                self.assertEqual(len(t.links), links)
                self.assertEqual({t.degree(c) for c in t.stations()}, degrees)
                self.assertTrue(t.connected())
                pairs = [frozenset((a, b)) for a, b, _ in t.links]
                self.assertEqual(len(pairs), len(set(pairs)), "a double link")
                if diameter is not None:
                    self.assertEqual(t.diameter(), diameter)

    def test_mesh_is_the_same_for_a_seed_and_differs_across_seeds(self):
        self.assertEqual(velnet.mesh(12, 3, seed=7).text(), velnet.mesh(12, 3, seed=7).text())
        self.assertNotEqual(velnet.mesh(12, 3, seed=7).links, velnet.mesh(12, 3, seed=8).links)

    def test_impossible_meshes_are_refused(self):
        for n, d in ((5, 3), (4, 4), (6, 0)):
            with self.subTest(n=n, d=d):
                with self.assertRaises(ValueError):
                    velnet.mesh(n, d)

    def test_calls_are_distinct_call_signs(self):
        calls = [topology.station_call(i) for i in range(300)]
        self.assertEqual(len(set(calls)), 300)
        for c in calls[:3] + calls[-3:]:
            self.assertRegex(c, r"^QX[0-9][A-Z]{2}$")

    def test_next_hops_follow_shortest_paths(self):
        for t in (velnet.ring(7), velnet.mesh(16, 3, seed=3), velnet.star(4)):
            for src in t.stations():
                dist = t.distances(src)
                hops = t.next_hops(src)
                self.assertEqual(set(hops), set(t.stations()) - {src})
                for dest, hop in hops.items():
                    self.assertIn(hop, t.neighbours(src))
                    self.assertEqual(t.distances(hop)[dest], dist[dest] - 1, (src, dest))

    def test_file_round_trip_and_errors(self):
        t = velnet.add_fbb_peers(velnet.ring(4), 1)
        back = velnet.parse(t.text())
        self.assertEqual(back.kinds, t.kinds)
        self.assertEqual(back.links, t.links)
        self.assertEqual(back.kind("QF0AA"), "fbb")
        for text, line in (("station QX0AA\nlink QX0AA QX9ZZ\n", 2),
                           ("station QX0AA\nstation QX0AA\n", 2),
                           ("# c\nstation QX0AA\nstation QX1AA\nlink QX0AA QX1AA zip\n", 4),
                           ("nonsense\n", 1)):
            with self.subTest(text=text):
                with self.assertRaisesRegex(ValueError, "line %d:" % line):
                    velnet.parse(text)


class HomeFilesTest(unittest.TestCase):
    def test_fwd_vel_keeps_lines_short_and_names_every_destination(self):
        dests = ["QX%dA%s" % (i % 10, chr(65 + i // 10)) for i in range(40)]
        text = homes.fwd_vel([("QX1AA", ["WW"] + dests, ())])
        lines = text.splitlines()
        self.assertEqual(lines[1], "QX1AA - QX1AA")
        self.assertTrue(all(len(l) < 110 for l in lines))
        self.assertTrue(all(l.startswith("  ") for l in lines[2:]))
        self.assertEqual(" ".join(lines[2:]).split(), ["WW"] + dests)

    def test_init_and_link_files(self):
        self.assertEqual(homes.init_vel("QX3AB"),
                         "boxaddress QX3AB.#VN.USA.NOAM\r\nsysopcall QY3AB\r\n"
                         "mycall QX3AB\r\ndisable 0\r\n")
        text = homes.link_vel(4711, [("QX1AA", 4712, "pw1"), ("QF0AA", 4713, None)])
        self.assertIn("tcp listen 127.0.0.1:4711\n", text)
        self.assertIn("tcp route QX1AA 127.0.0.1:4712 pw1\n", text)
        self.assertIn("tcp route QF0AA 127.0.0.1:4713\n", text)
        self.assertIn("* * * * * forward", homes.crontab_vel(1))
        self.assertIn("*/5 * * * * forward", homes.crontab_vel(5))
        self.assertNotIn("forward", homes.crontab_vel(None).split("\n", 2)[2])


def tcp_login(port, call, password, timeout=10.0):
    """Logs in over TCP; what the station sent until it went quiet for a second."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    got = b""
    try:
        for ask, answer in ((b"Call:", call), (b"Password:", password)):
            while ask not in got:
                data = s.recv(4096)
                if not data:
                    return got.decode("latin-1")
                got += data
            s.sendall(answer.encode() + b"\r\n")
        s.settimeout(1.0)
        end = time.time() + timeout
        while time.time() < end:
            try:
                data = s.recv(4096)
            except socket.timeout:
                break
            if not data:
                break
            got += data
    finally:
        s.close()
    return got.decode("latin-1")


class NetworkRunTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velnet-harness-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_stations_come_up_take_partner_logins_and_stop(self):
        t = velnet.ring(4)
        root = os.path.join(self.tmp, "net")
        net = velnet.Network(t, root, BIN, users={"QU1ABC": "QX2AA"}, cron_forward=5)
        with net:
            net.start()
            pids = net.pids()
            self.assertEqual(len(pids), 4)
            for call, st in net.stations.items():
                trace = st.trace()
                # Each station read its own partners: two in a ring, each with WW, its own
                # call and the one station behind it.
                self.assertIn("initfwdlist: 2 partners, ", trace, call)
                with open(os.path.join(st.home, "link.vel")) as f:
                    link = f.read()
                self.assertEqual(os.stat(os.path.join(st.home, "link.vel")).st_mode & 0o777,
                                 0o600)
                for n in t.neighbours(call):
                    self.assertIn("tcp route %s 127.0.0.1:%d %s\n" %
                                  (n, net.stations[n].port, net.link_password(call, n)), link)
                with open(os.path.join(st.home, "crontab.vel")) as f:
                    self.assertIn("*/5 * * * * forward\n", f.read())
            # A partner gets in with the password of the link, a wrong one does not.
            a, b = "QX0AA", "QX1AA"
            tcp_login(net.stations[b].port, a, net.link_password(a, b))
            tcp_login(net.stations[b].port, a, "wrong" + net.link_password(a, b))
            trace = net.stations[b].trace()
            self.assertIn("mblogout: %s" % a, trace)
            self.assertIn("%s from 127.0.0.1" % a, trace)
            self.assertIn("wrong password, 1 failures", trace)
            # The console of every station takes the sysop and a forward trigger.
            answers = net.trigger_round()
            for call, text in answers.items():
                self.assertIn("Starting forward to all partners.", text, call)
            self.assertTrue(net.wait_idle(quiet=0.3, timeout=30))
            # The user record made at the first start has its home mailbox, this box.
            text = net.stations["QX2AA"].console_as("QU1ABC", [])
            self.assertIn("QU1ABC @ QX2AA", text)
            self.assertNotIn("Please set your home mailbox", text)
            codes = net.stop()
        self.assertEqual(set(codes.values()), {0}, codes)
        for pid in pids:
            self.assertFalse(running(pid), pid)
        self.assertEqual(stations_below(root), [])

    def test_restart_and_kill(self):
        root = os.path.join(self.tmp, "net")
        with velnet.Network(velnet.chain(2), root, BIN) as net:
            net.start()
            st = net.stations["QX0AA"]
            first = st.pid()
            st.kill9()
            self.assertFalse(running(first))
            st.start()
            self.assertNotEqual(st.pid(), first)
            self.assertIn("Starting forward", st.console(["SF ALL"]))
        self.assertEqual(stations_below(root), [])


class FbbPeerTest(unittest.TestCase):
    """An fbb peer as a member: started through the shared tool with its Velmora partner,
    reachable on its port, stopped with the network."""

    def test_peer_starts_and_stops_with_the_network(self):
        shared = velnet.shared_dir(os.environ.get("VELMORA_SOURCE_DIR",
                                                  os.path.join(HERE, "..", "..")))
        why = velnet.fbb.missing(shared)
        if why:
            print("skipped: " + why, flush=True)
            raise unittest.SkipTest(why)
        tmp = tempfile.mkdtemp(prefix="velnet-fbb-")
        try:
            t = velnet.add_fbb_peers(velnet.chain(2), 1)
            root = os.path.join(tmp, "net")
            with velnet.Network(t, root, BIN, shared=shared) as net:
                peer = net.peers["QF0AA"]
                self.assertTrue(peer.alive())
                host = t.neighbours("QF0AA")[0]
                with open(os.path.join(net.stations[host].home, "link.vel")) as f:
                    self.assertIn("tcp route QF0AA 127.0.0.1:%d\n" % peer.port, f.read())
                net.start()
                s = socket.create_connection(("127.0.0.1", peer.port), timeout=10)
                s.settimeout(10)
                got = b""
                while b"Callsign" not in got:
                    data = s.recv(4096)
                    if not data:
                        break
                    got += data
                s.close()
                self.assertIn(b"Callsign", got)
                pid = peer.pid
            self.assertFalse(running(pid))
            self.assertEqual(stations_below(root), [])
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


CHILD = r"""
import os, sys, time
sys.path.insert(0, %(here)r)
import velnet
net = velnet.Network(velnet.chain(3), %(root)r, %(bin)r)
net.build()
net.start()
print("pids", *net.pids(), flush=True)
how = %(how)r
if how == "raise":
    raise RuntimeError("a scenario that fails")
if how == "exit":
    sys.exit(3)
time.sleep(120)
"""


class NoStrayProcessesTest(unittest.TestCase):
    """However the harness ends, the stations it started end with it."""

    def test_failing_killed_and_stopped_harnesses(self):
        for how, sig in (("raise", None), ("exit", None), ("sleep", signal.SIGTERM),
                         ("sleep", signal.SIGINT), ("sleep", signal.SIGKILL)):
            with self.subTest(how=how, sig=sig):
                tmp = tempfile.mkdtemp(prefix="velnet-stray-")
                try:
                    self.run_child(tmp, how, sig)
                finally:
                    shutil.rmtree(tmp, ignore_errors=True)

    def run_child(self, tmp, how, sig):
        root = os.path.join(tmp, "net")
        code = CHILD % {"here": HERE, "root": root, "bin": os.path.abspath(BIN), "how": how}
        err_path = os.path.join(tmp, "child.err")
        with open(err_path, "w") as err:
            p = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                                 stderr=err, stdin=subprocess.DEVNULL, text=True)
        try:
            self.check_child(p, root, sig, err_path)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()

    def check_child(self, p, root, sig, err_path):
        line = p.stdout.readline()
        with open(err_path) as f:
            self.assertTrue(line.startswith("pids "), repr(line) + f.read())
        pids = [int(x) for x in line.split()[1:]]
        self.assertEqual(len(pids), 3)
        if sig is not None:
            p.send_signal(sig)
        p.communicate(timeout=60)
        self.assertNotEqual(p.returncode, 0)
        end = time.time() + 10
        while time.time() < end and any(running(pid) for pid in pids):
            time.sleep(0.05)
        self.assertEqual([pid for pid in pids if running(pid)], [])
        self.assertEqual(stations_below(root), [])


if __name__ == "__main__":
    unittest.main()
