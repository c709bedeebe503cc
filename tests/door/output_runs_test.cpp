// TDPuts and TDPrintf hand whole runs to the local echo and the line; TDPutch goes one
// character at a time. Texts of every kind, split into calls at random places, must give the
// caller the same bytes and leave the same screen, cursor, colours and interpreter state
// either way.
#include "kit/door/comm.h"
#include "kit/door/door_state.h"
#include "kit/door/local_echo.h"
#include "kit/door/output.h"
#include "kit/door/ui/lowlevel.h"
#include "kit/door/ui/video.h"
#include "platform/dos.h"
#include "platform/video.h"
#include "tests/support/serial_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using kel::test::SerialRig;

// Everything output can change, on the screen and on the line.
struct Outcome {
    std::vector<std::uint8_t> screen; // rows 1 to 25
    int row = 0, column = 0;
    int fore = 0, back = 0, saved_row = 0, saved_column = 0;
    std::vector<std::uint8_t> sent;
    int bells = 0;
    long status_reads = 0;
    std::vector<std::uint8_t> mode_writes;
    bool operator==(const Outcome&) const = default;
};

// Where a case starts: the cursor, the colours, the cursor saved by ESC [ s.
struct Start {
    int row = 5, column = 10;
    int fore = 7, back = 0;
    int saved_row = 1, saved_column = 1;
};

enum class Path { characters, puts, printf };

class OutputRuns : public ::testing::Test {
  protected:
    explicit OutputRuns(pc::Wiring w = pc::Wiring::detached(), bool fossil = true)
        : rig(fossil, w) {}

    SerialRig rig;
    int bells = 0;

    void SetUp() override {
        UIInitialize();
        TDCommOpen(1);
        pc::machine().hook_interrupt(0x10, [this](pc::REGS& r, pc::SREGS&) {
            if (r.h.ah == 0x0E && r.h.al == 7) ++bells;
            return false;
        });
        TDAnsiColor = 1;
        statusline = 0; // the time it shows would differ with the clock the line's waits move
    }

    std::uint8_t* screen() {
        return static_cast<std::uint8_t*>(pc::MK_FP(UIDisplaySeg, UIDisplayOff));
    }

    // The same screen every time: cells of changing characters and colours, rows 24 and 25
    // included, so any cell written or moved shows.
    void prepare(const Start& s) {
        TDLocalPutch('Z'); // ends whatever sequence the last text left open
        for (int i = 0; i < 25 * 80; ++i) {
            screen()[2 * i] = std::uint8_t('A' + i % 53);
            screen()[2 * i + 1] = std::uint8_t(0x10 + i % 97);
        }
        UICursorMove(std::int16_t(s.row), std::int16_t(s.column));
        UIFore = std::int16_t(s.fore);
        UIBack = std::int16_t(s.back);
        crow = std::int16_t(s.saved_row);
        ccol = std::int16_t(s.saved_column);
        rig.line().sent.clear();
        bells = 0;
        align_retrace();
    }

    // Brings the colour adapter's beam to the same place, so that waits for the retrace
    // read the status port as often on either path.
    void align_retrace() {
        if (UIDirect) return;
        while (pc::inportb(0x3DA) != 0x09) {
        }
        while (pc::inportb(0x3DA) == 0x09) {
        }
    }

    Outcome outcome(long status_reads_before, std::size_t mode_writes_before) {
        rig.pump(); // what the UART still holds reaches the line
        Outcome o;
        o.screen.assign(screen(), screen() + 25 * 160);
        o.row = UICursorRow();
        o.column = UICursorColumn();
        o.fore = UIFore;
        o.back = UIBack;
        o.saved_row = crow;
        o.saved_column = ccol;
        o.sent = rig.line().sent;
        o.bells = bells;
        auto& log = pc::video_device().port_log();
        o.status_reads = log.status_reads - status_reads_before;
        o.mode_writes.assign(log.mode_control_writes.begin() + long(mode_writes_before),
                             log.mode_control_writes.end());
        return o;
    }

