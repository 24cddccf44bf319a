#!/usr/bin/env python3
"""Plays a whole caller session against a door on a pseudo-terminal: the door's standard
input and output are the slave, DOOR.DEF in the current directory names SIGNIN and STDIO.

    pty_session.py "FIRST LAST" COMMAND [ARG]...

The caller signs in as a new caller named FIRST LAST (a password typed twice), takes the
color offer, answers the questionnaire, saves it and leaves with D. Each reply goes out once its prompt has come. Exit status 0 when every prompt came and the door
ended with status 0; 1 otherwise, with what came after the last prompt on standard error."""
import os
import pty
import select
import subprocess
import sys
import time
import tty

WAIT = 60  # seconds for any prompt (an emulated door is slow to start)

PASSWORD = b"Not 4 anyone else\r"


def script(name):
    first = name.split()[0].capitalize().encode()
    return [
        (b"ENTER YOUR FIRST AND LAST NAME: ", name.encode() + b"\r"),
        (b"NEW PASSWORD: ", PASSWORD),
        (b"PASSWORD AGAIN: ", PASSWORD),
        (b"Use COLOR (Y/N)? ", b"Y\r"),
        (b"PRESS <ENTER> TO CONTINUE", b"\r"),
        (b"Select a Letter:", b"A\r"),
        (b"What is Your Sex (M/F) or (Q)uit:", b"M;2;Y;Y;N;S;Y;N;Y;3;1;2;S;S;N;Y;N\r"),
        (first + b", here's what you entered...", b""),
        (b"PRESS <ENTER> TO CONTINUE", b"\r"),
        (b"Select a Letter:", b"D\r"),
    ]


def main():
    master, slave = pty.openpty()
    tty.setraw(slave)
    door = subprocess.Popen(sys.argv[2:], stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                            start_new_session=True)
    os.close(slave)
    seen = b""
    taken = 0

    def fill(deadline):
        nonlocal seen
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([master], [], [], left)[0]:
            return False
        try:
            data = os.read(master, 65536)
        except OSError:
            return False
        seen += data
        return bool(data)

    for prompt, reply in script(sys.argv[1]):
        deadline = time.monotonic() + WAIT
        while seen.find(prompt, taken) < 0:
            if not fill(deadline):
                sys.stderr.write("never received %r; after the last prompt:\n%r\n" % (prompt, seen[taken:]))
                door.kill()
                return 1
        taken = seen.find(prompt, taken) + len(prompt)
        os.write(master, reply)
    deadline = time.monotonic() + WAIT
    while door.poll() is None and time.monotonic() < deadline:
        fill(min(deadline, time.monotonic() + 0.2))
    if door.poll() is None:
        door.kill()
        sys.stderr.write("the door did not end after D\n")
        return 1
    err = door.stderr.read().decode(errors="replace")
    if door.returncode != 0:
        sys.stderr.write("the door ended with status %d: %s\n" % (door.returncode, err))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
