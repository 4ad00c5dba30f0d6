#!/usr/bin/env python3
"""The console desktop in a real terminal: the mailbox runs in tmux at 80x25 and 132x50; the
test reads the screen with capture-pane and types with send-keys as the sysop would."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

BIN = os.environ.get("VELMORA_BIN", "build/velmora")
H, V, TL, TR, BL, BR = "─", "│", "┌", "┐", "└", "┘"
DH, DV, DTL, DTR, DBL, DBR = "═", "║", "╔", "╗", "╚", "╝"
failures = []


def check(cond, what, screen=None):
    if not cond:
        failures.append(what)
        print("FAIL:", what)
        if screen is not None:
            print("\n".join(screen))


def frame_top(width, title, number, box=False):
    """Top edge of a framed window as the desktop draws it."""
    h, tl, tr = (DH, DTL, DTR) if box else (H, TL, TR)
    cells = [h] * width
    cells[0], cells[-1] = tl, tr
    if title:
        t = " " + title + " "
        start = (width - 1 - len(t)) // 2 + 1
        cells[start:start + len(t)] = list(t)
    if number is not None:
        cells[width - 3] = str(number % 10)
        if number > 9:
            cells[width - 4] = str(number // 10)
    return "".join(cells)


PROMPT = "(? = help) (N0CALL)-->"
TIME_RE = re.compile(r"\b\w{3}, (\d{4}-\w{3}-\d{2}) \d{2}:\d{2}:\d{2}")


def sysop_lines(s, rows):
    """Text lines inside the Sysop window's frame."""
    third = rows // 3
    return [l[1:-1].rstrip() for l in s[third + 1:rows - 1]]


def sysop_text(s, rows):
    return "\n".join(sysop_lines(s, rows)).rstrip()


def after_command(s, rows, command):
    """The answer to `command` when it is the last command typed and the prompt is back."""
    lines = sysop_lines(s, rows)
    while lines and not lines[-1]:
        lines.pop()
    if not lines or lines[-1] != PROMPT:
        return ""
    at = [i for i, l in enumerate(lines[:-1]) if l.startswith(PROMPT)]
    if not at or lines[at[-1]] != PROMPT + command:
        return ""
    return "\n".join(lines[at[-1] + 1:-1])


class Pane:
    def __init__(self, cols, rows, home):
        # No link back end: other system tests may hold the demo's TCP port meanwhile.
        os.makedirs(home, exist_ok=True)
        with open(os.path.join(home, "link.vel"), "w") as f:
            f.write("# console only\n")
        self.sock = "velmora-%d-%d" % (os.getpid(), cols)
        self.cols, self.rows = cols, rows
        cmd = ("env TERM=tmux-256color LANG=C.UTF-8 LC_ALL=C.UTF-8 %s --home %s --demo 2>%s/stderr.txt;"
               " echo EXIT=$?; sleep 600" % (BIN, home, home))
        subprocess.run(["tmux", "-L", self.sock, "-u", "-f", "/dev/null", "new-session", "-d",
                        "-x", str(cols), "-y", str(rows), "-s", "m", cmd], check=True)

    def screen(self):
        out = subprocess.run(["tmux", "-L", self.sock, "capture-pane", "-p", "-t", "m"],
                             capture_output=True, text=True).stdout
        lines = out.split("\n")[: self.rows]
        return [l.ljust(self.cols) for l in lines] + [" " * self.cols] * (self.rows - len(lines))

    def keys(self, *keys):
        subprocess.run(["tmux", "-L", self.sock, "send-keys", "-t", "m"] + list(keys), check=True)

    def type(self, text):
        subprocess.run(["tmux", "-L", self.sock, "send-keys", "-t", "m", "-l", text], check=True)

    def wait(self, pred, timeout=10.0):
        end = time.time() + timeout
        while True:
            s = self.screen()
            if pred(s):
                return s
            if time.time() > end:
                return None
            time.sleep(0.05)

    def keys_resize(self, cols, rows):
        subprocess.run(["tmux", "-L", self.sock, "resize-window", "-t", "m", "-x", str(cols),
                        "-y", str(rows)], check=True)
        self.cols, self.rows = cols, rows

    def close(self):
        subprocess.run(["tmux", "-L", self.sock, "kill-server"], capture_output=True)