    // The text in the given calls, then a probe whose effect tells the interpreter's state.
    Outcome run(Path path, const std::vector<std::string>& calls, const Start& s = {}) {
        prepare(s);
        auto& log = pc::video_device().port_log();
        long reads = log.status_reads;
        std::size_t writes = log.mode_control_writes.size();
        std::vector<std::string> all = calls;
        all.push_back("1;4mP");
        for (const std::string& text : all) {
            switch (path) {
            case Path::characters:
                for (char c : text)
                    TDPutch(static_cast<unsigned char>(c));
                break;
            case Path::puts:
                TDPuts(text.c_str());
                break;
            case Path::printf:
                EXPECT_EQ(TDPrintf("%s", text.c_str()), int(text.size()));
                break;
            }
        }
        return outcome(reads, writes);
    }

    // The runs give what the characters give, through TDPuts and TDPrintf alike.
    void expect_same(const std::vector<std::string>& calls, const Start& s = {}) {
        Outcome reference = run(Path::characters, calls, s);
        EXPECT_TRUE(run(Path::puts, calls, s) == reference) << describe(calls);
        EXPECT_TRUE(run(Path::printf, calls, s) == reference) << describe(calls);
    }

    static std::string describe(const std::vector<std::string>& calls) {
        std::string d;
        for (const std::string& c : calls) {
            d += "[";
            for (unsigned char ch : c)
                d += ch >= 32 && ch < 127 ? std::string(1, char(ch)) : "\\" + std::to_string(ch);
            d += "]";
        }
        return d.size() > 600 ? d.substr(0, 600) + "..." : d;
    }
};

// Texts as doors write them, and the edges: each is one call, then the same cut into pieces.
struct Crafted {
    const char* name;
    std::string text;
    Start start;
};

std::string repeat(const std::string& s, int n) {
    std::string t;
    for (int i = 0; i < n; ++i)
        t += s;
    return t;
}

const Crafted kCrafted[] = {
    {"Plain", "Hello, caller", {}},
    {"ColouredLines",
     repeat("\x1b[0;1;33;40mPoints \x1b[0;36;40mleft \x1b[1;31m42\x1b[0m\x1b[K\n", 40),
     {}},
    {"LongLineWrapsAndScrolls", std::string(700, 'x') + "\n" + std::string(81, 'y'), {20, 1}},
    {"EveryRowEndIsAWrap", repeat(std::string(80, '=') + "\r\n", 30), {1, 1}},
    {"TextAtTheLastCell", "AB\x1b[23;80HCD\x1b[23;79HEFG", {23, 80}},
    {"LineFeedsOnTheLastRow", "one\ntwo\n\nthree", {23, 70}},
    {"ControlCharacters",
     "a\tb\bc\x7f\rd\ae\x0c"
     "f\x01\x02\x1a\xff\x80g\t\t\t\t\t\t\t\t\t\t",
     {3, 70}},
    {"TabsNearTheRowsEnd", repeat("\t", 12) + "x\t", {23, 60}},
    {"BackspaceAtTheFirstCell", "\b\b\bq\b\b", {1, 2}},
    {"CursorMoves",
     "\x1b[99A\x1b[99B\x1b[99C\x1b[99Dx\x1b[A\x1b[B\x1b[C\x1b[D\x1b[12;40Hy\x1b[7H\x1b[7;Hz"
     "\x1b[0;0H\x1b[30;120Hw\x1b[3;4F\x1b[F",
     {}},
    {"SaveRestoreAndReport", "\x1b[10;10Hab\x1b[s\x1b[Hcd\x1b[u\x1b[2;2H\x1b[6nef\x1b[5n", {}},
    {"RestoreToARowOffTheTextArea", "a\x1b[ub\x1b[6nc", {5, 10, 7, 0, 30, 3}},
    {"RestoreToColumnZero", "a\x1b[ub", {5, 10, 7, 0, 4, 0}},
    {"Clears", "abc\x1b[2Jdef\x1b[1J\x1b[Jghi\x1b[Kj\x1b[0Kk\x0clmn", {}},
    {"Colours", "\x1b[30;44ma\x1b[0mb\x1b[1;33mc\x1b[5;37;41md\x1b[1;me\x1b[99mf\x1b[m", {}},
    {"BrightBackground", "x\x1b[32my", {5, 10, 14, 9}},
    {"EscapesThatAreNotSequences", "\x1b\x1b[A\x1bx\x1b\n\x1b\x1b\x1b", {}},
    {"UnknownAndDropped", "\x1b[;5HX\x1b[5x\x1b[5f\x1b[f\x1b[zY", {}},
    {"SequenceAtTheBuffersLimit", "\x1b[" + std::string(252, '1') + "A", {}},
    {"SequencePastTheBuffer",
     "\x1b[" + std::string(253, '1') + "977" + "\x1b[" + std::string(253, '2') + "A" + "\x1b[" +
         std::string(400, ';'),
     {}},
    {"CursorOnTheStatusRows", "X\nYZ", {24, 5}},
    {"CursorOffTheScreen", "abc\x1b[Bd", {25, 80}},
    {"CursorPastColumn80", "abcdefgh\bij\rk", {5, 100}},
    {"CursorOnARowPastTheScreen", std::string(200, 'r') + "\x1b[s", {200, 3}},
    {"MoreThanAPieceOfText", repeat("Points left \x1b[0;32;40m", 300) + repeat("\n", 30), {}},
};

