#!/bin/sh
# Node 1's door under Kelvane, in place of the DOS door batch file: run for each caller by
# kelvane-node1@.service or inetd, with the caller's connection as standard input and output
# and the PC_* wiring in the environment. The board is in /srv/tribbs; the door costs 25 points.
board=/srv/tribbs

# One caller per node: the node's lock is held for as long as this script and what it runs
# last, and a caller who comes while it is held is told so and let go.
exec 9>>"$board/node1.lock"
if ! flock -n 9; then
    printf '\r\nnode busy: node 1 has a caller just now; please call again later.\r\n'
    exit 0
fi

cd "$board/KELVANE" || exit 1
kelvane 'C:\KELVANE\NODE1.CFG' 4 25
if [ $? -ge 99 ]; then exit 0; fi   # refused, declined or no answer: back to the board
exec "$board/doors/bigdoor.sh"      # paid or free: the door itself, on the same line
