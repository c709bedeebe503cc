#!/usr/bin/env python3
"""Writes a busy multi-node board for the stress scenarios.

    python3 tests/stress/make_stress_board.py OUTDIR NODES [LEDGER_LINES]

The sample board of tests/fixtures/make_board.py, grown to NODES nodes:

    TRIBBS/              node 1's main directory; TRIBBS/NODEk/ node k's (k >= 2)
        SYSDAT2.DAT NODE.DAT TRIBBS.SYS NWORK/DOORS.TMP NWORK/DOORS.MNU   per node
        MWORK/USERS.DAT  the sample's five callers, then "Node k Caller" for every node
                         (record 5 + k), then "Shared Alpha" and "Shared Beta"
    KELVANE/             NODEk.CFG (Kelvane), SUBk.CFG (Kelsub access run), DEDk.CFG
                         (Kelsub deduction run); callers.pts with a line for every caller
                         above and one for "Sysop Helper", whom only KELMOD changes

Node k's drop file and DOORS.TMP name the node's own caller; the test rewrites them when a
shared caller comes on.

With LEDGER_LINES the ledger is grown to that many lines by former callers ("Former
Caller0000001" and on, no longer in USERS.DAT) between the sample's lines and the callers
above, so that every node's caller is found at the end of a large ledger.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
import make_board as mb  # noqa: E402

START_POINTS = 20000
SUB_SETTINGS = "A 30 2 3 1 100"
DED_SETTINGS = "B 0 0 0 0 0"
MENU_HEADER = "TriBBS door menu"


def node_dir(k):
    return mb.NODE1 if k == 1 else "%sNODE%d\\" % (mb.NODE1, k)


def node_caller(k):
    return dict(name="Node%d Caller" % k, alias="N%d" % k, sec=10, msgs=100, up=1000,
                down=500, left=600)


def shared_callers():
    return [dict(name="Shared Alpha", alias="SA", sec=10, msgs=50, up=500, down=100, left=600),
            dict(name="Shared Beta", alias="SB", sec=10, msgs=70, up=700, down=300, left=600)]


def door_menu(k):
    lines = [MENU_HEADER] + ["D,Door %d of node %d,DOOR%d.BAT,10" % (i, k, i) for i in range(1, 9)]
    return mb.dos_text(lines)


def former_caller(i):
    return mb.ledger_line("Former Caller%07d" % i, i % 997, 100 + i % 5000, i % 90000,
                          i % 70000)


def main(out, nodes, ledger_lines=0):
    mb.main(out)
    tribbs = os.path.join(out, "TRIBBS")
    inst = os.path.join(out, "KELVANE")
    callers = mb.CALLERS + [node_caller(k) for k in range(1, nodes + 1)] + shared_callers()
    mwork = os.path.join(tribbs, "MWORK")
    mb.write_callers(mwork, callers)
    spm = b""
    for _ in callers:
        for k in range(2):
            spm += mb.i32(0) + mb.i32(0) + mb.i16(0) + mb.i16(0) + b"\x01"
    mb.write(os.path.join(mwork, "USERS.SPM"), spm)
    mb.write(os.path.join(mwork, "USERS.SPF"), bytes(len(callers)))
    mb.write(os.path.join(tribbs, "SYSDAT1.DAT"), mb.sysdat1(total_nodes=nodes))

    ledger = [mb.ledger_line(*l) for l in mb.LEDGER]
    tail = [mb.ledger_line("Sysop Helper", 0, 500, 0, 0)]
    for c in callers[len(mb.CALLERS):]:
        tail.append(mb.ledger_line(c["name"], c["msgs"], START_POINTS, c["up"], c["down"]))
    formers = max(0, ledger_lines - len(ledger) - len(tail))
    with open(os.path.join(inst, "callers.pts"), "wb") as f:
        f.write(b"".join(ledger))
        for start in range(0, formers, 10000):
            f.write(b"".join(former_caller(i + 1)
                             for i in range(start, min(start + 10000, formers))))
        f.write(b"".join(tail))

    for k in range(1, nodes + 1):
        host = tribbs if k == 1 else os.path.join(tribbs, "NODE%d" % k)
        c = node_caller(k)
        record = len(mb.CALLERS) + k
        mb.write(os.path.join(host, "SYSDAT2.DAT"), mb.sysdat2(mb.NODE1))
        mb.write(os.path.join(host, "NODE.DAT"), mb.node(k, 1))
        mb.write(os.path.join(host, "NWORK", "DOORS.TMP"),
                 mb.doors_tmp(c["left"], record, 28800, 72900, mb.flags(10, 0)))
        mb.write(os.path.join(host, "NWORK", "DOORS.MNU"), door_menu(k))
        mb.write(os.path.join(host, "TRIBBS.SYS"),
                 mb.tribbs_sys(record, c["name"], c["alias"], c["sec"], c["left"],
                               "217-555-0199", k, 1))
        d = node_dir(k)
        mb.write(os.path.join(inst, "NODE%d.CFG" % k), mb.config("TRIBBS", d))
        mb.write(os.path.join(inst, "SUB%d.CFG" % k), mb.config("TRIBBS", d, SUB_SETTINGS))
        mb.write(os.path.join(inst, "DED%d.CFG" % k), mb.config("TRIBBS", d, DED_SETTINGS))


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit("usage: make_stress_board.py OUTDIR NODES [LEDGER_LINES]")
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) if len(sys.argv) == 4 else 0)