class OutputRunsCrafted : public OutputRuns, public ::testing::WithParamInterface<Crafted> {};

TEST_P(OutputRunsCrafted, GiveTheCallerAndTheScreenWhatTheCharactersGive) {
    const Crafted& c = GetParam();
    expect_same({c.text}, c.start);
    // Cut before, inside and after each sequence: every place a run or a sequence may end.
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < c.text.size(); at += 3)
        pieces.push_back(c.text.substr(at, 3));
    expect_same(pieces, c.start);
}

INSTANTIATE_TEST_SUITE_P(Texts, OutputRunsCrafted, ::testing::ValuesIn(kCrafted),
                         [](const auto& info) { return std::string(info.param.name); });

// Random texts from an alphabet heavy in what the interpreter and the line treat on their own.
std::string random_text(std::mt19937& g, std::size_t length) {
    static const std::string special = "\x1b\x1b\x1b[[[;;0123456789\r\n\n\b\t\a\x0c\x7f"
                                       "ABCDHFJKmnsuf\x01\xb0\xff";
    std::string t;
    while (t.size() < length) {
        switch (g() % 6) {
        case 0:
            t += std::string(g() % 120, char('a' + g() % 26)); // a run, often past a row
            break;
        case 1: {
            static const char* sequences[] = {"\x1b[0;1;33;40m", "\x1b[K",     "\x1b[2J", "\x1b[H",
                                              "\x1b[12;40H",     "\x1b[s",     "\x1b[u",  "\x1b[3A",
                                              "\x1b[30;120H",    "\x1b[1;31m", "\x1b[0m"};
            t += sequences[g() % (sizeof sequences / sizeof *sequences)];
            break;
        }
        default:
            t += special[g() % special.size()];
        }
    }
    return t;
}

std::vector<std::string> cut(std::mt19937& g, const std::string& text) {
    std::vector<std::string> calls;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t n = 1 + g() % (g() % 4 == 0 ? 5 : 1500);
        calls.push_back(text.substr(at, n));
        at += n;
    }
    return calls;
}

TEST_F(OutputRuns, RandomTextsCutAtRandomPlaces) {
    std::mt19937 g(2027);
    for (int i = 0; i < 150; ++i) {
        SCOPED_TRACE(i);
        std::string text = random_text(g, 1 + g() % 3000);
        Start s;
        s.row = 1 + int(g() % 23);
        s.column = 1 + int(g() % 80);
        s.fore = int(g() % 16);
        s.back = int(g() % 16);
        expect_same(cut(g, text), s);
        if (HasFailure()) return;
    }
}

TEST_F(OutputRuns, ALocalCallerSeesTheSameScreenAndNothingIsSent) {
    TDBaudRate = 0;
    std::mt19937 g(7);
    for (int i = 0; i < 20; ++i) {
        std::string text = random_text(g, 2000);
        expect_same(cut(g, text));
        EXPECT_TRUE(run(Path::puts, {text}).sent.empty());
    }
}

TEST_F(OutputRuns, TheStatusLineIsRedrawnAtTheSamePoint) {
    statusline = 1;
    std::strcpy(TDUserName, "JOHN SMITH");
    expect_same({"ab\x1b[30;1H"}, {24, 5});
    Outcome o = run(Path::puts, {"x"}, {24, 5});
    EXPECT_EQ(std::string(o.screen.begin() + 23 * 160 + 2, o.screen.begin() + 23 * 160 + 3), "J");
}

