#!/usr/bin/env python3
"""Writes the seed corpus under fuzz/corpus/<target>/: real-looking DOOR.DEFs, drop files,
caller sessions and profile files."""
import os

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def put(target, name, data):
    d = os.path.join(root, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("latin-1"))


def record(fields, fill=b" "):
    r = bytearray(fill * 128)
    for pos, text in fields:
        r[pos - 1:pos - 1 + len(text)] = text.encode("latin-1")
    return bytes(r)


def lines(ls, eol="\r\n"):
    return "".join(l + eol for l in ls)


# DOOR.DEF: command line, NUL, DOOR.DEF.
door_defs = {
    "dorinfo": ("3 /C=19200", lines(["Jane", "Sysop", "DORINFO1.DEF", "COM1", "Test Board", "5", "60"])),
    "quoted": ("", lines(['"Jane, Q."', "Sysop", "c:\\bbs\\DORINFO1.DEF", "COM2", '"Board, The"', "0", "0"])),
    "commas": ("/p=14", "Jane,Sysop,DORINFO1.DEF\nCOM1\nBoard\n3\n10\n"),
    "local": ("1 /C", lines(["Jane", "Sysop", "dorinfo1.def", "COM0", "Board", "", ""])),
    "short": ("12", lines(["Jane", "Sysop", "DORINFO1.DEF"])),
    "long": ("99999 /C=123456789", lines(["J" * 300, "S", "DORINFO1.DEF", "COM1", "B", "-5", "1e30"])),
}
for n, (cmd, text) in door_defs.items():
    put("door_def", n, cmd + "\0" + text)

# Drop files: a selector byte (0 PCBOARD.SYS, 1 PCBOARD.SYS /P=14, 2+5k RBBS node k,
# 3 CALLINFO.BBS, 4 DORINFO1.DEF), then the file.
pcb = record([(1, "-1"), (11, "2400"), (15, "JOHN SMITH"), (57, " 1")])
pcb14 = record([(1, "-1"), (12, "Y"), (19, "9600 "), (85, "JOHN SMITH")])
put("dropfile", "pcboard", bytes([0]) + pcb)
put("dropfile", "pcboard_short", bytes([0]) + pcb[:40])
put("dropfile", "pcboard14", bytes([1]) + pcb14)
put("dropfile", "pcboard_nul", bytes([0]) + record([(1, "-1"), (11, "2400"), (15, "JOHN SMITH")], b"\0"))
rbbs = b"".join(record([(1, "CALLER %d SMITH" % i), (42, "-1"), (53, " 2"), (58, "-1"), (60, "2400")])
                for i in range(4))
put("dropfile", "rbbs_node2", bytes([2]) + rbbs)
put("dropfile", "rbbs_node3", bytes([2 + 5 * 3]) + rbbs)
put("dropfile", "rbbs_past_end", bytes([2 + 5 * 40]) + rbbs)
callinfo = ["JOHN SMITH", "1", "Somewhere", "", "", "COLOR"] + [""] * 20 + ["8", "REMOTE", "", "", "2400"]
put("dropfile", "callinfo", bytes([3]) + lines(callinfo).encode())
callinfo_local = list(callinfo)
callinfo_local[26], callinfo_local[27] = "7", "LOCAL"
put("dropfile", "callinfo_local", bytes([3]) + lines(callinfo_local, "\n").encode())
put("dropfile", "callinfo_short", bytes([3]) + lines(callinfo[:10]).encode())
dorinfo = ["Test Board", "JANE", "SYSOP", "COM1", "2400 BAUD,N,8,1", "0", "JOHN", "SMITH",
           "Somewhere", "2", "30", "60"]
put("dropfile", "dorinfo", bytes([4]) + lines(dorinfo).encode())
d7 = list(dorinfo)
d7[4], d7[9] = "1200 BAUD,E,7,1", "0"
put("dropfile", "dorinfo_7e1", bytes([4]) + lines(d7, "\r").encode())
d0 = list(dorinfo)
d0[3] = "COM0"
put("dropfile", "dorinfo_local", bytes([4]) + lines(d0).encode())
put("dropfile", "dorinfo_noblank", bytes([4]) + lines(dorinfo[:6] + ["JOHN", ""] + dorinfo[8:]).encode())

# DOOR.SYS (selector 250) and DOOR32.SYS (251), as today's boards write them.
door_sys = ["COM1:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", "John Smith", "Somewhere",
            "555-1212", "555-1212", "secret", "100", "12", "01/01/99", "3600", "60", "GR", "23"]
put("dropfile", "door_sys", bytes([250]) + lines(door_sys).encode())
put("dropfile", "door_sys_local_lf", bytes([250]) + lines(["COM0:"] + door_sys[1:19] + ["NG"], "\n").encode())
put("dropfile", "door32_sys", bytes([251]) + lines(["2", "-1", "38400", "Board", "1", "John Smith",
                                                    "jsmith", "100", "60", "1", "1"], "\n").encode())
