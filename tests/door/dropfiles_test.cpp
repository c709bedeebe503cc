// The drop file readers on files written without the kit: the sample board's (written by
// tests/fixtures/make_board.py), real boards' files, and small files spelt out here.
#include "kit/door/dropfiles.h"

#include "kit/door/door_state.h"
#include "tests/support/files.h"
#include "tests/support/board_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

using kel::test::ScratchDir;

// What a global holds when the reader has left it alone.
constexpr const char* kKept = "(kept)";
// Small enough for a 16-bit global, and a value that no expected result here uses.
constexpr int kKeptWord = 777;
// Too large for 16 bits; it relies on TDBaudRate being wider than the other numeric globals.
constexpr long kKeptRate = 777777;

// The globals a reader may fill, as plain values.
struct Caller {
    // The defaults are the preset values, so a field left out of an expected Caller means that the
    // reader must not touch that global. An empty string or a 0 written out means that the reader
    // did store one.
    std::string name = kKept, alias = kKept, city = kKept, phone = kKept;
    int port = kKeptWord;
    long rate = kKeptRate;
    int node = kKeptWord, security = kKeptWord, minutes = kKeptWord;
    int ansi = kKeptWord, error_correcting = kKeptWord;
    // Compares every member, so a single check catches both a wrong value and a global written by
    // mistake.
    bool operator==(const Caller&) const = default;
};

// Lets a failed comparison print both callers field by field, with the text in quotes so that
// stray or missing blanks can be seen.
std::ostream& operator<<(std::ostream& o, const Caller& c) {
    return o << "{name '" << c.name << "' alias '" << c.alias << "' city '" << c.city << "' phone '"
             << c.phone << "' port " << c.port << " rate " << c.rate << " node " << c.node
             << " security " << c.security << " minutes " << c.minutes << " ansi " << c.ansi
             << " error-correcting " << c.error_correcting << "}";
}

// Must run before each reader; otherwise a value left by an earlier read could pass for one that
// this reader stored, or hide that it stored none.
void preset_globals() {
    for (char* text : {TDUserName, TDAlias, TDCityState, TDPhoneNumber})
        std::strcpy(text, kKept);
    TDSerialPort = TDNode = TDSecurityLevel = TDMinutesLeft = kKeptWord;
    TDAnsiColor = TDErrorCorrecting = kKeptWord;
    TDBaudRate = kKeptRate;
}

// The values are matched to Caller's members by position, so this list has to follow the order in
// which the members are declared. Two numbers swapped here would still compile.
Caller globals() {
    return Caller{TDUserName,    TDAlias,     TDCityState,      TDPhoneNumber,
                  TDSerialPort,  TDBaudRate,  TDNode,           TDSecurityLevel,
                  TDMinutesLeft, TDAnsiColor, TDErrorCorrecting};
}

// Presets the globals, runs one reader and takes a copy of what it left. Readers that fail end the
// process instead of returning, so those are run in a child and not through this function. The
// null gfile shows that the reader has finished with its file.
Caller read_with(void (*reader)()) {
    preset_globals();
    reader();
    EXPECT_EQ(gfile, nullptr) << "the file is closed";
    return globals();
}

// ---- the sample board ---------------------------------------------------------------------

struct SampleCase {
    const char* name;
    // The DOS directory of the node, ending in a backslash as each doorfilepath here does.
    const char* directory;
    void (*reader)();
    // Fields not named here keep their preset values, which is how a case says that the format
    // does not carry them.
    Caller expected;
};

// The test framework finds this by the argument's type and uses it to show the parameter; without
// it the output would be a dump of the struct's bytes.
void PrintTo(const SampleCase& c, std::ostream* o) {
    *o << c.name;
}

class SampleBoardFiles : public ::testing::TestWithParam<SampleCase> {};

// The board has to exist before the reader runs. The whole Caller is compared, so the test fails
// as much for a global that the format should leave alone as for one it should fill.
TEST_P(SampleBoardFiles, FillExactlyTheGlobalsTheirFormatCarries) {
    kel::test::SampleBoard board;
    std::strcpy(doorfilepath, GetParam().directory);
    EXPECT_EQ(read_with(GetParam().reader), GetParam().expected);
}

// The caller on the first node. The cases with another spelling of the name write it out, since
// the formats differ in letter case.
constexpr const char* kJohn = "John Smith";
constexpr const char* kCity = "Springfield, IL";
constexpr const char* kPhone = "217-555-0102";

