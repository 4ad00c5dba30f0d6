"""What the network scenarios' tests share: the program under test and a scratch directory per
test, kept for a look when VELNET_KEEP is set."""
import os
import shutil
import tempfile
import unittest

BIN = os.environ.get("VELMORA_BIN", "build/velmora")


class NetworkCase(unittest.TestCase):
    prefix = "velnet-"

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix=self.prefix)

    def tearDown(self):
        if not os.environ.get("VELNET_KEEP"):
            shutil.rmtree(self.tmp, ignore_errors=True)