put("dropfile", "door32_local", bytes([251]) + lines(["0", "0", "0", "Board", "1", "SYSOP X",
                                                      "sysop", "255", "30", "0"]).encode())

# BBSDEV.DRP (selector 254), in UTF-8, for a UTF-8 caller and a CP437 one.
bbsdev = ["1.0", "stdio", "", "J\u00fcrgen M\u00fcller", "550e8400-e29b-41d4-a716-446655440000",
          "132", "50", "Y", "N", "", "2027-01-15T09:00:00Z", "UTF-8", "en-US", "Board 1.0",
          "The Board", "Jim Sysop", "30", "2", "Y"]
put("dropfile", "bbsdev_drp", bytes([254]) + lines(bbsdev).encode())
put("dropfile", "bbsdev_drp_cp437_lf", bytes([254]) + lines(bbsdev[:2] + [""] + ["Ann Lee"] + bbsdev[4:10] + ["", "IBM437"], "\n").encode())

# Sessions: the caller's bytes from the color offer on.
answers = "M\r1\rY\rY\rN\rS\rY\rN\rY\r1\r1\r2\rN\rY\rS\rN\rY\r"
put("session", "full", "Y\r\rA\r" + answers + "\rB\rJONES\r\r\r\rC\rA\r" + answers + "\rD\r")
put("session", "more_e", "N\r\rB\rJONES\rE\r\rD\r")
put("session", "more_n", "Y\r\rB\rjones\rN\r\r\rD\r")
put("session", "quit", "Y\r\rA\rM\r1\rQ\rD\r")
put("session", "retries", "y\r\rX\rA\rZ\rm\r9\r2\rx\rn\rq\rB\r../JONES\rQ\rD\r")
put("session", "editing", "Y\b\bN\r\rA\rMM\b\r\x1b[A1\r\rB\rJON\x7fNES\r\r\rD\r")
put("session", "hangup_mid", "Y\r\rA\rM\r1\rY\r")
put("session", "ansi_junk", "\x1b[2J\x1b]0;x\x07Y\r\rB\r\x1b[31mJONES\r\rD\r")

# Profile files for the viewer.
block = lines(["Data Profile for John Jones", "\r", "Sex = Male with an Age group of 18 to 24 years",
               "I am Dominant and these are my interests ...", "\r",
               "Bondage        : I enjoy it          Spanking       : I don't enjoy it",
               "Whipping       : I enjoy it          Tattoo's       : I enjoy it",
               "Cross Dressing : I enjoy it          Leather        : I enjoy it",
               "Latex          : I enjoy it          Piercing       : I enjoy it",
               "Maid Service   : I enjoy it          Boots          : I enjoy it", "\r",
               "I will answer mail.", "I'm interested in people with Any kind of interests.",
               "I'm Single", "Sexual Preference : Heterosexual", " "])
put("viewer", "one_block", block)
put("viewer", "three_blocks", block * 3)
put("viewer", "empty", b"")
put("viewer", "lf_only", block.replace("\r\n", "\n"))
put("viewer", "no_last_eol", block[:-2])
put("viewer", "control", "Data Profile for \x1b[2J\x1b[31mEvil\x07 \x00\xff\r\n" * 30)
put("viewer", "long_line", "x" * 10000 + "\r\n" + block)


# The monitor protocol: a piece-size byte, then frames of length, type and body.
def frame(type_, body=b""):
    return (len(body) + 1).to_bytes(4, "big") + bytes([type_]) + body


hello = frame(1, b"VMON\x01\x01")
screen_full = frame(3, bytes([1, 1, 1]) + b"".join(bytes([r, 1, 80]) + b"A\x07" * 80 for r in range(1, 26)))
screen_small = frame(3, bytes([24, 5, 0, 25, 1, 10]) + b"".join(bytes([c, 0x1b]) for c in b"John Smith"))
info = frame(5, (1).to_bytes(2, "big") + (25).to_bytes(4, "big") + (3).to_bytes(4, "big") +
             bytes([1, 0, 10]) + b"John Smith" + bytes([8]) + b"10:00:00")
monitor = {
    "hello_keys": b"\x07" + hello + frame(4, b"\x03\x00") + frame(4, b"\x01\x31") + frame(4, b"\x01\x0d"),
    "welcome_screen": b"\x3f" + frame(2, b"\x01\x00\x01\x01") + screen_full + screen_small,
    "info_bye": b"\x00" + info + frame(7, b"\x17node 3: the caller left"),
    "role": b"\x02" + frame(6, b"\x02") + frame(6, b"\x01"),
    "huge": b"\x03" + b"\xff\xff\xff\xff\x01",
    "garbage": b"\x05GET / HTTP/1.0\r\n\r\n",
}
for name, data in monitor.items():
    put("monitor_protocol", name, data)
