#!/usr/bin/env python3
"""A station killed (kill -9) while it forwards, and started again: every bulletin and personal
mail still arrives exactly once, and no queue keeps an entry at the end."""
import os
import shutil
import tempfile
import time
import unittest

import velnet
from velnet import scenario

BIN = os.environ.get("VELMORA_BIN", "build/velmora")


class KillTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velnet-kill-")

    def tearDown(self):
        if not os.environ.get("VELNET_KEEP"):
            shutil.rmtree(self.tmp, ignore_errors=True)

    def test_station_killed_in_a_round_and_restarted(self):
        net = velnet.Network(velnet.ring(5), os.path.join(self.tmp, "net"), BIN)
        homes = scenario.users(net, 2)
        net.users = homes
        with net:
            net.start()
            victim = net.stations["QX2AA"]
            bulletins = scenario.bulletins(net, 30, seed=5)
            mails = scenario.personal(net, 20, homes, seed=6)
            scenario.enter(net, bulletins + mails)
            net.trigger_round()
            # Storing starts forwarding: kill the station while a forward link touches it.
            end = time.time() + 30
            while time.time() < end and not velnet.connections({victim.port}):
                time.sleep(0.01)
            self.assertTrue(velnet.connections({victim.port}), "no forward link to kill")
            time.sleep(0.3)
            victim.kill9()
            time.sleep(1.0)
            victim.start()
            flood, personal = scenario.deliver(net, bulletins, mails, homes)
            self.assertTrue(flood.ok(), flood.summary())
            self.assertTrue(personal.ok(), personal.summary())
            self.assertEqual(flood.delivered, 5 * 30)
            self.assertEqual(personal.delivered, 20)


if __name__ == "__main__":
    unittest.main()