TEST_F(OutputRuns, ANulThatPrintfFormatsGoesToBothScreens) {
    for (const char* tail : {"", "\n", "\x1b[1;33m"}) {
        std::string text = std::string("ab") + '\0' + "cd" + tail + '\0';
        Outcome reference = run(Path::characters, {text});
        prepare({});
        auto& log = pc::video_device().port_log();
        EXPECT_EQ(TDPrintf("ab%ccd%s%c", 0, tail, 0), int(text.size()));
        TDPuts("1;4mP");
        EXPECT_TRUE(outcome(log.status_reads, log.mode_control_writes.size()) == reference) << tail;
    }
}

TEST_F(OutputRuns, WithoutCarrierNothingIsSentAndTheScreenIsTheSame) {
    rig.line().status.dcd = false;
    std::mt19937 g(11);
    std::string text = random_text(g, 3000);
    expect_same(cut(g, text));
    EXPECT_TRUE(run(Path::puts, {text}).sent.empty());
}

// The carrier is asked once for each piece of text handed to the line, not before each byte:
// a carrier that goes mid-text lets at most the rest of that piece go to the (dead) line.
TEST_F(OutputRuns, ACarrierLostMidTextEndsWhatIsSentWithinAPiece) {
    const std::string text = repeat("Points left \x1b[0;1;33;40m\n", 400);
    std::vector<std::uint8_t> whole;
    for (char c : text) {
        whole.push_back(std::uint8_t(c));
        if (c == '\n') whole.push_back(13);
    }
    for (Path path : {Path::characters, Path::puts, Path::printf}) {
        prepare({});
        rig.line().status.dcd = true;
        rig.line().on_look = [](kel::test::FakeLine& l) {
            if (l.sent.size() >= 3000) l.status.dcd = false;
        };
        Outcome o = run(path, {text.substr(0, 5000), text.substr(5000)});
        rig.line().on_look = nullptr;
        rig.line().status.dcd = true;
        ASSERT_GE(o.sent.size(), 3000u);
        EXPECT_LE(o.sent.size(), 3000u + 2 * 1024u);
        EXPECT_TRUE(std::equal(o.sent.begin(), o.sent.end(), whole.begin()))
            << "what went is the text's start";
        prepare({});
        rig.line().status.dcd = true;
        Outcome local = run(Path::characters, {text.substr(0, 5000), text.substr(5000)});
        o.sent = local.sent;
        EXPECT_TRUE(o == local) << "the sysop sees all of it";
    }
}

// The plain colour adapter: each cell waits for a horizontal retrace and each rectangle
// copy blanks the display, the same number of times on either path.
class OutputRunsOnCga : public OutputRuns {
  protected:
    static pc::Wiring cga() {
        pc::Wiring w = pc::Wiring::detached();
        w.adapter = pc::Adapter::cga;
        return w;
    }
    OutputRunsOnCga() : OutputRuns(cga()) {}
};

TEST_F(OutputRunsOnCga, WaitForTheRetraceAsTheCharactersDo) {
    ASSERT_EQ(UIDirect, 0);
    expect_same({repeat("\x1b[1;33mPoints left\x1b[K\n", 30) + std::string(170, 'w')}, {20, 1});
    std::mt19937 g(3);
    for (int i = 0; i < 10; ++i)
        expect_same(cut(g, random_text(g, 1500)));
    Outcome o = run(Path::puts, {"abc\n"}, {23, 1});
    EXPECT_GT(o.status_reads, 0);
    EXPECT_FALSE(o.mode_writes.empty());
}

// Without a FOSSIL driver the kit drives the UART itself.
class OutputRunsOnTheUart : public OutputRuns {
  protected:
    OutputRunsOnTheUart() : OutputRuns(pc::Wiring::detached(), false) {}
};

TEST_F(OutputRunsOnTheUart, SendWhatTheCharactersSend) {
    std::mt19937 g(5);
    for (int i = 0; i < 10; ++i) {
        std::string text = random_text(g, 1 + g() % 2000);
        expect_same(cut(g, text));
        EXPECT_GE(run(Path::puts, {text}).sent.size(), text.size()) << "all of it went";
    }
}

} // namespace
