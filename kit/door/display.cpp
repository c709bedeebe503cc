// Paged display of a text file: a "more" prompt after every 22 lines.
#include "kit/door/display.h"

#include "kit/door/comm.h"
#include "kit/door/door_state.h"
#include "kit/door/input.h"
#include "kit/door/output.h"
#include "platform/files.h"

namespace {

constexpr int kPageLines = 22;

struct Prompt {
    const char* text;
    const char* eraser; // back to column 1, the prompt blanked, back to column 1 again
};

// The blanks in each eraser must cover its whole prompt, 31 characters here and 39 below, so a
// longer text needs a longer eraser.
constexpr Prompt kPlainPrompt = {"<N>onstop or <ENTER> for more? ",
                                 "\r                               \r"};
constexpr Prompt kBreakablePrompt = {"<S>top, <N>onstop or <ENTER> for more? ",
                                     "\r                                       \r"};

int upper(int code) {
    return code >= 'a' && code <= 'z' ? code - 'a' + 'A' : code;
}

enum class Answer { more, nonstop, stop };

// Loops until an accepted key comes; S is accepted only for a breakable file.
Answer ask(const Prompt& prompt, bool breakable) {
    TDPuts(prompt.text);
    for (;;) {
        int key = upper(TDGetch());
        Answer answer;
        if (key == 13)
            answer = Answer::more;
        else if (key == 'N')
            answer = Answer::nonstop;
        else if (breakable && key == 'S')
            answer = Answer::stop;
        else
            continue; // any other key is ignored
        TDPuts(prompt.eraser);
        return answer;
    }
}

int display(const char* name, bool breakable) {
    pc::FILE* f = pc::fopen(name, "rt");
    if (!f) return 0;
    const Prompt& prompt = breakable ? kBreakablePrompt : kPlainPrompt;
    int lines = 0;
    bool nonstop = false;
    for (int ch; (ch = pc::fgetc(f)) != EOF;) {
        TDPutch(ch);
        if (breakable && TDKeyPressed() && TDGetch() == ' ') {
            TDPutch(10);
            TDSetColor(7, 0);
            break;
        }
        if (ch != '\n') continue;
        // A caller who has hung up gets nothing more: the display ends at his line's end.
        if (TDBaudRate != 0 && !TDCommIsCarrier()) break;
        if (nonstop || ++lines < kPageLines) continue;
        lines = 0;
        Answer answer = ask(prompt, breakable);
        if (answer == Answer::stop) break;
        if (answer == Answer::nonstop) nonstop = true;
    }
    return pc::fclose(f);
}

} // namespace

int TDDisplayFile(const char* name) {
    return display(name, false);
}

int TDDisplayBreakableFile(const char* name) {
    return display(name, true);
}
