#!/usr/bin/env python3
"""Plays a fixed set of caller sessions against a build of the door and records each one.

    scripts/record_sessions.py DOOR_BINARY OUTDIR

Each session runs in a fresh working directory, its line a pseudo-terminal pair: either COM1
(the slave named by VORMICA_COM1, standard I/O on /dev/null, so the door is headless) or
STDIO (the slave is the door's standard input and output). The caller's keys go out one reply
at a time, each only once the prompt before it has come, so the output does not depend on
timing. OUTDIR/NAME/ then holds, per session:
    line.bin    the exact bytes the caller received      line.txt   the same, made readable
    status.txt  the exit status                           stderr.txt the door's standard error
    files.txt   every file left in the working directory, sorted by name, with its contents
Date and time in ERRORS.DOR lines (and in the same error line on the caller's line and on
standard error) are masked.
A session that hangs up keeps the caller's bytes up to its last prompt (what comes after it
depends on the moment). OUTDIR/sessions.txt lists the sessions in order. scripts/compare_sessions.sh records two
builds and compares them.
"""
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import stat
import struct
import sys
import tempfile
import termios
import time
import tty

WAIT_SECONDS = 10  # the longest wait for any prompt or for the door to end

DATE_TIME = re.compile(rb"\d\d-\d\d-\d{4} \d\d:\d\d:\d\d")
# The call log's start time and minutes in the door differ from run to run.
CALL_LOG_TIME = re.compile(rb"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d (node=.*?) minutes=[0-9.]+ ", re.M)


def mask_call_log(data):
    return CALL_LOG_TIME.sub(rb"YYYY-MM-DDTHH:MM:SS+ZZ:ZZ \1 minutes=M ", data)

DOOR_DEF_COM1 = b"Jim\r\nSysop\r\nDORINFO1.DEF\r\nCOM1\r\nThe Board\r\n0\r\n0\r\n"


def door_def(drop, port):
    return b"Jim\r\nSysop\r\n" + drop + b"\r\n" + port + b"\r\nThe Board\r\n0\r\n0\r\n"


def dorinfo(graphics=b"2", speed=b"2400 BAUD,N,8,1"):
    return (b"THE BOARD\r\nJIM\r\nSYSOP\r\nCOM1\r\n" + speed + b"\r\n0\r\nJOHN\r\nSMITH\r\nSOMEWHERE\r\n"
            + graphics + b"\r\n1\r\n60\r\n")


def drop(count, given):
    return b"".join(given.get(n, b"x") + b"\r\n" for n in range(1, count + 1))


DOOR_SYS = drop(52, {1: b"COM1:", 2: b"38400", 3: b"8", 6: b"Y", 10: b"JOHN SMITH", 19: b"45", 20: b"GR"})
DOOR32_SYS = drop(11, {1: b"2", 2: b"-1", 3: b"38400", 6: b"JOHN SMITH", 9: b"30", 10: b"1", 11: b"1"})


def block(first, last, sex=b"Female"):
    lines = [b"Data Profile for " + first + b" " + last, b"\r",
             b"Sex = " + sex + b" with an Age group of 25 to 34 years",
             b"I am Not Dominant and these are my interests ...", b"\r",
             b"Bondage        : I enjoy it          Spanking       : I don't enjoy it",
             b"Whipping       : I enjoy it          Tattoo's       : I enjoy it",
             b"Cross Dressing : I enjoy it          Leather        : I enjoy it",
             b"Latex          : I enjoy it          Piercing       : I enjoy it",
             b"Maid Service   : I enjoy it          Boots          : I enjoy it", b"\r",
             b"I will answer mail.", b"I'm interested in people with Any kind of interests.",
             b"I'm Single", b"Sexual Preference : Heterosexual", b" "]
    return b"".join(l + b"\r\n" for l in lines)


# Two blocks: more lines than a screen holds, so the listing stops at the more-prompt.
JONES = block(b"Mary", b"Jones") + block(b"Bob", b"Jones", b"Male")

SPLASH = b"PRESS <ENTER> TO CONTINUE"
MENU = b"Select a Letter:"
NAME = b"Enter the Last Name of a Caller"
MORE = b"[ENTER] to continue, [E] to end"
OFFER = b"Use COLOR (Y/N)?"