// The same callers are read through different formats, so the differences between the cases are
// those of the formats. Dorinfo, for example, has no phone or node, and four of the formats repeat
// the name as the alias. Callinfo gives 19200 where the others give 28800 because it holds a rate
// code instead of the rate itself; CallinfoRateCodes has the table.
INSTANTIATE_TEST_SUITE_P(Formats, SampleBoardFiles,
                         ::testing::Values(SampleCase{"DoorSys",
                                                      "C:\\TRIBBS\\",
                                                      TDReadDoorSys,
                                                      {.name = kJohn,
                                                       .alias = "Johnny",
                                                       .city = kCity,
                                                       .phone = kPhone,
                                                       .port = 1,
                                                       .rate = 28800,
                                                       .node = 1,
                                                       .security = 20,
                                                       .minutes = 45,
                                                       .ansi = 1}},
                                           SampleCase{"DoorSysOnComTwo",
                                                      "C:\\TRIBBS\\NODE2\\",
                                                      TDReadDoorSys,
                                                      {.name = "Mary Jones",
                                                       .alias = "MJ",
                                                       .city = kCity,
                                                       .phone = "217-555-0103",
                                                       .port = 2,
                                                       .rate = 14400,
                                                       .node = 2,
                                                       .security = 10,
                                                       .minutes = 60,
                                                       .ansi = 1}},
                                           SampleCase{"Dorinfo",
                                                      "C:\\TRIBBS\\",
                                                      TDReadDorinfo,
                                                      {.name = "JOHN SMITH",
                                                       .alias = "JOHN SMITH",
                                                       .city = kCity,
                                                       .port = 1,
                                                       .rate = 28800,
                                                       .security = 20,
                                                       .minutes = 45,
                                                       .ansi = 1}},
                                           SampleCase{"Callinfo",
                                                      "C:\\TRIBBS\\",
                                                      TDReadCallinfo,
                                                      {.name = kJohn,
                                                       .alias = kJohn,
                                                       .city = kCity,
                                                       .phone = kPhone,
                                                       .port = 1,
                                                       .rate = 19200,
                                                       .node = 1,
                                                       .security = 20,
                                                       .minutes = 45,
                                                       .ansi = 1,
                                                       .error_correcting = 1}},
                                           SampleCase{"SFDoors",
                                                      "C:\\TRIBBS\\",
                                                      TDReadSFDoors,
                                                      {.name = kJohn,
                                                       .alias = kJohn,
                                                       .port = 1,
                                                       .rate = 28800,
                                                       .node = 1,
                                                       .security = 20,
                                                       .minutes = 45,
                                                       .ansi = 1,
                                                       .error_correcting = 1}},
                                           SampleCase{"PCBoardSys",
                                                      "C:\\TRIBBS\\",
                                                      TDReadPCBoardSys,
                                                      {.name = "JOHN SMITH",
                                                       .alias = "JOHN SMITH",
                                                       .city = kCity,
                                                       .phone = kPhone,
                                                       .port = 1,
                                                       .rate = 28800,
                                                       .node = 1,
                                                       .security = 20,
                                                       .minutes = 45,
                                                       .ansi = 1}},
                                           SampleCase{"ChainTxt",
                                                      "C:\\TRIBBS\\",
                                                      TDReadChainTxt,
                                                      {.name = kJohn,
                                                       .alias = "Johnny",
                                                       .port = 1,
                                                       .rate = 28800,
                                                       .security = 20,
                                                       .minutes = 45,
                                                       .ansi = 1}},
                                           SampleCase{"TriBBSSys",
                                                      "C:\\TRIBBS\\",
                                                      TDReadTriBBSSys,
                                                      {.name = kJohn,
                                                       .alias = "Johnny",
                                                       .phone = kPhone,
                                                       .port = 1,
                                                       .rate = 28800,
                                                       .node = 1,
                                                       .security = 20,
                                                       .minutes = 45,
                                                       .ansi = 1,
                                                       .error_correcting = 1}},
                                           SampleCase{"TriBBSSysOnNodeTwo",
                                                      "C:\\TRIBBS\\NODE2\\",
                                                      TDReadTriBBSSys,
                                                      {.name = "Mary Jones",
                                                       .alias = "MJ",
                                                       .phone = "217-555-0103",
                                                       .port = 2,
                                                       .rate = 28800,
                                                       .node = 2,
                                                       .security = 10,
                                                       .minutes = 60,
                                                       .ansi = 1,
                                                       .error_correcting = 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- real boards' files -------------------------------------------------------------------

struct RealCase {
    const char* sample; // file name in tests/fixtures/dropfiles
    // The name that the reader looks for; the sample is copied under it because its own name
    // starts with its origin.
    const char* drop_file;
    void (*reader)();
    Caller expected;
};

void PrintTo(const RealCase& c, std::ostream* o) {
    *o << c.sample;
}

class RealBoards : public ::testing::TestWithParam<RealCase> {};

// Each sample is copied into a fresh directory under the name its reader expects, so the fixture
// itself is never opened by the kit. The check that it exists comes first, so a missing fixture is
// reported by its path and not as a failed copy.
TEST_P(RealBoards, ReadAsTheSysopExpects) {
    const RealCase& c = GetParam();
    std::filesystem::path sample =
        std::filesystem::path(KEL_SOURCE_DIR) / "tests" / "fixtures" / "dropfiles" / c.sample;
    ASSERT_TRUE(std::filesystem::exists(sample)) << sample;
    ScratchDir dir;
    dir.boot();
    // The copy below does not create directories, so the node's directory has to be there already.
    dir.mkdirs("NODE1");
    std::filesystem::copy_file(sample, dir.host(std::string("NODE1/") + c.drop_file));
    std::strcpy(doorfilepath, "C:\\NODE1\\");
    EXPECT_EQ(read_with(c.reader), c.expected);
}

// An empty phone in a case means that the file has a blank line there; a phone that is not
// mentioned means that the format has none and the global keeps its preset text.
INSTANTIATE_TEST_SUITE_P(
    Samples, RealBoards,
    ::testing::Values(
        // COM0: and rate 0: a local caller; lines 37 to 52 are read by nobody.
        RealCase{"cycon-odyssey_DOOR.SYS",
                 "DOOR.SYS",
                 TDReadDoorSys,
                 {.name = "CORPORAL CLEGG",
                  .alias = "Corporal Clegg",
                  .city = "Media, PA",
                  .phone = "215 566-4648",
                  .port = 0,
                  .rate = 0,
                  .node = 2,
                  .security = 255,
                  .minutes = 32756,
                  .ansi = 1}},
        // LF line ends, "COM4" without a colon, the original 31-line form without an alias.
        RealCase{"roo_DOOR.SYS",
                 "DOOR.SYS",
                 TDReadDoorSys,
                 {.name = "Frank Boyd",
                  .alias = "Frank Boyd",
                  .city = "Lsiefj",
                  .phone = "",
                  .port = 4,
                  .rate = 19200,
                  .node = 1,
                  .security = 9,
                  .minutes = 998,
                  .ansi = 1}},
        // Seconds left as "   2259.58": 2259 seconds, 37 whole minutes.
        RealCase{"Dominion_CHAIN.TXT",
                 "CHAIN.TXT",
                 TDReadChainTxt,
                 {.name = "MARK S. ATKINSON",
                  .alias = "ANTONIN ARTAUD",
                  .port = 1,
                  .rate = 2400,
                  .security = 90,
                  .minutes = 37,
                  .ansi = 1}},
        // Rate line "38400 BAUD,N,8,1".
        RealCase{"Jezebel_DORINFO1.DEF",
                 "DORINFO1.DEF",
                 TDReadDorinfo,
                 {.name = "Jason Kessler",
                  .alias = "Jason Kessler",
                  .city = "Port Orchard, WA",
                  .port = 2,
                  .rate = 38400,
                  .security = 10,
                  .minutes = 60,
                  .ansi = 1}}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so other characters are
        // replaced: "roo_DOOR.SYS" becomes "roo_DOOR_SYS". The cast is needed because isalnum is
        // undefined for negative values, which a plain char can have.
        std::string n = info.param.sample;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// ---- small files spelt out ----------------------------------------------------------------

std::string dos_lines(const std::vector<std::string>& lines, const char* end = "\r\n") {
    // The last line gets its line end too; a test that wants a file without one has to cut it off
    // afterwards.
    std::string s;
    for (const std::string& l : lines)
        s += l + end;
    return s;
}

// A DOOR.SYS of the full 52-line form, with lines replaced by line number (from 1).
std::string door_sys(std::vector<std::pair<int, std::string>> changes, const char* end = "\r\n") {
    // The filler "0" is valid both as text and as a number, so a test need only state the lines it
    // is about. The five lines set below are the port (1), the rate (2), the name (10), the
    // graphics flag (20) and the alias (36).
    std::vector<std::string> lines(52, "0");
    lines[0] = "COM1:";
    lines[1] = "2400";
    lines[9] = "JOHN SMITH";
    lines[19] = "GR";
    lines[35] = "JOHNNY";
    // Changes are applied after the presets and so win over them. The index is not checked: a line
    // number must lie between 1 and 52.
    for (auto& [number, text] : changes)
        lines[std::size_t(number - 1)] = text;
    return dos_lines(lines, end);
}

// A CALLINFO.BBS (35 lines) with lines replaced.
std::string callinfo(std::vector<std::pair<int, std::string>> changes) {
    // 35 lines is also the least the reader accepts, since the ShortCallinfo case with 34 fails.
    // Line numbers in the changes run from 1 to 35.
    std::vector<std::string> lines(35, "0");
    lines[0] = "JOHN SMITH";
    for (auto& [number, text] : changes)
        lines[std::size_t(number - 1)] = text;
    return dos_lines(lines);
}

// A CHAIN.TXT (21 lines) with lines replaced.
std::string chain_txt(std::vector<std::pair<int, std::string>> changes) {
    // The reader needs all 21 lines; ShortChainTxt shows that 20 are too few. Everything is "0"
    // unless changed, the name included.
    std::vector<std::string> lines(21, "0");
    for (auto& [number, text] : changes)
        lines[std::size_t(number - 1)] = text;
    return dos_lines(lines);
}

class SmallFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.boot();
        dir.mkdirs("NODE1");
        std::strcpy(doorfilepath, "C:\\NODE1\\");
    }
    // Writes the file and reads it at once, with the globals preset anew, so loops can call it
    // with the same file name and no case sees the results of the one before.
    Caller read(const char* name, const std::string& bytes, void (*reader)()) {
        dir.write(std::string("NODE1/") + name, bytes);
        return read_with(reader);
    }
    ScratchDir dir;
};

TEST_F(SmallFiles, DoorSysPortLines) {
    struct Case {
        std::string port_line, rate_line;
        int port;
        long rate;
    };
    // A port of 0 marks a local caller and forces the rate to 0, even though the rate line says
    // 2400. A line with no digit after COM, or an empty one, counts as port 0 as well. The colon
    // is optional, and text after the rate's digits is ignored.
    for (const Case& c : {Case{"COM0:", "2400", 0, 0}, Case{"COM1", "2400", 1, 2400},
                          Case{"COM2:", "19200", 2, 19200}, Case{"COM", "2400", 0, 0},
                          Case{"", "2400", 0, 0}, Case{"COM3:", "38400 BAUD", 3, 38400}}) {
        Caller got =
            read("DOOR.SYS", door_sys({{1, c.port_line}, {2, c.rate_line}}), TDReadDoorSys);
        EXPECT_EQ(got.port, c.port) << c.port_line;
        EXPECT_EQ(got.rate, c.rate) << c.port_line;
    }
}

TEST_F(SmallFiles, FlagLinesMatchExactly) {
    struct Case {
        const char* file;
        std::string bytes;
        void (*reader)();
        int ansi;
    };
    for (const Case& c : {
             // The comparison is exact in case and length: "gr" and "GR " with a trailing blank
             // both give 0. A mismatch stores 0 and does not keep the preset value, unlike the
             // error-correction line further down.
             Case{"DOOR.SYS", door_sys({{20, "GR"}}), TDReadDoorSys, 1},
             Case{"DOOR.SYS", door_sys({{20, "gr"}}), TDReadDoorSys, 0},
             Case{"DOOR.SYS", door_sys({{20, "NG"}}), TDReadDoorSys, 0},
             Case{"DOOR.SYS", door_sys({{20, "GR "}}), TDReadDoorSys, 0},
             Case{"CALLINFO.BBS", callinfo({{6, "COLOR"}}), TDReadCallinfo, 1},
             Case{"CALLINFO.BBS", callinfo({{6, "color"}}), TDReadCallinfo, 0},
             Case{"CHAIN.TXT", chain_txt({{14, "1"}}), TDReadChainTxt, 1},
             Case{"CHAIN.TXT", chain_txt({{14, "0"}}), TDReadChainTxt, 0},
         })
        EXPECT_EQ(read(c.file, c.bytes, c.reader).ansi, c.ansi) << c.file << c.bytes.size();

    // An error-correction line that does not match leaves the flag alone.
    EXPECT_EQ(read("CALLINFO.BBS", callinfo({{33, "MNP/ARQ connection"}}), TDReadCallinfo)
                  .error_correcting,
              kKeptWord);
    // This differs from the text above only in its capital C, which is enough to make it match and
    // set the flag.
    EXPECT_EQ(read("CALLINFO.BBS", callinfo({{33, "MNP/ARQ Connection"}}), TDReadCallinfo)
                  .error_correcting,
              1);
}

TEST_F(SmallFiles, CallinfoRateCodes) {
    struct Case {
        const char* code;
        long rate;
    };
    // Code 5 stores a rate of 0. The numbers 7 and -1 are no known codes and leave the rate as it
    // was. "X" does not count as unknown: it converts to 0 and so gives 2400, as code 0 does.
    for (Case c :
         {Case{"0", 2400}, Case{"1", 300}, Case{"2", 1200}, Case{"3", 9600}, Case{"4", 19200},
          Case{"5", 0}, Case{"7", kKeptRate}, Case{"-1", kKeptRate}, Case{"X", 2400}})
        EXPECT_EQ(read("CALLINFO.BBS", callinfo({{2, c.code}}), TDReadCallinfo).rate, c.rate)
            << c.code;
}

TEST_F(SmallFiles, ChainTxtSecondsBecomeWholeMinutes) {
    struct Case {
        const char* seconds;
        int minutes;
    };
    // The division drops the remainder toward zero, so 59 seconds is 0 minutes and -119 is -1, not
    // -2. A fraction is cut off before dividing.
    for (Case c : {Case{"119", 1}, Case{"59", 0}, Case{"600", 10}, Case{"  2259.58", 37},
                   Case{"-119", -1}, Case{"65596", 1}}) // 65596 keeps its low 16 bits: 60
        EXPECT_EQ(read("CHAIN.TXT", chain_txt({{16, c.seconds}}), TDReadChainTxt).minutes,
                  c.minutes)
            << c.seconds;
}

TEST_F(SmallFiles, NumbersAreReadAsAtolDoesAndKeptAsWords) {
    struct Case {
        const char* line;
        int security;
    };
    // Conversion skips leading blanks, accepts a sign and stops at the first character that is not
    // a digit; with no digits it gives 0. The result is then cut to 16 bits: 70000 - 65536 = 4464.
    for (Case c : {Case{"  42abc", 42}, Case{"abc", 0}, Case{"", 0}, Case{"-5", -5},
                   Case{"70000", 4464}, Case{"+12", 12}})
        EXPECT_EQ(read("DOOR.SYS", door_sys({{15, c.line}}), TDReadDoorSys).security, c.security)
            << c.line;
}

TEST_F(SmallFiles, LineEndsOfEitherKindAndNoLastLineEnd) {
    // The city and phone are "0" because door_sys fills unnamed lines with it. The same result is
    // expected from both files below, so the line ends must make no difference to any field.
    Caller expected{.name = "JOHN SMITH",
                    .alias = "JOHNNY",
                    .city = "0",
                    .phone = "0",
                    .port = 1,
                    .rate = 2400,
                    .node = 0,
                    .security = 0,
                    .minutes = 0,
                    .ansi = 1};
    EXPECT_EQ(read("DOOR.SYS", door_sys({}, "\n"), TDReadDoorSys), expected);
    std::string no_last_end = door_sys({});
    no_last_end.resize(no_last_end.size() - 2);
    EXPECT_EQ(read("DOOR.SYS", no_last_end, TDReadDoorSys), expected);
}

TEST_F(SmallFiles, DorinfoJoinsTheTwoNameLines) {
    std::vector<std::string> lines = {"BOARD", "JOE",   "SYSOP", "COM1", "2400", "0",
                                      "JOHN",  "SMITH", "TOWN",  "1",    "10",   "30"};
    Caller got = read("DORINFO1.DEF", dos_lines(lines), TDReadDorinfo);
    EXPECT_EQ(got.name, "JOHN SMITH");
    EXPECT_EQ(got.alias, "JOHN SMITH");
    // The format has no node number, so the preset value has to survive.
    EXPECT_EQ(got.node, kKeptWord);
    // Joined, the two names would take 121 characters, but the global holds 80. The first name and
    // the blank use 61, which leaves 19 for the last name.
    lines[6] = std::string(60, 'F');
    lines[7] = std::string(60, 'L');
    EXPECT_EQ(read("DORINFO1.DEF", dos_lines(lines), TDReadDorinfo).name,
              std::string(60, 'F') + " " + std::string(19, 'L'));
}

TEST_F(SmallFiles, CallerTextKeepsCodePageLettersAndLosesControlCharacters) {
    struct Case {
        std::string line, kept;
    };
    // Bytes above 0x7F stay, while those below a blank and 0x7F itself are dropped. Only the
    // escape byte of an ANSI sequence goes, so its remaining characters, such as "[2J", stay as
    // harmless text. The extra CR goes in the same way, and 100 characters are cut to the 80 that
    // fit.
    for (const Case& c : {
             Case{"Jos\x82 M\x81ller \xE1", "Jos\x82 M\x81ller \xE1"},
             Case{"JOHN\x1b[2J\x1b[31mSMITH", "JOHN[2J[31mSMITH"},
             Case{"JOHN SMITH\r", "JOHN SMITH"},
             Case{"JOHN\tSMITH\x7F\x07", "JOHNSMITH"},
             Case{std::string(100, 'N'), std::string(80, 'N')},
         }) {
        // The same text is placed in the name, city and alias lines, to show that all three go
        // through the same filter.
        Caller got =
            read("DOOR.SYS", door_sys({{10, c.line}, {11, c.line}, {36, c.line}}), TDReadDoorSys);
        EXPECT_EQ(got.name, c.kept);
        EXPECT_EQ(got.city, c.kept);
        EXPECT_EQ(got.alias, c.kept);
    }
    // A Ctrl-Z ends a text file, so the fields after it are missing.
    kel::test::ChildResult r = kel::test::run_with_input("", [&] {
        dir.write("NODE1/DOOR.SYS", door_sys({{10, "JOHN\x1aSMITH"}}));
        TDReadDoorSys();
        // Reached only if the reader returns, and then the exit code of 0 fails the check below.
        return 0;
    });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, kel::test::with_host_file(
                         "\xFE Error reading file: C:\\NODE1\\DOOR.SYS!\n\a\a", dir.root()));
}

TEST_F(SmallFiles, ALineOfMoreThan255CharactersCountsAsTwo) {
    // The name line's remainder is read as line 11, so everything after it moves down one.
    std::vector<std::string> lines = {"1", "JOHN", "0", "50",   "0", "Y", "30", "PHONE", "0",
                                      "0", "2",    "1", "2400", "0", "0", "0",  "0",     "0"};
    lines[1] = std::string(255, 'A') + "REST";
    Caller got = read("TRIBBS.SYS", dos_lines(lines) + "ALIAS\r\n", TDReadTriBBSSys);
    // The piece that was read has 255 characters, but the name global keeps just the first 80.
    EXPECT_EQ(got.name, std::string(80, 'A'));
    EXPECT_EQ(got.security, 0) << "line 4 now holds what was written as line 3";
    EXPECT_EQ(got.alias, "0");
}

// PCBOARD.SYS and USERS laid out byte by byte here.
struct PCBoardFiles {
    // The sizes are the smallest that the reader accepts: ShortPCBoardSys has 127 bytes and
    // ShortUsers 399, and both fail. Offsets into the two strings count from 0.
    std::string pcboard = std::string(128, ' ');
    std::string users = std::string(400, ' ');
    PCBoardFiles() {
        put(pcboard, 11, "Y");
        put(pcboard, 18, "2400 ");
        put(pcboard, 84, "JOHN SMITH");
        // The minutes are a 16-bit number with the low byte first: 45 + 0 * 256.
        pcboard[109] = 45, pcboard[110] = 0;
        // The node is a binary byte, while the port below is a digit character.
        pcboard[111] = 3;
        pcboard[125] = '2';
        put(users, 25, "TOWN, ST");
        put(users, 61, "555-1234");
        // The security level is stored as a byte with the value 20, not as the text "20".
        users[107] = char(20);
    }
    // Overwrites as many characters as the text has, so the length and the offsets of the other
    // fields stay the same. The text must fit before the end of the string, or the record would
    // grow.
    static void put(std::string& s, std::size_t at, const std::string& text) {
        s.replace(at, text.size(), text);
    }
};

TEST_F(SmallFiles, PCBoardSysFieldsAreStrippedAndBinaryValuesDecoded) {
    PCBoardFiles f;
    // The reader takes the city, phone and security level from USERS, and read writes only the
    // file it is given, so this one has to be in place first.
    dir.write("NODE1/USERS", f.users);
    Caller got = read("PCBOARD.SYS", f.pcboard, TDReadPCBoardSys);
    EXPECT_EQ(got, (Caller{.name = "JOHN SMITH",
                           .alias = "JOHN SMITH",
                           .city = "TOWN, ST",
                           .phone = "555-1234",
                           .port = 2,
                           .rate = 2400,
                           .node = 3,
                           .security = 20,
                           .minutes = 45,
                           .ansi = 1}));

    // A local caller, odd bytes: NUL and line ends inside the name, a negative node, a
    // security level above 127, minutes above 255 and below zero.
    PCBoardFiles::put(f.pcboard, 18, "Local");
    f.pcboard[125] = '0';
    f.pcboard[11] = 'N';
    // The length is given because the text contains a NUL, at which the string would otherwise
    // end. All 14 characters go in, covering the 10 of the earlier name. The leading blanks, the
    // NUL and the line end are dropped, which leaves JOHNSMITH.
    PCBoardFiles::put(f.pcboard, 84, std::string("  JO\0HN\r\nSMITH", 14));
    // The node byte is read as signed, so 0xFF is -1.
    f.pcboard[111] = char(0xFF);
    // Low byte first: 0x2C + 0x01 * 256 = 44 + 256 = 300.
    f.pcboard[109] = char(0x2C), f.pcboard[110] = char(0x01);
    // The security byte is read as unsigned; as a signed one, 200 would come out as -56.
    f.users[107] = char(200);
    // Blanks out the earlier phone number; a field of blanks alone is stripped to an empty string.
    PCBoardFiles::put(f.users, 61, std::string(13, ' '));
    // USERS has to be written again, because the changes so far are only in the string.
    dir.write("NODE1/USERS", f.users);
    got = read("PCBOARD.SYS", f.pcboard, TDReadPCBoardSys);
    EXPECT_EQ(got, (Caller{.name = "JOHNSMITH",
                           .alias = "JOHNSMITH",
                           .city = "TOWN, ST",
                           .phone = "",
                           .port = 0,
                           .rate = 0,
                           .node = -1,
                           .security = 200,
                           .minutes = 300,
                           .ansi = 0}));
    // Both bytes at 0xFF make the 16-bit value -1, so the minutes are signed, unlike the security
    // byte.
    f.pcboard[109] = char(0xFF), f.pcboard[110] = char(0xFF);
    f.pcboard[125] = '9';
    got = read("PCBOARD.SYS", f.pcboard, TDReadPCBoardSys);
    EXPECT_EQ(got.minutes, -1);
    EXPECT_EQ(got.port, 9) << "passed on; the port driver leaves such a port closed";
}

TEST(TextHelpers, StripSpacesAndStrChar) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Blanks go from both ends and stay in the middle; a text of blanks alone becomes empty, and
    // an empty one is left as it is.
    for (Case c : {Case{"  JOHN SMITH   ", "JOHN SMITH"}, Case{"     ", ""}, Case{"", ""},
                   Case{"A ", "A"}, Case{" A", "A"}, Case{"A  B", "A  B"}}) {
        char buf[32];
        // The text is changed in place, so it is copied out of the constant first. The buffer has
        // to hold the longest case, 15 characters and a NUL.
        std::strcpy(buf, c.in);
        TDStripSpaces(buf);
        EXPECT_STREQ(buf, c.out) << "'" << c.in << "'";
    }
    // StrChar is given no size, so the caller must leave room. The longest result here is four
    // characters and a NUL, in a buffer of 8.
    char s[8] = "AB";
    StrChar(s, 'C');
    EXPECT_STREQ(s, "ABC");
    // Appending a NUL changes nothing, and the next call still adds its character directly after
    // the C.
    StrChar(s, '\0');
    EXPECT_STREQ(s, "ABC");
    StrChar(s, char(0xE1));
    EXPECT_STREQ(s, "ABC\xE1");
}

// ---- failures -----------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files; // below NODE1/
    // Makes USERS a directory, so that the name exists but cannot be opened as a file. This gives
    // a different message from a USERS that is missing.
    bool users_is_directory;
    void (*reader)();
    // The exact output, bells included. The messages do not end alike: the one for a failed read
    // has its line feed before the two bells, the other two have it after them.
    const char* output;
};

void PrintTo(const FailureCase& c, std::ostream* o) {
    *o << c.name;
}

class Failures : public ::testing::TestWithParam<FailureCase> {};

// The files and doorfilepath are prepared first and the reader alone runs in the child, since a
// failing reader ends its process. Its exit code and output are then compared here.
TEST_P(Failures, PrintTheirMessageAndEndWithCodeOne) {
    const FailureCase& c = GetParam();
    ScratchDir dir;
    dir.boot();
    dir.mkdirs("NODE1");
    for (auto& [name, bytes] : c.files)
        dir.write("NODE1/" + name, bytes);
    if (c.users_is_directory) dir.mkdirs("NODE1/USERS");
    std::strcpy(doorfilepath, "C:\\NODE1\\");
    kel::test::ChildResult r = kel::test::run_with_input("", [&] {
        c.reader();
        // A reader that accepts the bad file gets this far, and the 0 then fails the exit code
        // check.
        return 0;
    });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, kel::test::with_host_file(c.output, dir.root()));
}

