#!/usr/bin/env python3
"""A demo station from an empty home: the binary installs the shipped files, writes a complete
init.vel with the demo settings, tells how to log in, stops on SIGTERM, and keeps the sysop's
edits and files on the next start."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BIN = os.environ.get("VELMORA_BIN", "build/velmora")


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def start(home, data, demo=True):
    env = dict(os.environ)
    env.pop("VELMORA_HOME", None)
    env.pop("VELMORA_DATA", None)
    if data:
        env["VELMORA_DATA"] = data
    # No link back end: other system tests may hold the demo's TCP port meanwhile.
    os.makedirs(home, exist_ok=True)
    if not os.path.exists(os.path.join(home, "link.vel")):
        with open(os.path.join(home, "link.vel"), "w") as f:
            f.write("# console only\n")
    args = [BIN, "--home", home] + (["--demo"] if demo else [])
    return subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env)


def wait_for(cond, what, proc, timeout=20.0):
    end = time.time() + timeout
    while time.time() < end:
        if cond():
            return
        if proc.poll() is not None:
            fail("%s: the program ended early (rc %s): %s" % (what, proc.returncode,
                                                            proc.stderr.read().decode()))
        time.sleep(0.05)
    proc.kill()
    fail("timed out waiting for " + what)


def stop(proc, sig=signal.SIGTERM):
    proc.send_signal(sig)
    try:
        out, err = proc.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        fail("no stop after signal %d" % sig)
    if proc.returncode != 0:
        fail("exit code %d: %s" % (proc.returncode, err.decode()))
    return out.decode(), err.decode()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def complete(path):
    try:
        return read(path).endswith(b"defhttpsurface 1\r\n")
    except OSError:
        return False


def main():
    root = tempfile.mkdtemp(prefix="velmora-config-")
    try:
        home = os.path.join(root, "station")
        data = os.path.join(root, "data")
        os.makedirs(os.path.join(data, "msg"))
        os.makedirs(home)
        with open(os.path.join(data, "msg", "messages.gb"), "wb") as f:
            f.write(b"1 shipped\r\n")
        with open(os.path.join(data, "speech.vel"), "wb") as f:
            f.write(b"shipped\r\n")

        # First start: demo configuration, shipped files, greeting.
        proc = start(home, data)
        ini = os.path.join(home, "init.vel")
        wait_for(lambda: complete(ini), "a complete init.vel", proc)
        out, _ = stop(proc)
        text = read(ini)
        for line in (b"; --- mailbox ---\r\nboxaddress N0BBS.#LOCAL.USA.NOAM\r\n",
                     b"\r\nsysopcall N0CALL\r\n", b"\r\ndisable 0\r\n", b"\r\nmycall\r\n"):
            if line not in text:
                fail("init.vel lacks %r" % line)
        if b"\n" in text.replace(b"\r\n", b""):
            fail("init.vel has a line end without CR")
        if "N0BBS.#LOCAL.USA.NOAM" not in out or "Stop with" not in out:
            fail("no greeting on standard output: %r" % out)
        if read(os.path.join(home, "msg", "messages.gb")) != b"1 shipped\r\n":
            fail("message file not installed")

        # The sysop edits the configuration and a station file.
        edited = text.replace(b"boxheader Velmora", b"boxheader Edited Box")
        edited = edited.replace(b"userlife 999", b"userlife 30")
        with open(ini, "wb") as f:
            f.write(edited)
        with open(os.path.join(home, "speech.vel"), "wb") as f:
            f.write(b"mine\r\n")
        os.utime(ini, (time.time() - 10, time.time() - 10))
        mtime = os.stat(ini).st_mtime

        # Second start, again in demo mode: the edits stay, the file is saved once more.
        proc = start(home, data)
        wait_for(lambda: os.path.exists(ini) and os.stat(ini).st_mtime != mtime and complete(ini),
                 "the second save", proc)
        stop(proc, signal.SIGINT)
        text = read(ini)
        for line in (b"\r\nboxheader Edited Box\r\n", b"\r\nuserlife 30\r\n",
                     b"\r\nboxaddress N0BBS.#LOCAL.USA.NOAM\r\n"):
            if line not in text:
                fail("edit lost: %r" % line)
        if read(os.path.join(home, "init.bak")) != edited:
            fail("init.bak is not the file before the save")
        if read(os.path.join(home, "speech.vel")) != b"mine\r\n":
            fail("the station's speech.vel was overwritten")

        # A fresh home with the data directory of the build gets the shipped texts.
        source = os.environ.get("VELMORA_SOURCE_DIR")
        shipped = os.path.join(source, "data") if source else None
        if shipped and os.path.isdir(shipped):
            home2 = os.path.join(root, "fresh")
            os.makedirs(home2)
            proc = start(home2, None)
            wait_for(lambda: complete(os.path.join(home2, "init.vel")), "init.vel", proc)
            stop(proc)
            for dirpath, _, files in os.walk(shipped):
                for name in files:
                    if name.startswith(".") or name.endswith((".md", ".tsv")):
                        continue
                    rel = os.path.relpath(os.path.join(dirpath, name), shipped)
                    got = os.path.join(home2, rel)
                    if not os.path.exists(got):
                        fail("shipped file %s not installed" % rel)
                    if read(got) != read(os.path.join(dirpath, name)):
                        fail("shipped file %s differs" % rel)
            for rel in ("msg/messages.gb", "msg/messages.dl", "speech.vel"):
                if not os.path.exists(os.path.join(home2, rel)):
                    fail("%s missing in a fresh home" % rel)
        print("ok")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