# The seventeen questions, each with the prompt it waits for; some first get a refused answer
# (a retry line, then the question again).
QUESTIONS = [
    (b"What is Your Sex", [b"X\r", b"F\r"]),
    (b"What is Your Age Group", [b"7\r", b"2\r"]),
    (b"Are you Dominant", [b"YN\r", b"N\r"]),
    (b"Bondage   :", [b"Z\r", b"Y\r"]),
    (b"Spanking :", [b"n\r"]),
    (b"Whipping  :", [b"S\r"]),
    (b"Tattoo's :", [b"Y\r"]),
    (b"Maid Service :", [b"s\r"]),
    (b"answer your mail", [b"Y\r"]),
    (b"Select a Number :", [b"9\r", b"2\r"]),
    (b"Bi-Sexual     Q)uit", [b"\r", b"1\r"]),
    (b"Select a Number :", [b"0\r", b"5\r"]),
    (b"CrossDress:", [b"Y\r"]),
    (b"Leather  :", [b"N\r"]),
    (b"Latex    :", [b"S\r"]),
    (b"Piercing :", [b"Y\r"]),
    (b"Boots    :", [b"y\r"]),
]


def questionnaire():
    steps = []
    for prompt, replies in QUESTIONS:
        for r in replies:
            steps.append((prompt, r))
    steps.append((SPLASH, b"\r"))  # the summary, then the save
    return steps


# All seventeen answers typed ahead in one line.
TYPE_AHEAD = b"M;2;Y;Y;N;S;Y;N;Y;3;1;2;S;S;N;Y;N\r"


class Session:
    def __init__(self, name, files, steps, stdio=False, env=None, args=(), hang_up=False):
        self.name = name
        self.files = files      # name: bytes, or None for a directory
        self.steps = steps      # (prompt, reply): wait for the prompt, then type the reply
        self.stdio = stdio      # the line is the door's standard I/O (else COM1)
        self.env = env or {}
        self.args = list(args)
        self.hang_up = hang_up  # after the last prompt the caller hangs up instead


def sessions():
    com1 = {"DOOR.DEF": DOOR_DEF_COM1}
    return [
        Session("color_full", dict(com1, **{"DORINFO1.DEF": dorinfo(), "JONES.DAT": JONES}),
                [(SPLASH, b"\r"), (MENU, b"A\r")] + questionnaire() + [
                    (MENU, b"X\r"),  # not a choice: the retry line, the menu again
                    (MENU, b"B\r"), (NAME, b"JONES\r"), (MORE, b"\r"), (SPLASH, b"\r"),
                    (MENU, b"b\r"), (NAME, b"jones\r"), (MORE, b"E\r"), (SPLASH, b"\r"),
                    (MENU, b"B\r"), (NAME, b"NOBODY\r"), (SPLASH, b"\r"), (NAME, b"\r"),
                    (MENU, b"B\r"), (NAME, b"../JONES\r"), (SPLASH, b"\r"), (NAME, b"\r"),
                    (MENU, b"B\r"), (NAME, b"SMITH\r"), (SPLASH, b"\r"),
                    (MENU, b"C\r"), (b"Delete your profile? (Y/N)", b"Y\r"), (b"Your Data has been Deleted", b""), (MENU, b"D\r")]),
        Session("plain_offer_no", dict(com1, **{"DORINFO1.DEF": dorinfo(b"0")}),
                [(OFFER, b"N\r"), (SPLASH, b"\r"), (MENU, b"A\r"), (b"What is Your Sex", TYPE_AHEAD),
                 (b"Sexual Preference :", b""), (SPLASH, b"\r"), (MENU, b"D\r")]),
        Session("plain_offer_yes", dict(com1, **{"DORINFO1.DEF": dorinfo(b"0"), "JONES.DAT": JONES}),
                [(OFFER, b"y\r"), (SPLASH, b"\r"), (MENU, b"A\r"),
                 # backspaces: one erases a wrong key, one more than there are keys
                 (b"What is Your Sex", b"X\bM\r"), (b"What is Your Age Group", b"\b\b3\r"),
                 (b"Are you Dominant", b"Q\r"),  # Q quits: nothing saved
                 (MENU, b"B\r"), (NAME, b"JOX\x07NES\r"), (MORE, b"\r"), (SPLASH, b"\r"),
                 (MENU, b"D\r")]),
        Session("seven_bit", dict(com1, **{"DORINFO1.DEF": dorinfo(b"0", b"2400 BAUD,E,7,1")}),
                [(SPLASH, b"\r"), (MENU, b"A\r"), (b"What is Your Sex", b"F;1;N;Y;N;S;Y;N;Y;1;3;1;N;N;N;N;S\r"),
                 (b"Sexual Preference :", b""), (SPLASH, b"\r"), (MENU, b"d\r")]),
        Session("node_three", dict(com1, **{"DORINFO1.DEF": dorinfo(b"1")}),
                [(OFFER, b"Y \r"), (SPLASH, b"\r"), (MENU, b"D\r")], args=["3", "/C=9600"]),
        Session("stdio_door_sys", {"DOOR.DEF": door_def(b"door.sys", b"STDIO"), "DOOR.SYS": DOOR_SYS,
                                   "JONES.DAT": JONES},
                [(SPLASH, b"\r"), (MENU, b"B\r"), (NAME, b"Jones\r"), (MORE, b"E\r"), (SPLASH, b"\r"),
                 (MENU, b"A\r"), (b"What is Your Sex", TYPE_AHEAD), (b"Sexual Preference :", b""),
                 (SPLASH, b"\r"), (MENU, b"D\r")], stdio=True),
        Session("stdio_door32_sys", {"DOOR.DEF": door_def(b"DOOR32.SYS", b"STDIO"), "DOOR32.SYS": DOOR32_SYS},
                [(SPLASH, b"\r"), (MENU, b"C\r"), (b"Delete your profile? (Y/N)", b"Y\r"),
                 (b"You have no profile to delete.", b""), (MENU, b"D\r")],
                stdio=True),
        Session("stdio_telnet", {"DOOR.DEF": door_def(b"DOOR.SYS", b"STDIO"), "DOOR.SYS": DOOR_SYS},
                [(SPLASH, b"\xff\xfd\x01\xff\xfd\x03\xff\xfb\x18\r\x00"), (MENU, b"A\xff\xf1\r\n"),
                 (b"What is Your Sex", b"Q\r\n"), (MENU, b"D\r\n")],
                stdio=True, env={"VORMICA_TELNET": "1"}),
        Session("hang_up_in_questionnaire", dict(com1, **{"DORINFO1.DEF": dorinfo()}),
                [(SPLASH, b"\r"), (MENU, b"A\r"), (b"What is Your Sex", b"M;2;Y;Y;N\r"), (b"Whipping  :", None)],
                hang_up=True),
        Session("profile_file_is_a_directory",
                dict(com1, **{"DORINFO1.DEF": dorinfo(), "SMITH.DAT": None, "SMITH.DAT/inside": b"kept"}),
                [(SPLASH, b"\r")]),
        Session("start_no_door_def", {"DORINFO1.DEF": dorinfo()}, []),
        Session("start_no_drop_file", dict(com1), []),
        Session("start_drop_file_cut_short", dict(com1, **{"DORINFO1.DEF": dorinfo()[:60]}), []),
    ]


