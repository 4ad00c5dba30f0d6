#!/usr/bin/env python3
"""make install's step into a prefix: the program, its station files (without the notes of
the data tree) and a systemd unit that runs the installed program headless in its home, stops
it with SIGTERM and starts it again after a failure."""
import os
import shutil
import subprocess
import tempfile
import unittest

import station_support

BUILD = os.environ.get("VELMORA_BUILD_DIR", "build")


class InstallTest(unittest.TestCase):
    def setUp(self):
        if not shutil.which("cmake"):
            station_support.skip("cmake is not installed")
        if not os.path.exists(os.path.join(BUILD, "cmake_install.cmake")):
            station_support.skip("no configured build in " + BUILD)
        self.tmp = tempfile.mkdtemp(prefix="velmora-install-")
        self.prefix = os.path.join(self.tmp, "prefix")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def install(self, destdir=None):
        env = dict(os.environ)
        env.pop("DESTDIR", None)
        if destdir:
            env["DESTDIR"] = destdir
        r = subprocess.run(["cmake", "--install", BUILD, "--prefix", self.prefix],
                           capture_output=True, text=True, env=env, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_program_data_and_unit_below_the_prefix(self):
        self.install()
        program = os.path.join(self.prefix, "bin", "velmora")
        self.assertTrue(os.access(program, os.X_OK))
        r = subprocess.run([program, "--version"], capture_output=True, text=True, timeout=10)
        self.assertEqual(r.returncode, 0)
        self.assertIn("velmora V1.06b53", r.stdout)
        data = os.path.join(self.prefix, "share", "velmora")
        for name in ("speech.vel", "msg/messages.gb", "msg/messages.dl", "msg/help.gb",
                     "msg/help.dl", "msg/qtext.gb"):
            self.assertTrue(os.path.isfile(os.path.join(data, name)), name)
        for name in ("msg/CATALOG.md", "msg/catalog.tsv", "msg/.gitattributes"):
            self.assertFalse(os.path.exists(os.path.join(data, name)), name)

        unit_path = os.path.join(self.prefix, "lib", "systemd", "system", "velmora.service")
        with open(unit_path) as f:
            unit = f.read()
        lines = [l.strip() for l in unit.splitlines()]
        self.assertIn("ExecStart=%s --home /var/lib/velmora /N" % program, lines)
        for line in ("WorkingDirectory=/var/lib/velmora", "StateDirectory=velmora",
                     "KillSignal=SIGTERM", "Restart=on-failure", "StandardInput=null",
                     "WantedBy=multi-user.target"):
            self.assertIn(line, lines)
        self.assertNotIn("@", unit.replace("multi-user", ""))
        if shutil.which("systemd-analyze"):
            r = subprocess.run(["systemd-analyze", "verify", unit_path], capture_output=True,
                               text=True, timeout=60)
            # A machine without the user or without systemd running may complain about those;
            # the unit's own syntax must pass.
            for problem in ("Unknown key", "Unknown section", "Failed to parse", "bad-setting"):
                self.assertNotIn(problem, r.stdout + r.stderr)

    def test_destdir_stages_the_same_tree(self):
        stage = os.path.join(self.tmp, "stage")
        self.install(destdir=stage)
        staged = stage + self.prefix
        self.assertTrue(os.path.isfile(os.path.join(staged, "bin", "velmora")))
        self.assertTrue(os.path.isfile(os.path.join(staged, "share", "velmora", "speech.vel")))
        with open(os.path.join(staged, "lib", "systemd", "system", "velmora.service")) as f:
            # The unit names the program where it will be, not where it was staged.
            self.assertIn("ExecStart=%s/bin/velmora " % self.prefix, f.read())
        self.assertFalse(os.path.exists(self.prefix))


if __name__ == "__main__":
    unittest.main()
