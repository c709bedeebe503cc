// Chat mode. Both loops poll the two sides instead of waiting in TDGetch, so the inactivity
// limit does not end a chat in which nobody types; each key is still read through TDGetch,
// which keeps the carrier, the time limit and the other sysop keys in force.
#include "kit/door/chat.h"

#include "kit/door/comm.h"
#include "kit/door/door_state.h"
#include "kit/door/input.h"
#include "kit/door/output.h"
#include "kit/door/ttasm.h"
#include "kit/door/ui/lowlevel.h"
#include "kit/door/ui/slice.h"
#include "kit/door/ui/video.h"
#include "platform/dos.h"

#include <cstdlib>
#include <cstring>

std::uint8_t chatbuffer[4000];
std::uint8_t scrollbuffer[640];

namespace {

constexpr int kEsc = 27;
constexpr int kCtrlL = 12;
constexpr int kSysopColour = 15, kCallerColour = 11;

// Where one side of the split screen types.
struct ChatSide {
    int column, row;
    int first_row, last_row; // its half of the screen
    int row_after_scroll;
    int colour;
};

bool remote() {
    return TDBaudRate != 0;
}

// A character of a saved screen: `saved` holds rows of 80 cells, character then attribute.
char saved_char(const std::uint8_t* saved, int row, int column) {
    return char(saved[((row - 1) * 80 + (column - 1)) * 2]);
}

void new_row(ChatSide& side) {
    ++side.row;
    side.column = 1;
    if (side.row == side.last_row + 1) {
        TDChatScroll(side.colour);
        side.row = side.row_after_scroll;
    }
    TDGotoXY(side.column, side.row);
}

void split_screen_key(ChatSide& side, int key) {
    if (key == 13 || (key == ' ' && side.column == 79)) {
        new_row(side);
    } else if (key == 8) {
        if (side.column > 1) {
            TDPuts("\b \b");
            --side.column;
        }
    } else if (side.column == 80) {
        UISave(std::int16_t(side.row), 1, std::int16_t(side.row), 80, scrollbuffer);
        char text[80];
        for (int c = 1; c <= 79; ++c)
            text[c - 1] = saved_char(scrollbuffer, 1, c);
        text[79] = '\0';
        char carried[81];
        TDChatWrapWord(text, carried, key);
        new_row(side);
        TDPuts(carried);
        side.column = int(std::strlen(carried)) + 1;
    } else {
        TDPutch(key);
        ++side.column;
    }
}

// Takes a side's place on the screen when the other side typed last.
void switch_to(ChatSide& side, ChatSide*& last) {
    if (last == &side) return;
    TDSetColor(side.colour, 0);
    TDGotoXY(side.column, side.row);
    last = &side;
}

void split_screen() {
    TDPutch(12);
    TDPuts("\x1b[2J"); // a VT-style terminal takes the form feed for a line feed
    TDGotoXY(1, 11);
    TDSetColor(14, 0);
    for (int i = 0; i < 80; ++i)
        TDPutch(205);
    TDGotoXY(33, 11);
    TDPuts("[");
    TDSetColor(10, 0);
    TDPuts(" Chat Mode ");
    TDSetColor(14, 0);
    TDPuts("]");
    TDGotoXY(1, 1);
    TDSetColor(15, 0);
    ChatSide sysop{1, 1, 1, 10, 5, kSysopColour};
    ChatSide caller{1, 12, 12, 21, 16, kCallerColour};
    ChatSide* last = &sysop;
    for (;;) {
        if (!TDKeyPressed()) {
            timeslice();
            continue;
        }
        // Each key goes to the side that gave it, even when TDGetch, after a sysop key or
        // with keys arriving on both sides, returns another than the one that was waiting.
        int key = TDGetch();
        if (lastkeylocal) {
            // Extended keys other than the sysop keys are no characters to show.
            if (key == kCtrlL || key == 0 || key > 255) continue;
            switch_to(sysop, last);
            if (key == kEsc) return;
            split_screen_key(sysop, key);
        } else {
            if (key == kCtrlL) continue;
            switch_to(caller, last);
            split_screen_key(caller, key);
        }
    }
}

// Line mode: the keys of one side; false for the sysop's Esc.
bool line_mode_key(int key, bool local) {
    if (key == 0 || key > 255) return true;
    if (key == 8)
        TDPuts("\b \b");
    else if (key == 13)
        TDPuts("\n\n");
    else if (key == kEsc && local)
        return false;
    else if (key == ' ')
        TDPutch(key);
    else
        TDChatPutch(key);
    return true;
}

void line_mode(int cursor_row, int cursor_column) {
    TDPuts("\nChat mode entered..........\n");
    for (;;) {
        if (remote() && !TDCommIsCarrier()) std::exit(0);
        if (!TDKeyPressed()) {
            timeslice();
            continue;
        }
        int key = TDGetch();
        if (!line_mode_key(key, lastkeylocal != 0)) break;
    }
    chat = 0;
    TDPuts("\nChat mode ended..........\n");
    pc::delay(1000);
    TDClrScr();
    // The text before the cursor again, without colours, and the cursor where it was; a
    // cursor beyond the last cell that may be sent leaves the rest unsent.
    for (int row = 1; row <= 23; ++row) {
        for (int column = 1; column <= 80; ++column) {
            TDPutch(saved_char(chatbuffer, row, column));
            if (row == 23 && column == 78) return;
            if (row == cursor_row && column == cursor_column) {
                TDPuts("\b \b");
                return;
            }
        }
    }
}

} // namespace