def visible(data):
    out = []
    for c in data:
        if c == 27:
            out.append("<ESC>")
        elif c == 13:
            out.append("<CR>")
        elif c == 10:
            out.append("<LF>\n")
        elif c < 32 or c > 126:
            out.append("<%d>" % c)
        else:
            out.append(chr(c))
    return "".join(out)


class Line:
    """The master side of the caller's pseudo-terminal: all it received, read as it comes."""

    def __init__(self, fd):
        self.fd = fd
        self.got = b""

    def read_some(self, seconds):
        """True when bytes came; False on timeout; None once the line is gone."""
        if self.fd < 0:
            return None
        ready, _, _ = select.select([self.fd], [], [], max(seconds, 0))
        if not ready:
            return False
        try:
            data = os.read(self.fd, 65536)
        except BlockingIOError:
            return False
        except OSError:  # EIO: no slave is open any more
            return None
        if not data:
            return None
        self.got += data
        return True

    def expect(self, text, start):
        """The end of `text` in what came after `start`; None when it did not come in time."""
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            at = self.got.find(text, start)
            if at >= 0:
                return at + len(text)
            if self.read_some(deadline - time.monotonic()) is None or time.monotonic() > deadline:
                at = self.got.find(text, start)
                return at + len(text) if at >= 0 else None

    def send(self, data):
        deadline = time.monotonic() + WAIT_SECONDS
        while data:
            if time.monotonic() > deadline:
                raise OSError("the caller's bytes did not go out")
            try:
                n = os.write(self.fd, data)
                data = data[n:]
            except BlockingIOError:
                select.select([], [self.fd], [], 0.05)

    def drain(self):
        """Everything up to the line's end (the door's side closed), within the wait."""
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline and self.read_some(deadline - time.monotonic()) is not None:
            pass

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
        self.fd = -1


def wait_exit(pid, line):
    """The exit status text; the door is killed when it does not end within the wait."""
    deadline = time.monotonic() + WAIT_SECONDS
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            break
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            return "timeout: killed"
        if line.fd >= 0:
            line.read_some(0.005)  # keeps the line drained so the door never blocks writing
        else:
            time.sleep(0.005)
    if os.WIFEXITED(status):
        return "exit %d" % os.WEXITSTATUS(status)
    return "signal %d" % os.WTERMSIG(status)