def run(cols, rows):
    print("== %dx%d" % (cols, rows))
    home = tempfile.mkdtemp(prefix="velmora-tmux-")
    pane = Pane(cols, rows, home)
    third = rows // 3
    sysop_top = frame_top(cols, "Sysop", 3)
    console_top = frame_top(cols - 30, "Console", 2)
    monitor_top = frame_top(cols, "Monitor", 1)
    try:
        s = pane.wait(lambda s: s[third] == sysop_top)
        check(s is not None, "Sysop window frame on row %d" % third, pane.screen())
        s = pane.wait(lambda s: "Velmora Packet-Radio Mailbox" in "".join(s))
        check(s is not None, "About box shows the name", pane.screen())
        # A key ends the About box early; it reaches the desktop, not the Sysop window.
        pane.keys("Escape")
        s = pane.wait(lambda s: "Velmora Packet-Radio Mailbox" not in "".join(s), 8)
        check(s is not None, "About box closes", pane.screen())
        # The console login follows the mailbox start, which may still run when the box closes.
        s = pane.wait(lambda s: "N0BBS login:" in "".join(s[third:]), 8) or pane.screen()
        # The standing windows: Console at the top right (the clock sits left of its number),
        # Monitor below the status line covered by it, Sysop over the lower two thirds.
        top = s[0][30:]
        masked = top[: len(top) - 12] + console_top[len(top) - 12: len(top) - 9] + top[len(top) - 9:]
        check(masked[:len(top) - 12] == console_top[:len(top) - 12] and top[-3:] == console_top[-3:],
              "Console frame on row 0:\n%s\n%s" % (top, console_top))
        check(s[1][:30] == monitor_top[:30], "Monitor frame visible left of the Console", s)
        # The figure of the status line says what it is.
        check(re.search(r" mem \d+ kB$", s[0][:30]) is not None, "labelled free memory on row 0",
              s)
        check(s[third] == sysop_top, "Sysop frame", s)
        check(s[rows - 1] == BL + H * (cols - 2) + BR, "Sysop bottom edge", s)
        check(all(s[y][0] == V and s[y][cols - 1] == V for y in range(third + 1, rows - 1)),
              "Sysop side edges", s)
        check("Start: V1.06b53" in "".join(l[30:] for l in s[1:third]), "trace line in Console", s)

        # The console login: "." logs in as the demo station's sysop.
        check("N0BBS login:" in "".join(s[third:]), "login prompt in the Sysop window", s)
        check(any(l.startswith('Log in at the console with your call sign, or "." as the sysop.')
                  for l in sysop_lines(s, rows)), "the greeting offers the console login", s)
        pane.type(".")
        pane.keys("Enter")
        s = pane.wait(lambda s: sysop_text(s, rows).endswith(PROMPT), 8)
        check(s is not None, "'.' logs in as the sysop and the prompt follows", pane.screen())
        if s:
            text = sysop_lines(s, rows)
            check("N0BBS login: ." in text, "typed '.' stays on the login line", s)
            check("Velmora V1.06b53 (DOS)" in text, "greeting after the login", s)
            check("login incorrect" not in "\n".join(text), "no refusal", s)

        # A command and its answer: TIME prints today's date and the time.
        pane.type("time")
        pane.keys("Enter")
        s = pane.wait(lambda s: TIME_RE.search(after_command(s, rows, "time")), 5)
        check(s is not None, "TIME answers with date and time", pane.screen())
        if s:
            m = TIME_RE.search(after_command(s, rows, "time"))
            today = time.strftime("%Y-%b-%d", time.localtime())
            check(m.group(1) == today, "TIME shows today (%s, not %s)" % (today, m.group(1)), s)
        pane.type("version")
        pane.keys("Enter")
        s = pane.wait(lambda s: "Uptime:" in after_command(s, rows, "version"), 5)
        check(s is not None, "VERSION answers with the uptime", pane.screen())

        # F1 brings the Monitor to the front, F2 the Console, F3 the Sysop window again.
        pane.keys("F1")
        s = pane.wait(lambda s: s[1] == monitor_top, 5)
        check(s is not None, "F1 shows the Monitor window whole", pane.screen())
        pane.keys("F2")
        s = pane.wait(lambda s: s[1][30] == V and s[1][:30] == monitor_top[:30], 5)
        check(s is not None, "F2 brings the Console over the Monitor", pane.screen())
        pane.keys("F3")
        s = pane.wait(lambda s: s[third] == sysop_top, 5)
        check(s is not None, "F3 back to the Sysop window", pane.screen())

        # The terminal grows and shrinks: the standing windows follow its size.
        for w, h in ((cols + 20, rows + 6), (cols - 20, rows - 5), (cols, rows)):
            pane.keys_resize(w, h)
            t = h // 3
            top = frame_top(w, "Sysop", 3)
            s = pane.wait(lambda s: len(s[0]) == w and s[t] == top and
                          s[h - 1] == BL + H * (w - 2) + BR, 5)
            check(s is not None, "Sysop window follows the resize to %dx%d" % (w, h),
                  pane.screen())
            if s:
                check(all(s[y][0] == V and s[y][w - 1] == V for y in range(t + 1, h - 1)),
                      "Sysop side edges at %dx%d" % (w, h), s)
                check(s[0][w - 3] == "2" and s[0][w - 1] == TR, "Console at the top right corner"
                      " at %dx%d" % (w, h), s)
                check(sysop_text(s, h).endswith(PROMPT), "prompt kept at %dx%d" % (w, h), s)
        pane.type("time")
        pane.keys("Enter")
        s = pane.wait(lambda s: TIME_RE.search(after_command(s, rows, "time")), 5)
        check(s is not None, "the session goes on after the resizes", pane.screen())

        # Alt-X asks; N keeps the mailbox running.
        question = "Mailbox shutdown?  (Y/N) Y"
        box_w = len("Mailbox shutdown?") + 13
        box_top = frame_top(box_w, "Message", None, box=True)
        box_line = DV + " " + question + " " + DV
        pane.keys("M-x")
        s = pane.wait(lambda s: question in s[12], 5)
        check(s is not None, "Alt-X opens the shutdown box", pane.screen())
        if s:
            check(s[10][20:20 + box_w] == box_top, "box frame:\n%s\n%s" % (s[10], box_top))
            check(s[12][20:20 + box_w] == box_line, "box text:\n%s\n%s" % (s[12], box_line))
            check(s[14][20:20 + box_w] == DBL + DH * (box_w - 2) + DBR, "box bottom", s)
        pane.type("n")
        s = pane.wait(lambda s: question not in "".join(s), 5)
        check(s is not None, "N closes the box", pane.screen())
        if s:
            check(s[third] == sysop_top, "screen under the box is back", s)
        pane.keys("M-x")
        s = pane.wait(lambda s: question in s[12], 5)
        check(s is not None, "Alt-X again", pane.screen())
        pane.keys("Enter")
        s = pane.wait(lambda s: any(l.startswith("EXIT=") for l in s), 10)
        check(s is not None and any(l.startswith("EXIT=0") for l in s), "clean exit with 0",
              pane.screen())
        log = open(os.path.join(home, "trace", "syslog.vel"), errors="replace").read()
        check("stop V1.06b53 DOS (alt-x pressed)" in log, "stop line in the system log")
    finally:
        pane.close()
        shutil.rmtree(home, ignore_errors=True)


def main():
    if not shutil.which("tmux"):
        print("tmux is not installed")
        return 1
    for cols, rows in ((80, 25), (132, 50)):
        run(cols, rows)
    print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
