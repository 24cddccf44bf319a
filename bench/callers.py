#!/usr/bin/env python3
"""The sign-in's cost against the number of callers, two doors side by side and the floor.

    bench/callers.py OLD_DOOR NEW_DOOR FLOOR_SIGNIN

OLD_DOOR keeps the callers in one file (the first format), NEW_DOOR in the store; both are
given the same callers (the new one takes the file over before it is measured). FLOOR_SIGNIN
is bench/floor_signin.c built: the same prompts with one hash and no file work. Every run
plays the caller over a fresh pseudo-terminal as COM1 and ends by itself; a run that stalls
is killed. Prints a Markdown table of medians. Knobs: RUNS (5), AT_ONCE_SECONDS (5),
SIZES ("1 1000 10000 100000"), SERIES (registrations one after another, 50)."""

import hashlib
import os
import pty
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ASK_NAME = b"ENTER YOUR FIRST AND LAST NAME: "
DOOR_DEF = "Jane\r\nSysop\r\nSIGNIN\r\nCOM1\r\nBench Board\r\n5\r\n60\r\n"
RUNS = int(os.environ.get("RUNS", "5"))
AT_ONCE_SECONDS = float(os.environ.get("AT_ONCE_SECONDS", "5"))
SIZES = [int(n) for n in os.environ.get("SIZES", "1 1000 10000 100000").split()]
SERIES = int(os.environ.get("SERIES", "50"))
KNOWN = 30  # callers with the real password, for the runs at once


class Stalled(Exception):
    pass