def start_door(binary, s, work, err_path, slave, slave_path):
    env = {"PATH": "/usr/bin:/bin", "TERM": "xterm", "LANG": "C", "VORMICA_COM1": slave_path,
           "VORMICA_COM2": "/dev/null"}
    env.update(s.env)
    pid = os.fork()
    if pid == 0:
        try:
            os.setsid()
            if s.stdio:  # as a board's telnet bridge starts it: the line is its terminal
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                os.dup2(slave, 0)
                os.dup2(slave, 1)
            else:
                null = os.open("/dev/null", os.O_RDWR)
                os.dup2(null, 0)
                os.dup2(null, 1)
            err = os.open(err_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            os.dup2(err, 2)
            os.closerange(3, 4096)
            os.chdir(work)
            os.execve(binary, [binary] + s.args, env)
        finally:
            os._exit(127)
    return pid


def play(binary, s, scratch):
    """Runs one session; (caller bytes, status, stderr)."""
    work = os.path.join(scratch, "work")
    os.mkdir(work)
    for name in sorted(s.files):
        path = os.path.join(work, name)
        if s.files[name] is None:
            os.mkdir(path)
        else:
            with open(path, "wb") as f:
                f.write(s.files[name])
    master, slave = pty.openpty()
    tty.setraw(slave)  # raw from the start: no line discipline edits the bytes either way
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    os.set_blocking(master, False)
    err_path = os.path.join(scratch, "stderr")
    pid = start_door(binary, s, work, err_path, slave, os.ttyname(slave))
    if s.stdio:
        os.close(slave)  # the door's standard I/O holds the only slave: its end is the line's
        slave = -1
    line = Line(master)
    at = 0
    status = None
    try:
        for prompt, reply in s.steps:
            end = line.expect(prompt, at)
            if end is None:
                status = "timeout waiting for %r" % prompt
                break
            at = end
            if reply is not None:
                line.send(reply)
    except OSError as e:
        status = "line failed: %s" % e
    caller = None
    if status is None and s.hang_up:
        caller = line.got[:at]  # what came after the last prompt depends on the moment
        line.close()
    if status is not None:
        os.kill(pid, signal.SIGKILL)
    result = wait_exit(pid, line)
    status = status or result
    if slave >= 0:
        os.close(slave)
    if caller is None:
        line.drain()
        caller = line.got
    line.close()
    with open(err_path, "rb") as f:
        err = f.read()
    return caller, status, err


def files_text(work):
    out = []
    for top, dirs, names in os.walk(work):
        dirs.sort()
        for name in sorted(dirs + names):
            path = os.path.join(top, name)
            rel = os.path.relpath(path, work).encode()
            if os.path.isdir(path) and not os.path.islink(path):
                out.append(b"== " + rel + b"/ (directory)\n")
                continue
            if stat.S_ISSOCK(os.lstat(path).st_mode):  # a monitor socket left behind
                out.append(b"== " + rel + b" (socket)\n")
                continue
            with open(path, "rb") as f:
                data = f.read()
            if name.upper() == "ERRORS.DOR":
                data = DATE_TIME.sub(b"MM-DD-YYYY HH:MM:SS", data)
            if name.startswith("vormica.log") or name.startswith("vormica.refused.log"):
                data = mask_call_log(data)
            out.append(b"== " + rel + b" (%d bytes)\n" % len(data) + data + b"\n")
    return b"".join(sorted(out, key=lambda e: e.split(b" (", 1)[0]))


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: record_sessions.py DOOR_BINARY OUTDIR\n")
        return 2
    binary, outdir = os.path.abspath(sys.argv[1]), sys.argv[2]
    if not os.access(binary, os.X_OK):
        sys.stderr.write("record_sessions: not a program: %s\n" % binary)
        return 2
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)
    os.makedirs(outdir, exist_ok=True)
    names = []
    troubles = 0
    for s in sessions():
        scratch = tempfile.mkdtemp(prefix="vormica-rec-")
        try:
            caller, status, err = play(binary, s, scratch)
            caller = DATE_TIME.sub(b"MM-DD-YYYY HH:MM:SS", caller)
            err = mask_call_log(DATE_TIME.sub(b"MM-DD-YYYY HH:MM:SS", err))
            files = files_text(os.path.join(scratch, "work"))
        finally:
            for top, dirs, _ in os.walk(scratch):
                for d in dirs:
                    os.chmod(os.path.join(top, d), 0o700)
            shutil.rmtree(scratch, ignore_errors=True)
        if status.startswith(("timeout", "line failed")):
            troubles += 1
            sys.stderr.write("record_sessions: %s: %s\n" % (s.name, status))
        d = os.path.join(outdir, s.name)
        os.makedirs(d, exist_ok=True)
        for name, data in (("line.bin", caller), ("line.txt", visible(caller).encode()),
                           ("status.txt", status.encode() + b"\n"), ("stderr.txt", err),
                           ("files.txt", files)):
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
        names.append(s.name)
    with open(os.path.join(outdir, "sessions.txt"), "w") as f:
        f.write("\n".join(names) + "\n")
    print("recorded %d sessions in %s%s" % (len(names), outdir,
                                            ", %d with trouble" % troubles if troubles else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
