#!/usr/bin/env python3
"""Serves one caller of the sample board with a given kelvane, the caller on standard input
and output (PC_COM1=stdio), and checks a paid run.

    python3 serve_caller.py KELVANE SCRATCH_DIR

Writes the sample board into SCRATCH_DIR/board, runs the program as node 1's door batch file
would for a door at 25 points, answers the offer with Enter and checks exit code 0 and John
Smith's ledger line (40 points before settling, 47 after, 22 after paying).
"""

import os
import select
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures")


def fail(why, seen=b""):
    print("FAILED:", why)
    if seen:
        print("caller saw:", seen[-600:].decode("cp437", "replace"))
    sys.exit(1)


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    board = os.path.join(scratch, "board")
    subprocess.run([sys.executable, os.path.join(FIXTURES, "make_board.py"), board], check=True,
                   stdout=subprocess.DEVNULL)
    env = dict(os.environ, PC_DRIVE_C=board, PC_COM1="stdio", PC_CONSOLE="none")
    for k in ("PC_COM2", "PC_COM3", "PC_COM4", "KELVANE_LOG"):
        env.pop(k, None)
    door = subprocess.Popen([program, "C:\\KELVANE\\NODE1.CFG", "0", "25"],
                            cwd=os.path.join(board, "KELVANE"), env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE)
    seen = b""
    answered = False
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        ready, _, _ = select.select([door.stdout], [], [], 1.0)
        if not ready:
            continue
        chunk = os.read(door.stdout.fileno(), 4096)
        if not chunk:
            break
        seen += chunk
        if not answered and b"(Y/n)?" in seen:
            door.stdin.write(b"\r")
            door.stdin.flush()
            answered = True
    else:
        door.kill()
        fail("the run did not end within 120 s", seen)
    code = door.wait(timeout=30)
    door.stdin.close()
    if not answered:
        fail("no offer", seen)
    if code != 0:
        fail("exit code %d, expected 0 (the door starts)" % code, seen)
    with open(os.path.join(board, "KELVANE", "callers.pts"), "rb") as f:
        ledger = f.read()
    want = b"John Smith".ljust(40) + b"%6d%6d%8d%8d\r\n" % (20, 22, 1250, 900)
    if want not in ledger:
        fail("John Smith's ledger line is not the paid one:\n" + ledger.decode("cp437"))
    print("served: paid 25 points, exit code 0")


main()