class Call:
    """One program run with a pseudo-terminal as its COM1, the caller's side in hand."""

    def __init__(self, argv, cwd):
        self.master, slave = pty.openpty()
        env = dict(os.environ, VORMICA_COM1=os.ttyname(slave))
        env.pop("VORMICA_TELNET", None)
        self.proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.slave = slave  # held so the line is not hung up before the program opens it
        self.got = b""

    def until(self, marker, seconds=20):
        end = time.monotonic() + seconds
        while marker not in self.got:
            left = end - time.monotonic()
            if left <= 0:
                raise Stalled(marker)
            r, _, _ = select.select([self.master], [], [], left)
            if r:
                try:
                    data = os.read(self.master, 65536)
                except OSError:
                    raise Stalled(marker)
                if not data:
                    raise Stalled(marker)
                self.got += data
        at = self.got.index(marker) + len(marker)
        self.got = self.got[at:]

    def send(self, text):
        os.write(self.master, text)

    def peak_kib(self):
        try:
            with open(f"/proc/{self.proc.pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return 0

    def end(self):
        os.close(self.master)
        os.close(self.slave)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def sign_in(argv, cwd, name, password=b"pw"):
    """Seconds of a known caller's sign-in: the name's CR to the password's question, and the
    password's CR to the color offer. Also the program's peak memory."""
    c = Call(argv, cwd)
    try:
        c.until(ASK_NAME)
        t0 = time.monotonic()
        c.send(name + b"\r")
        c.until(b"PASSWORD: ")
        t1 = time.monotonic()
        c.send(password + b"\r")
        c.until(b"(Y/N)? ")
        t2 = time.monotonic()
        return (t1 - t0) + (t2 - t1), c.peak_kib()
    finally:
        c.end()


def register(argv, cwd, name):
    """Seconds of a registration: the name's CR to the first new password's question, and the
    second password's CR to the color offer."""
    c = Call(argv, cwd)
    try:
        c.until(ASK_NAME)
        t0 = time.monotonic()
        c.send(name + b"\r")
        c.until(b"NEW PASSWORD: ")
        t1 = time.monotonic()
        c.send(b"pw\r")
        c.until(b"PASSWORD AGAIN: ")
        c.send(b"pw")
        time.sleep(0.001)
        t2 = time.monotonic()
        c.send(b"\r")
        c.until(b"(Y/N)? ")
        t3 = time.monotonic()
        return (t1 - t0) + (t3 - t2)
    finally:
        c.end()


def known_name(i):
    return f"Bench Caller{i}"


def first_format(path, n, hash_):
    """n callers: the first KNOWN (or n) with the real hash, the rest fillers."""
    with open(path, "w") as f:
        for i in range(n):
            name = known_name(i) if i < KNOWN else f"Filler Number{i}"
            f.write(f"{name}\t{hash_ if i < KNOWN else '$y$j9T$filler$x'}\t2000-01-01\n")
    os.chmod(path, 0o600)


def record_text(name, hash_, date):
    body = (f"vormica caller 1\nname={name}\nhash={hash_}\nlast_call={date}\n"
            "failures=0\nlast_failure=0\nlocked_until=0\n")
    return body + "check=" + hashlib.sha256(body.encode()).hexdigest() + "\n"


def set_old_date(d, kind, hash_):
    """Caller 0's date of last call set back, so the sign-in writes it."""
    if kind == "old":
        path = os.path.join(d, "vormica.callers")
        with open(path) as f:
            lines = f.readlines()
        lines[0] = f"{known_name(0)}\t{hash_}\t2000-01-01\n"
        with open(path + ".bench", "w") as f:
            f.writelines(lines)
        os.chmod(path + ".bench", 0o600)
        os.rename(path + ".bench", path)
    elif kind == "new":
        path = os.path.join(d, "vormica.callers.d", "names", known_name(0).upper())
        with open(path + ".bench", "w") as f:
            f.write(record_text(known_name(0), hash_, "2000-01-01"))
        os.chmod(path + ".bench", 0o600)
        os.rename(path + ".bench", path)


def unregister(d, kind, name):
    if kind == "old":
        path = os.path.join(d, "vormica.callers")
        with open(path) as f:
            lines = [l for l in f if not l.upper().startswith(name.upper() + "\t")]
        with open(path + ".bench", "w") as f:
            f.writelines(lines)
        os.chmod(path + ".bench", 0o600)
        os.rename(path + ".bench", path)
    elif kind == "new":
        try:
            os.unlink(os.path.join(d, "vormica.callers.d", "names", name.upper()))
        except FileNotFoundError:
            pass


def at_once(argv_for, d, callers, seconds):
    """Sign-ins a second with `callers` callers signing in again and again at once."""
    done = [0] * callers
    stop = time.monotonic() + seconds
    failed = []

    def worker(k):
        try:
            while time.monotonic() < stop:
                sign_in(argv_for(k), d, known_name(k).encode())
                done[k] += 1
        except Exception as e:  # noqa: BLE001 - reported below
            failed.append(repr(e))

    start = time.monotonic()
    threads = [threading.Thread(target=worker, args=(k,)) for k in range(callers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failed:
        print(f"warning: {len(failed)} callers stalled: {failed[0]}", file=sys.stderr)
    return sum(done) / (time.monotonic() - start)


def med(xs):
    return statistics.median(xs) if xs else float("nan")


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    old, new, floor = (os.path.realpath(a) for a in sys.argv[1:])
    hash_ = subprocess.check_output([floor, "hash", "pw"], text=True).strip()
    work = tempfile.mkdtemp(prefix="vormica-callers-bench.")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    rows = []
    try:
        dirs = {}
        takeover = {}
        # The runs at once sign in KNOWN callers: their smallest board has just those.
        for n in sorted(set(SIZES) | {KNOWN}):
            for kind in ("old", "new"):
                d = os.path.join(work, f"{kind}-{n}")
                os.makedirs(d)
                with open(os.path.join(d, "DOOR.DEF"), "w") as f:
                    f.write(DOOR_DEF)
                first_format(os.path.join(d, "vormica.callers"), max(n, 1), hash_)
                if kind == "new":
                    t = time.monotonic()
                    subprocess.run([new, "callers", "-C", d], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, check=True)
                    takeover[n] = time.monotonic() - t
                dirs[kind, n] = d
        floor_dir = os.path.join(work, "floor")
        os.makedirs(floor_dir)
        progs = {"old": [old, "1"], "new": [new, "1"]}
        floor_known = [floor, "known", hash_]
        floor_new = [floor, "new"]

        # One caller at a time: alternating old, new and the floor.
        t = {}
        peak = {}
        for n in SIZES:
            for _ in range(RUNS):
                for kind in ("old", "new", "floor"):
                    d = dirs.get((kind, n), floor_dir)
                    argv = progs.get(kind, floor_known)
                    set_old_date(d, kind, hash_)
                    s, kib = sign_in(argv, d, known_name(0).encode())
                    t.setdefault(("signin", kind, n), []).append(s)
                    peak.setdefault((kind, n), []).append(kib)
                    s, _ = sign_in(argv, d, known_name(0).encode())
                    t.setdefault(("sameday", kind, n), []).append(s)
                    r = register(progs.get(kind, floor_new), d, b"bench newcomer")
                    t.setdefault(("register", kind, n), []).append(r)
                    unregister(d, kind, "Bench Newcomer")

        def ms(x):
            return f"{x * 1000:.1f} ms"

        def ratio(a, b):
            return f"{a / b:.2f}"

        for what, key in (("a known caller's sign-in, date written", "signin"),
                          ("a known caller's sign-in, same day", "sameday"),
                          ("a registration", "register")):
            fl = med(sum((t[key, "floor", n] for n in SIZES), []))
            for n in SIZES:
                o, w = med(t[key, "old", n]), med(t[key, "new", n])
                rows.append(f"| {what} | {n} | {ms(o)} | {ms(w)} | {ms(fl)} | {ratio(o, fl)} / {ratio(w, fl)} |")
        base_n = SIZES[0]
        for key in ("signin", "register"):
            o1, w1 = med(t[key, "old", base_n]), med(t[key, "new", base_n])
            on, wn = med(t[key, "old", SIZES[-1]]), med(t[key, "new", SIZES[-1]])
            what = "a known caller's sign-in" if key == "signin" else "a registration"
            rows.append(f"| {what} at {SIZES[-1]} callers over at {base_n} | | {ratio(on, o1)} | {ratio(wn, w1)} | | |")

        # Registrations one after another at the largest size.
        n = SIZES[-1]
        series = {}
        for kind in ("old", "new"):
            for i in range(SERIES):
                name = f"Series Caller{i}".encode()
                series.setdefault(kind, []).append(register(progs[kind], dirs[kind, n], name))
        for kind in ("old", "new"):
            xs = series[kind]
            k = max(1, SERIES // 5)
            rows.append(f"| {SERIES} registrations one after another, {kind} door: the first {k}, the last {k} "
                        f"| {n} | {ms(med(xs[:k]))} | {ms(med(xs[-k:]))} | | last / first {ratio(med(xs[-k:]), med(xs[:k]))} |")

        # Callers at once: sign-ins a second.
        for callers in (15, 30):
            fl = at_once(lambda k: floor_known, floor_dir, callers, AT_ONCE_SECONDS)
            rate = {}
            for n in (KNOWN, SIZES[-1]):
                o = at_once(lambda k: progs["old"], dirs["old", n], callers, AT_ONCE_SECONDS)
                w = at_once(lambda k: progs["new"], dirs["new", n], callers, AT_ONCE_SECONDS)
                rate["old", n], rate["new", n] = o, w
                rows.append(f"| {callers} callers signing in at once, sign-ins a second | {n} | {o:.0f} | {w:.0f} "
                            f"| {fl:.0f} | {ratio(o, fl)} / {ratio(w, fl)} |")
            rows.append(f"| {callers} at once: the rate at {SIZES[-1]} callers over at {KNOWN} | | "
                        f"{ratio(rate['old', SIZES[-1]], rate['old', KNOWN])} | "
                        f"{ratio(rate['new', SIZES[-1]], rate['new', KNOWN])} | | |")

        # The sysop's list at the largest size.
        lt = {}
        for _ in range(RUNS):
            for kind in ("old", "new"):
                s = time.monotonic()
                subprocess.run([progs[kind][0], "callers", "-C", dirs[kind, n]], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, check=True)
                lt.setdefault(kind, []).append(time.monotonic() - s)
        rows.append(f"| `vormica callers` (the list) | {n} | {ms(med(lt['old']))} | {ms(med(lt['new']))} | | |")
        rows.append(f"| the door's peak memory during a sign-in | {n} | {med(peak['old', n]) / 1024:.1f} MiB "
                    f"| {med(peak['new', n]) / 1024:.1f} MiB | {med(peak['floor', n]) / 1024:.1f} MiB | |")
        rows.append(f"| the take-over of the first format (once) | {n} | | {takeover[n]:.2f} s | | |")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"medians of {RUNS} runs, old, new and the floor alternating\n")
    print("| what | callers | old | new | floor | ratio to the floor (old / new) |")
    print("|---|---|---|---|---|---|")
    for r in rows:
        print(r)
    return 0


if __name__ == "__main__":
    sys.exit(main())