// A PCBOARD.SYS of full length, so the reader gets past it and the failure comes from USERS. It
// must be defined before the cases below, which copy it while the program is starting up.
const std::string kPCBoard(128, ' ');

INSTANTIATE_TEST_SUITE_P(
    Readers, Failures,
    ::testing::Values(FailureCase{"Missing",
                                  {},
                                  false,
                                  TDReadDoorSys,
                                  "\xFE ERROR: C:\\NODE1\\DOOR.SYS not found!\a\a\n"},
                      FailureCase{"TriBBSSysOfEighteenLines",
                                  {{"TRIBBS.SYS", dos_lines(std::vector<std::string>(18, "1"))}},
                                  false,
                                  TDReadTriBBSSys,
                                  "\xFE Error reading file: C:\\NODE1\\TRIBBS.SYS!\n\a\a"},
                      FailureCase{"DoorSysEndingBeforeTheShortFormsEnd",
                                  {{"DOOR.SYS", dos_lines(std::vector<std::string>(30, "1"))}},
                                  false,
                                  TDReadDoorSys,
                                  "\xFE Error reading file: C:\\NODE1\\DOOR.SYS!\n\a\a"},
                      FailureCase{"DoorSysEndingBetweenTheShortFormAndTheAlias",
                                  {{"DOOR.SYS", dos_lines(std::vector<std::string>(33, "1"))}},
                                  false,
                                  TDReadDoorSys,
                                  "\xFE Error reading file: C:\\NODE1\\DOOR.SYS!\n\a\a"},
                      FailureCase{"EmptyDorinfo",
                                  {{"DORINFO1.DEF", ""}},
                                  false,
                                  TDReadDorinfo,
                                  "\xFE Error reading file: C:\\NODE1\\DORINFO1.DEF!\n\a\a"},
                      FailureCase{"ShortCallinfo",
                                  {{"CALLINFO.BBS", dos_lines(std::vector<std::string>(34, "1"))}},
                                  false,
                                  TDReadCallinfo,
                                  "\xFE Error reading file: C:\\NODE1\\CALLINFO.BBS!\n\a\a"},
                      FailureCase{"ShortSFDoors",
                                  {{"SFDOORS.DAT", dos_lines(std::vector<std::string>(23, "1"))}},
                                  false,
                                  TDReadSFDoors,
                                  "\xFE Error reading file: C:\\NODE1\\SFDOORS.DAT!\n\a\a"},
                      FailureCase{"ShortChainTxt",
                                  {{"CHAIN.TXT", dos_lines(std::vector<std::string>(20, "1"))}},
                                  false,
                                  TDReadChainTxt,
                                  "\xFE Error reading file: C:\\NODE1\\CHAIN.TXT!\n\a\a"},
                      FailureCase{"ShortPCBoardSys",
                                  {{"PCBOARD.SYS", std::string(127, ' ')},
                                   {"USERS", std::string(400, ' ')}},
                                  false,
                                  TDReadPCBoardSys,
                                  "\xFE Error reading file: C:\\NODE1\\PCBOARD.SYS!\n\a\a"},
                      FailureCase{"MissingUsers",
                                  {{"PCBOARD.SYS", kPCBoard}},
                                  false,
                                  TDReadPCBoardSys,
                                  "\xFE ERROR: C:\\NODE1\\USERS not found!\a\a\n"},
                      FailureCase{"ShortUsers",
                                  {{"PCBOARD.SYS", kPCBoard}, {"USERS", std::string(399, ' ')}},
                                  false,
                                  TDReadPCBoardSys,
                                  "\xFE Error reading file: C:\\NODE1\\USERS!\n\a\a"},
                      FailureCase{"UsersThatCannotBeOpened",
                                  {{"PCBOARD.SYS", kPCBoard}},
                                  true,
                                  TDReadPCBoardSys,
                                  "\xFE ERROR opening file: C:\\NODE1\\USERS!\a\a\n"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
