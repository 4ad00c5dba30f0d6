#!/usr/bin/env python3
"""A partner with a wrong forward password: its sessions are refused and nothing is lost (the
mails go round the other way and stay queued for that partner); once the sysop gives the
record the right password, the next rounds empty every queue, each mail once everywhere."""
import os
import re
import unittest

import velnet
from velnet import scenario

BIN = velnet.BIN


class WrongPasswordTest(velnet.NetworkCase):
    prefix = "velnet-pw-"

    def test_refused_partner_loses_nothing(self):
        a, b = "QX1AA", "QX2AA"
        # The record of B at A holds a wrong password: A fails B's challenge, and B's login
        # at A is refused.
        net = velnet.Network(velnet.ring(4), os.path.join(self.tmp, "net"), BIN,
                             wrong={(a, b)})
        homes = scenario.users(net, 1)
        net.users = homes
        with net:
            net.start()
            bulletins = scenario.bulletins(net, 20, seed=7)
            mails = scenario.personal(net, 12, homes, seed=8)
            scenario.enter(net, bulletins + mails)

            def refused():
                path = os.path.join(net.stations[b].home, "trace", "pwlog.vel")
                with open(path, "rb") as f:
                    pwlog = f.read().decode("latin-1")
                return ("fwd pw failure" in pwlog or
                        re.search(r"%s(-\d+)? from 127.0.0.1: wrong password" % b,
                                  net.stations[a].trace()))

            # The bulletins go round the other way; A calls B and is refused. Personal mails
            # whose route runs over that link wait at A. A mail stored while its link was busy
            # waits for the next round: rounds are triggered as the crontab would.
            self.assertIsNotNone(
                net.rounds_until(lambda: scenario.has_all(net, bulletins) and refused(), 3,
                                 quiet=5, timeout=240),
                scenario.check_flood(net, bulletins, False).summary())
            # A refused session counts as a failed connection: B is called by A's rounds (at
            # most once for each of the five kinds of a round), not again for every mail
            # stored at A.
            with open(os.path.join(net.stations[b].home, "trace", "pwlog.vel"), "rb") as f:
                refusals = f.read().decode("latin-1").count("fwd pw failure")
            rounds = net.stations[a].trace().count("checking %s" % b)
            self.assertLessEqual(refusals, 5 * max(rounds, 1), (refusals, rounds))
            # Nothing for the refused partner was dropped: it is still queued at A.
            self.assertIn("i_%s.vel" % b.lower(), net.queues().get(a, {}), net.queues())
            net.set_record_password(a, b, net.link_password(a, b))
            flood, personal = scenario.deliver(net, bulletins, mails, homes)
            self.assertTrue(flood.ok(), flood.summary())
            self.assertTrue(personal.ok(), personal.summary())
            self.assertEqual(flood.delivered, 4 * 20)


if __name__ == "__main__":
    unittest.main()
