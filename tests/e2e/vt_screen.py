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
ANSI_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7]
# The first 16 colours of the 256-colour table, as pyte names them, to ANSI numbers.
INDEXED = {pyte.graphics.FG_BG_256[i]: i for i in range(16)}


class PCScreen(pyte.Screen):
    """Keeps the aixterm bright colours (90-97, 100-107) apart from bold: pyte would turn
    them into bold, which a later dark colour does not switch off."""

    def select_graphic_rendition(self, *attrs):
        out, i = [], 0
        while i < len(attrs):
            a = attrs[i]
            if a in (38, 48):  # an extended colour: its arguments pass unchanged
                take = 3 if i + 1 < len(attrs) and attrs[i + 1] == 5 else 5
                out.extend(attrs[i:i + take])
                i += take
                continue
            if 90 <= a <= 97:
                out.extend([38, 5, a - 90 + 8])
            elif 100 <= a <= 107:
                out.extend([48, 5, a - 100 + 8])
            else:
                out.append(a)
            i += 1
        super().select_graphic_rendition(*out)


def colour(value, default):
    if value in PC_COLOUR:
        return PC_COLOUR[value]
    if value in INDEXED:
        n = INDEXED[value]
        return ANSI_TO_PC[n & 7] + (8 if n >= 8 else 0)
    return default


def attribute(char):
    fg = colour(char.fg, 7)
    bg = colour(char.bg, 0)
    if char.bold:
        fg |= 8
    return bg * 16 + fg


def main(kind, path):
    data = open(path, "rb").read()
    if kind == "cp437":
        text = data.decode("cp437")
    else:
        lines = data.decode("utf-8", "replace").split("\n")
        if lines and lines[-1] == "":
            lines.pop()  # the last row's line end would scroll the screen
        text = "\r\n".join(lines)
    screen = PCScreen(80, 25)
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
