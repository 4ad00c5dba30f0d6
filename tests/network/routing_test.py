#!/usr/bin/env python3
"""Personal mails routed by White Pages and hierarchical addresses: eight stations in regions,
countries and continents, each fwd.vel naming only those elements. Users state their home
mailbox at their home station and the White Pages carry it to every station; the stations'
own bulletins teach every H-address database every mailbox's address. Mails entered as
`SP USER` (the home from the White Pages), `SP USER @ HOMECALL` (the address completed from the
H-address database, also for users only their home station knows) and with a wrong address
(the addressee's known home wins) reach the home mailbox along the path the elements give, and
stay nowhere else. A mail to a user nobody knows is refused; one to an address no partner
serves stays where it was entered and one to a mailbox missing in a known region stays at the
first station of that region, each logged there, and their senders get the UNKNOWN notice at
home. At the end no queue keeps a mail or an E/M line."""
import os
import unittest

import velnet
from velnet import routing, scenario

BIN = velnet.BIN


class RoutingTest(velnet.NetworkCase):
    prefix = "velnet-routing-"

    def test_mails_reach_home_by_white_pages_and_hierarchical_addresses(self):
        topo = velnet.mesh(8, 3, seed=2)
        net = velnet.Network(topo, os.path.join(self.tmp, "net"), BIN, hierarchy=True)
        calls = sorted(net.hier.calls)
        # Users whose home only their home station knows (its record, made at set-up) ...
        quiet = {scenario.user_call(500 + i): c for i, c in enumerate(calls)}
        net.users = quiet
        # ... and users who state their home, which the White Pages spread.
        stated = scenario.users(net, 2)
        levels = {net.hier.continent[c] for c in calls}, {net.hier.country[c] for c in calls}
        self.assertGreater(min(len(levels[0]), len(levels[1])), 1, net.hier.describe())
        with net:
            net.start()
            routing.announce_homes(net, stated)
            beacons = routing.station_bulletins(net)
            scenario.enter(net, beacons)

            def learned():
                return not routing.unknown_homes(net, stated) and scenario.has_all(net, beacons)

            self.assertIsNotNone(net.rounds_until(learned, 4, quiet=3, timeout=120),
                                 "homes unknown: %s" % routing.unknown_homes(net, stated))
            mails = scenario.personal(net, 24, stated, seed=4,
                                      addressing=["none", "call", "none", "wrong"])
            mails += scenario.personal(net, 8, quiet, seed=5, prefix="VQ", addressing="call")
            scenario.enter(net, mails)
            unrouted = routing.unrouted(net, stated)
            routing.enter_unrouted(net, unrouted)
            homes = dict(stated, **quiet)

            def arrived():
                return (not scenario.check_personal(net, mails, homes, False).missing and
                        all(routing.notices(net, m) for m in unrouted if not m.refused))

            self.assertIsNotNone(net.rounds_until(arrived, 4, quiet=5, timeout=150),
                                 "%s; unrouted: %s" % (
                                     scenario.check_personal(net, mails, homes, False).summary(),
                                     routing.check_unrouted(net, unrouted)))
            # Sessions linger after they sent something; after a restart the rounds send
            # what is left (E/M lines the partner has already: answered NO, and gone).
            self.assertEqual(set(net.stop().values()), {0})
            net.start()
            self.assertIsNotNone(net.rounds_until(lambda: not net.queues(), 3, quiet=3,
                                                  timeout=120), net.queues())
            personal = scenario.check_personal(net, mails, homes)
            self.assertTrue(personal.ok(), personal.summary())
            self.assertEqual(personal.delivered, len(mails))
            self.assertEqual(routing.check_unrouted(net, unrouted), [])
            self.assertEqual(set(net.stop().values()), {0})


if __name__ == "__main__":
    unittest.main()
