#!/usr/bin/env python3
"""A station killed (kill -9) while it forwards, and started again: every bulletin and personal
mail still arrives exactly once, and no queue keeps an entry at the end."""
import os
import threading
import time
import unittest

import velnet
from velnet import scenario

BIN = velnet.BIN
VICTIM = "QX2AA"


def enter_in_background(net, mails):
    """Types the mails at their stations in a thread; the thread and the list that gets the
    exception it raised, if any."""
    errors = []

    def run():
        try:
            scenario.enter(net, mails)
        except Exception as e:  # reported by the test after the join
            errors.append(e)

    t = threading.Thread(target=run, daemon=True)
    t.start()
    return t, errors


def wait_for_link(port, timeout, poll=0.002):
    """True as soon as a TCP connection touches `port` (a forward link is open)."""
    end = time.time() + timeout
    while time.time() < end:
        if velnet.connections({port}):
            return True
        time.sleep(poll)
    return False


class KillTest(velnet.NetworkCase):
    prefix = "velnet-kill-"

    def test_station_killed_in_a_round_and_restarted(self):
        net = velnet.Network(velnet.ring(5), os.path.join(self.tmp, "net"), BIN)
        homes = scenario.users(net, 2)
        net.users = homes
        with net:
            net.start()
            victim = net.stations[VICTIM]
            # The mails are entered at the other stations (the victim's console dies with it)
            # and are long, so that a batch is still in flight on a link of the victim when
            # the harness sees that link open.
            others = [c for c in net.stations if c != VICTIM]
            bulletins = scenario.bulletins(net, 30, seed=5, lines=60, origins=others)
            mails = scenario.personal(net, 20, homes, seed=6, lines=60, origins=others)
            typing, errors = enter_in_background(net, bulletins + mails)
            # Storing starts forwarding: kill the victim while a forward link touches it.
            linked = wait_for_link(victim.port, 60)
            if linked:
                victim.kill9()
            typing.join(120)
            self.assertFalse(typing.is_alive(), "the mails were not entered in time")
            self.assertEqual(errors, [])
            self.assertTrue(linked, "no forward link to kill")
            victim.start()
            flood, personal = scenario.deliver(net, bulletins, mails, homes)
            self.assertTrue(flood.ok(), flood.summary())
            self.assertTrue(personal.ok(), personal.summary())
            self.assertEqual(flood.delivered, 5 * 30)
            self.assertEqual(personal.delivered, 20)


if __name__ == "__main__":
    unittest.main()
