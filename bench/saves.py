#!/usr/bin/env python3
"""Saves of one caller's profile from many nodes at once, each door on its own pseudo-terminal
as COM1 (standard input and output on /dev/null, so the doors run headless).

  saves.py concurrent DOOR DIR N       N sessions of JOHN SMITH reach the summary's Enter; all
                                       press it at once. Prints the slowest and the median time
                                       from Enter to the menu again, in ms.
  saves.py rate DOOR SAVES NODES DIR [DIR...]
                                       NODES doors in each DIR (one working directory as each
                                       machine sees it) each save SAVES times (sessions of 9
                                       saves at most). Prints the saves per second, counted
                                       in the profile file.

Every wait has a deadline; the doors are killed at the end."""
import os
import select
import signal
import subprocess
import sys
import threading
import time

QUESTIONS = [("What is Your Sex", "F\r"), ("What is Your Age Group", "2\r"),
             ("Are you Dominant", "N\r"), ("Bondage   :", "Y\r"), ("Spanking :", "N\r"),
             ("Whipping  :", "Y\r"), ("Tattoo's :", "Y\r"), ("Maid Service :", "Y\r"),
             ("answer your mail", "Y\r"), ("Select a Number :", "2\r"),
             ("Bi-Sexual     Q)uit", "1\r"), ("Select a Number :", "2\r"),
             ("CrossDress:", "Y\r"), ("Leather  :", "Y\r"), ("Latex    :", "Y\r"),
             ("Piercing :", "Y\r"), ("Boots    :", "Y\r")]
MENU = b"Select a Letter:"
ENTER = b"PRESS <ENTER> TO CONTINUE"


def session_files(d, first="JOHN"):
    with open(os.path.join(d, "DOOR.DEF"), "wb") as f:
        f.write(b"Jane\r\nSysop\r\nDORINFO1.DEF\r\nCOM1\r\nBoard\r\n0\r\n0\r\n")
    with open(os.path.join(d, "DORINFO1.DEF"), "wb") as f:
        f.write(("Board\r\nJANE\r\nSYSOP\r\nCOM1\r\n2400 BAUD,N,8,1\r\n0\r\n%s\r\nSMITH\r\n"
                 "Somewhere\r\n0\r\n30\r\n60\r\n" % first).encode())


class Door:
    def __init__(self, door, d, node):
        self.master, slave = os.openpty()
        env = dict(os.environ, VORMICA_COM1=os.ttyname(slave))
        null = open(os.devnull, "r+b")
        self.proc = subprocess.Popen([door, str(node)], cwd=d, env=env, stdin=null, stdout=null,
                                     stderr=null, start_new_session=True)
        self.slave = slave  # held, so the line never reads as hung up before the door opens it
        self.out = b""

    def expect(self, text, start, timeout=30.0):
        text = text.encode() if isinstance(text, str) else text
        end = time.monotonic() + timeout
        while self.out.find(text, start) < 0:
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError("no %r; last: %r" % (text, self.out[-200:]))
            r, _, _ = select.select([self.master], [], [], left)
            if r:
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise EOFError("the door ended; last: %r" % self.out[-200:])
                self.out += chunk
        return self.out.find(text, start) + len(text)

    def send(self, s):
        os.write(self.master, s.encode())

    def to_summary(self):
        """From the menu to the summary's Enter."""
        at = len(self.out)
        self.send("A\r")
        for prompt, reply in QUESTIONS:
            at = self.expect(prompt, at)
            self.send(reply)
        self.expect(ENTER, self.out.rfind(b"Boots"))

    def start(self):
        at = self.expect("Use COLOR (Y/N)?", 0)
        self.send("N\r")
        at = self.expect(ENTER, at)
        self.send("\r")
        self.expect(MENU, at)

    def end(self):
        try:
            self.send("D\r")
            self.proc.wait(timeout=5)
        except Exception:
            pass
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)
        os.close(self.slave)


def concurrent(door, d, n):
    session_files(d)
    doors = []
    try:
        for i in range(n):
            doors.append(Door(door, d, i + 1))
            doors[-1].start()
        for x in doors:
            x.to_summary()
        marks = [len(x.out) for x in doors]
        starts = []
        for x in doors:
            starts.append(time.monotonic())
            x.send("\r")
        took = []
        for x, m, s in zip(doors, marks, starts):
            x.expect(MENU, m)
            took.append((time.monotonic() - s) * 1000)
        took.sort()
        print("sessions=%d slowest_ms=%.1f median_ms=%.1f" % (n, took[-1], took[len(took) // 2]))
    finally:
        for x in doors:
            x.end()


def count_blocks(path):
    try:
        with open(path, "rb") as f:
            return f.read().count(b"Data Profile for ")
    except FileNotFoundError:
        return 0


def rate(door, saves_each, nodes, dirs):
    session_files(dirs[0])
    errors = []

    def node(d, number):
        left = saves_each
        try:
            while left > 0:
                x = Door(door, d, number)
                try:
                    x.start()
                    for _ in range(min(9, left)):  # a session saves at most ten
                        x.to_summary()
                        m = len(x.out)
                        x.send("\r")
                        x.expect(MENU, m)
                        left -= 1
                finally:
                    x.end()
        except Exception as e:  # a failure is reported, not hidden
            errors.append(repr(e))

    before = count_blocks(os.path.join(dirs[0], "SMITH.DAT"))
    started = time.monotonic()
    threads = [threading.Thread(target=node, args=(d, 1 + i * nodes + k))
               for i, d in enumerate(dirs) for k in range(nodes)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - started
    saves = count_blocks(os.path.join(dirs[0], "SMITH.DAT")) - before
    print("machines=%d nodes=%d saves=%d seconds=%.1f saves_per_second=%.1f errors=%d" %
          (len(dirs), nodes * len(dirs), saves, elapsed, saves / elapsed, len(errors)))
    for e in errors[:3]:
        print("  " + e)


def main():
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    a = sys.argv[1:]
    if len(a) == 4 and a[0] == "concurrent":
        concurrent(a[1], a[2], int(a[3]))
    elif len(a) >= 5 and a[0] == "rate":
        rate(a[1], int(a[2]), int(a[3]), a[4:])
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main()
