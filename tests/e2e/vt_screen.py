#!/usr/bin/env python3
"""Plays a terminal's output through pyte, a headless VT, and prints the screen it shows.

    vt_screen.py cp437|capture FILE

cp437:   FILE holds the bytes a door sent to its caller (code page 437 text, ANSI sequences).
capture: FILE holds what `tmux capture-pane -p -e` printed (UTF-8, SGR sequences, one line
         of the pane per line).

For each of the 25 rows it prints the row's 80 characters, a tab, and the 80 cells' colours
as PC text attributes in hex (background * 16 + foreground): the eight ANSI colours in PC
order, bright (bold or aixterm) adding 8, the terminal's default colours as light grey on
black.
"""

import sys

import pyte

PC_COLOUR = {"black": 0, "blue": 1, "green": 2, "cyan": 3, "red": 4, "magenta": 5,
             "brown": 6, "white": 7}


def attribute(char):
    fg = PC_COLOUR.get(char.fg, 7)
    bg = PC_COLOUR.get(char.bg, 0)
    if char.bold:
        fg |= 8
    return bg * 16 + fg


def main(kind, path):
    data = open(path, "rb").read()
    if kind == "cp437":
        text = data.decode("cp437")
    else:
        text = data.decode("utf-8", "replace").replace("\n", "\r\n")
    screen = pyte.Screen(80, 25)
    pyte.Stream(screen).feed(text)
    out = []
    for row in range(25):
        line = screen.buffer[row]
        chars = "".join(line[c].data for c in range(80))
        colours = "".join("%02X" % attribute(line[c]) for c in range(80))
        out.append(chars + "\t" + colours + "\n")
    sys.stdout.buffer.write("".join(out).encode("utf-8"))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
