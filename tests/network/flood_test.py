#!/usr/bin/env python3
"""A small network carrying bulletins and personal mails: bulletins entered at random stations
reach every station exactly once (by BID), with their titles and texts intact and routing lines
that name a real path back to the station where they were entered; personal mails reach the
home mailbox of their addressee and stay nowhere else; after a restart and one forward round
no queue keeps an entry."""
import os
import unittest

import velnet
from velnet import scenario

BIN = velnet.BIN


class FloodTest(velnet.NetworkCase):
    prefix = "velnet-flood-"

    def test_bulletins_flood_and_personal_mails_reach_home(self):
        topo = velnet.mesh(8, 3, seed=2)
        net = velnet.Network(topo, os.path.join(self.tmp, "net"), BIN)
        homes = scenario.users(net, 2)
        net.users = homes
        with net:
            net.start()
            bulletins = scenario.bulletins(net, 40, seed=3)
            mails = scenario.personal(net, 40, homes, seed=4)
            scenario.enter(net, bulletins + mails)
            # Storing a mail starts the forward job already; the rounds are the crontab's. A
            # mail stored while its link was busy (or whose file was busy when a block was
            # proposed) waits in its queue for the next round, so the harness triggers rounds
            # as the crontab would until everything arrived.

            def arrived():
                return (scenario.has_all(net, bulletins) and
                        not scenario.check_personal(net, mails, homes, False).missing)

            self.assertIsNotNone(net.rounds_until(arrived, 3, quiet=5, timeout=240),
                                 "%s; personal: %s; queues: %s" % (
                                     scenario.check_flood(net, bulletins, False).summary(),
                                     scenario.check_personal(net, mails, homes, False).summary(),
                                     net.queues()))
            # Sessions linger after they sent something; a stop ends them, the entries they
            # left (a partner that was receiving the same BID answered LATER) go in the next
            # round, answered NO.
            self.assertEqual(set(net.stop().values()), {0})
            net.start()
            self.assertIsNotNone(net.rounds_until(lambda: not net.queues(), 3, quiet=3,
                                                  timeout=180), net.queues())
            flood = scenario.check_flood(net, bulletins)
            self.assertTrue(flood.ok(), flood.summary())
            self.assertEqual(flood.delivered, 8 * 40)
            personal = scenario.check_personal(net, mails, homes)
            self.assertTrue(personal.ok(), personal.summary())
            self.assertEqual(personal.delivered, 40)
            self.assertEqual(set(net.stop().values()), {0})


if __name__ == "__main__":
    unittest.main()