void TDResendScreen(const std::uint8_t* saved, bool colours) {
    TDClrScr();
    int previous = 0;
    char sequence[16];
    for (int row = 1; row <= 23; ++row) {
        int last_column = row == 23 ? 78 : 80;
        for (int column = 1; column <= last_column; ++column) {
            int attr = saved[((row - 1) * 80 + (column - 1)) * 2 + 1];
            if (attr != previous && colours) TDPuts(ibmtoansi(attr, sequence));
            previous = attr;
            TDPutch(saved_char(saved, row, column));
        }
    }
}

void TDChatMode() {
    chat = 1;
    int column = UICursorColumn(), row = UICursorRow();
    int fore = TDGetForeground(), back = TDGetBackground();
    UISave(1, 1, 25, 80, chatbuffer);
    if (!TDAnsiColor) {
        line_mode(row, column);
        return;
    }
    split_screen();
    chat = 0;
    TDSetColor(fore, back);
    TDResendScreen(chatbuffer, true);
    TDSetColor(fore, back);
    TDPuts(" \b");
    TDGotoXY(column, row);
}

void TDChatPutch(int ch) {
    if (UICursorColumn() == 80) {
        int row = UICursorRow();
        std::uint8_t cells[79 * 2];
        UISave(std::int16_t(row), 1, std::int16_t(row), 79, cells);
        int blank = 0;
        for (int c = 79; c >= 2 && !blank; --c)
            if (cells[(c - 1) * 2] == ' ') blank = c;
        if (blank) {
            for (int i = 0; i < 79 - blank; ++i)
                TDPuts("\b \b");
            TDPuts(" \n");
            for (int c = blank + 1; c <= 79; ++c)
                TDPutch(cells[(c - 1) * 2]);
        }
    }
    TDPutch(ch);
}

void TDChatScroll(int colour) {
    bool sysop_half = colour == kSysopColour;
    int first_row = sysop_half ? 1 : 12;
    int kept_from = first_row + 6; // the half's last four rows
    UISave(std::int16_t(kept_from), 1, std::int16_t(kept_from + 3), 80, scrollbuffer);
    TDGotoXY(1, first_row);
    for (int i = 0; i < 10; ++i)
        TDPuts("\x1b[K\n");
    TDGotoXY(1, first_row);
    TDSetColor(colour, 0);
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 80; ++c)
            TDPutch(saved_char(scrollbuffer, r, c));
}

char* TDChatWrapWord(const char* text, char* carried, int key) {
    carried[0] = '\0';
    if (key == ' ') return carried;
    int blank = 0;
    for (int position = 79; position >= 1 && !blank; --position)
        if (text[position - 1] == ' ') blank = position;
    std::size_t length = 0;
    if (!blank) {
        TDPuts("\n");
    } else {
        for (int i = 0; i < 80 - blank; ++i)
            TDPuts("\b \b");
        for (int position = blank + 1; position <= 79; ++position)
            carried[length++] = text[position - 1];
    }
    carried[length++] = char(key);
    carried[length] = '\0';
    return carried;
}
