#!/usr/bin/env python3
"""A link that drops in the middle of an FBB block: a relay on one link of a ring cuts the
connection once a batch transfer is under way; the receiver keeps what arrived, the next call
resumes from there (only the rest travels again), and in the end every bulletin and personal
mail is delivered exactly once, no fragment is left over and no queue keeps an entry."""
import os
import re
import time
import unittest

import velnet
from velnet import bulk, scenario

BIN = velnet.BIN
A, B = "QX0AA", "QX1AA"
CUT = 9000  # bytes after the first SOH: well inside the long mail's blocks


def long_mail(n, homes):
    """A personal mail from A to a user at B whose batch takes many blocks."""
    to = sorted(u for u, h in homes.items() if h == B)[0]
    return bulk.long_mail(A, to, B, "VL%06d" % n, seed=20 + n)


def fragments(st):
    d = os.path.join(st.home, "fwd", "fbb")
    return [n for n in os.listdir(d) if n.endswith(".lhb")] if os.path.isdir(d) else []


class LinkDropTest(velnet.NetworkCase):
    prefix = "velnet-drop-"

    def cut_one(self, net, homes):
        """Enters long mails at A until a cut left a fragment at B (a receiver that read too
        little before the link went down keeps none): the mails entered."""
        entered = []
        for n in range(3):
            cut_before = len(net.relays.links[(A, B)].cut_done)
            net.relays.cut(A, B, CUT)
            m = long_mail(n, homes)
            entered.append(m)
            scenario.enter(net, [m])
            end = time.time() + 60
            while time.time() < end and len(net.relays.links[(A, B)].cut_done) == cut_before:
                time.sleep(0.05)
            self.assertGreater(len(net.relays.links[(A, B)].cut_done), cut_before,
                               "the link was not cut")
            if net.wait_for(lambda: fragments(net.stations[B]), timeout=5, poll=0.1):
                return entered
        self.fail("no cut left a fragment in three tries")

    def test_cut_block_resumes(self):
        net = velnet.Network(velnet.ring(4), os.path.join(self.tmp, "net"), BIN,
                             init_extra=["fwdtrace 1"], relay=True)
        homes = scenario.users(net, 1)
        net.users = homes
        with net:
            net.start()
            longs = self.cut_one(net, homes)
            # Cut short, the mail is not stored at B yet.
            self.assertEqual([m for m in net.mails(B) if m.bid == longs[-1].bid], [])
            bulletins = scenario.bulletins(net, 20, seed=11)
            mails = scenario.personal(net, 12, homes, seed=12)
            scenario.enter(net, bulletins + mails)
            flood, personal = scenario.deliver(net, bulletins, mails + longs, homes)
            self.assertTrue(flood.ok(), flood.summary())
            self.assertTrue(personal.ok(), personal.summary())
            self.assertEqual(flood.delivered, 4 * 20)
            self.assertEqual(personal.delivered, 12 + len(longs))
            self.assertEqual(fragments(net.stations[B]), [])
            # B asked to go on from the fragment, and A sent from that offset on.
            with open(os.path.join(net.stations[B].home, "trace", "t_%s.vel" % A.lower()),
                      "rb") as f:
                trace = f.read().decode("latin-1")
            offsets = [int(o) for o in re.findall(r"S FS [^\r\n]*?!(\d+)", trace)]
            self.assertTrue(offsets and max(offsets) > 0, trace[-2000:])
            self.assertIn("---- Offset: %d" % max(offsets), trace)


if __name__ == "__main__":
    unittest.main()
