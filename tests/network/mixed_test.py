#!/usr/bin/env python3
"""A mixed network: fbb peers among the stations, one on a batch (B1) link and one on a plain
link, and a plain link between two stations. Forward rounds come only from each station's
crontab (every minute) and the peers' own timers. Bulletins entered at stations and at peers
reach every station and every peer exactly once; personal mails reach their home mailbox, a
station's or a peer's, and stay nowhere else; in the end no queue keeps an entry."""
import os
import sys
import unittest

import velnet
from velnet import mixed, scenario

BIN = velnet.BIN
HERE = os.path.dirname(os.path.abspath(__file__))
SHARED = velnet.shared_dir(os.environ.get("VELMORA_SOURCE_DIR", os.path.join(HERE, "..", "..")))


class MixedTest(velnet.NetworkCase):
    prefix = "velnet-mixed-"

    def test_fbb_peers_carry_mail_on_batch_and_plain_links(self):
        topo = mixed.network(6, 3, 2, seed=2)
        self.assertEqual(sorted(m for a, b, m in topo.links if "fbb" in (
            topo.kind(a), topo.kind(b))), ["ascii", "auto"])
        net = velnet.Network(topo, os.path.join(self.tmp, "net"), BIN, shared=SHARED,
                             cron_forward=1, init_extra=["fwdtrace 1"])
        homes = scenario.users(net, 1)
        net.users = homes
        peer_homes = mixed.peer_user_homes(net)
        with net:
            for st in net.stations.values():
                # A plain link keeps the turn ~200 s after it sent something; a shorter
                # wait (test seam) lets the next minute's round use the link.
                st.env = {"VELMORA_TEST_FWDLINGER": "3"}
            net.start()
            bulletins = scenario.bulletins(net, 20, seed=3)
            mails = scenario.personal(net, 16, homes, seed=4)
            out = mixed.to_peers(net, 4, peer_homes, seed=5)
            scenario.enter(net, bulletins + mails + out)
            from_peers = mixed.peer_bulletins(net, 6, seed=6)
            peer_mails = mixed.peer_personal(net, 4, homes, seed=7)
            mixed.enter_at_peers(net, from_peers + peer_mails)
            flooded = bulletins + from_peers
            personal = mails + peer_mails

            def done():
                return (scenario.has_all(net, flooded) and
                        not scenario.check_personal(net, personal, homes, False).missing and
                        mixed.check_peers(net, flooded, out, peer_homes).ok() and
                        not net.queues())

            # No round is triggered here: storing starts forwarding, the crontabs do the rest.
            net.wait_for(done, timeout=150)
            flood = scenario.check_flood(net, flooded)
            self.assertTrue(flood.ok(), flood.summary())
            self.assertEqual(flood.delivered, 6 * 26)
            report = scenario.check_personal(net, personal, homes)
            self.assertTrue(report.ok(), report.summary())
            self.assertEqual(report.delivered, 20)
            peers = mixed.check_peers(net, flooded, out, peer_homes)
            self.assertTrue(peers.ok(), peers.summary())
            self.assertEqual(peers.delivered, 2 * 26 + 4)
            # The plain links really went line by line, the batch link in compressed batches.
            for a, b, mode in topo.links:
                if topo.kind(a) == "velmora":
                    self.check_mode(net, a, b, mode)

    def check_mode(self, net, a, b, mode):
        path = os.path.join(net.stations[a].home, "trace", "t_%s.vel" % b.lower())
        if not os.path.exists(path):
            return
        with open(path, "rb") as f:
            trace = f.read().decode("latin-1")
        if mode == "ascii":
            self.assertNotIn("FBB Fwd", trace, (a, b))
        elif "fbb" in (net.topo.kind(a), net.topo.kind(b)):
            self.assertIn("FBB Fwd", trace, (a, b))


if __name__ == "__main__":
    why = velnet.fbb.missing(SHARED)
    if why:
        print("skipped: " + why, flush=True)
        sys.exit(77)
    unittest.main()
