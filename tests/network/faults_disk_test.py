#!/usr/bin/env python3
"""A station whose disk is full: its partners' offers are put off and stay queued;
once the disk has room again the next rounds bring every mail, each once, and no queue keeps
an entry. The free space comes from the binary's test seam (VELMORA_TEST_DISKFREE)."""
import os
import re
import unittest

import velnet
from velnet import scenario

BIN = velnet.BIN


class DiskFullTest(velnet.NetworkCase):
    prefix = "velnet-disk-"

    def set_free(self, kb):
        with open(self.free, "w") as f:
            f.write("%d\n" % kb)

    def test_full_disk_takes_the_mails_later(self):
        full = "QX2AA"
        net = velnet.Network(velnet.ring(4), os.path.join(self.tmp, "net"), BIN,
                             init_extra=["fwdtrace 1"])
        homes = scenario.users(net, 1)
        net.users = homes
        net.build()
        self.free = os.path.join(self.tmp, "free_kb")
        self.set_free(100)  # below the 500 kB personal mails and 1000 kB bulletins need
        net.stations[full].env = {"VELMORA_TEST_DISKFREE": self.free}
        with net:
            net.start()
            others = [c for c in net.stations if c != full]
            bulletins = scenario.bulletins(net, 20, seed=9, origins=others)
            mails = scenario.personal(net, 12, homes, seed=10, origins=others)
            scenario.enter(net, bulletins + mails)
            net.trigger_round()

            def later():
                text = ""
                for c in net.topo.neighbours(full):
                    path = os.path.join(net.stations[c].home, "trace",
                                        "t_%s.vel" % full.lower())
                    if os.path.exists(path):
                        with open(path, "rb") as f:
                            text += f.read().decode("latin-1")
                # The offer is put off (LATER line by line, L or = in a batch's FS answer)
                # and no "***" line ends the session.
                put_off = ("LATER - DISK IS FULL" in text or
                           re.search(r"R FS [^\r\n]*[L=]", text) is not None)
                return put_off and "*** disk is full" not in text

            self.assertTrue(net.settle(lambda: scenario.has_all(net, bulletins, others) and
                                       later(), quiet=5, timeout=120),
                            scenario.check_flood(net, bulletins, False).summary())
            self.assertEqual(set(net.holdings()[full]) & {e.bid for e in bulletins}, set())
            # Nothing was dropped: the partners still hold the entries for the full station.
            queued = [q for c in net.topo.neighbours(full)
                      for q in net.queues().get(c, {}) if q.endswith(full.lower() + ".vel")]
            self.assertTrue(queued, net.queues())
            self.set_free(1000000)
            flood, personal = scenario.deliver(net, bulletins, mails, homes)
            self.assertTrue(flood.ok(), flood.summary())
            self.assertTrue(personal.ok(), personal.summary())
            self.assertEqual(flood.delivered, 4 * 20)
            self.assertEqual(personal.delivered, 12)


if __name__ == "__main__":
    unittest.main()
