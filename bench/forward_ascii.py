#!/usr/bin/env python3
"""bench/forward_ascii: 1,000 bulletins forwarded from one station to another over loopback
TCP in ASCII mode, through a counting relay; prints mails per second and bytes on the wire.
Usage: forward_ascii.py [velmora binary] [mails]"""
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "support"))
os.environ.setdefault("VELMORA_BIN", sys.argv[1] if len(sys.argv) > 1 else "build/velmora")

from forward_pair import forward  # noqa: E402

MAILS = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
PW = "bench-pw-1"


def main():
    root = tempfile.mkdtemp(prefix="velmora-bench-fwd-")
    try:
        dt, got, wire = forward(root, MAILS, PW, "-A")
        print("forward_ascii: %d of %d mails in %.1f s: %.1f mails/s; bytes on the wire: "
              "%d to the partner, %d back (%.0f per mail)" %
              (got, MAILS, dt, got / dt if dt else 0, wire[0], wire[1],
               (wire[0] + wire[1]) / max(got, 1)))
        return 0 if got == MAILS else 1
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
