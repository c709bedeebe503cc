/*
 * Puts a caller's details into a board's files and runs a whole door program in a child process.
 * The child boots the machine, attaches the line and calls the program; its findings come back to
 * the parent through a report file on the board, while exit code and console output come from the
 * child runner. put_caller only edits board files, and run_door does not call it.
 */
#include "tests/support/door_run.h"

#include "platform/dos.h"
#include "tests/support/child_process.h"
#include "tests/support/door_rig.h"
#include "tests/support/fake_line.h"
#include "tests/support/test_machine.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace kel::test {

std::string without_sequences(const std::string& raw) {
    std::string s;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
            // Skips the parameters and stops on the final byte, which the loop's own ++i then
            // steps over: "\x1b[1;31mHi" leaves "Hi". A sequence cut off by the end of the text is
            // dropped.
            i += 2;
            while (i < raw.size() && !(raw[i] >= '@' && raw[i] <= '~'))
                ++i;
            continue;
        }
        // Looks at the raw text, so a "\r\n" pair keeps its CR.
        if (raw[i] == '\r' && i > 0 && raw[i - 1] == '\n') continue;
        s += raw[i];
    }
    return s;
}

void put_caller(const SampleBoard& board, const std::string& dir, int node, const std::string& name,
                long record, int security) {
    std::string drop = std::to_string(record) + "\r\n" + name + "\r\nSECRET\r\n" +
                       std::to_string(security) +
                       "\r\nN\r\nY\r\n45\r\n555-0102\r\nSpringfield, IL\r\n"
                       "07/04/62\r\n" +
                       std::to_string(node) +
                       "\r\n1\r\n28800\r\n38400\r\nY\r\nY\r\n"
                       "Kelvane Test BBS\r\nJoe Sysop\r\nAlias\r\n";
    board.write(dir + "TRIBBS.SYS", ByteString(drop.begin(), drop.end()));
    // Only bytes 16 to 19 change, and at() throws if the file is shorter. Record 300 (0x012C) is
    // stored as 2C 01 00 00.
    ByteString doors = board.read(dir + "NWORK/DOORS.TMP");
    for (int i = 0; i < 4; ++i) // UserRecordNumber, little-endian at byte 16
        doors.at(16 + std::size_t(i)) = std::uint8_t(std::uint32_t(record) >> (8 * i));
    board.write(dir + "NWORK/DOORS.TMP", doors);
}

DoorRun run_door(const SampleBoard& board, int (*program)(int, char**), const std::string& dir,
                 const std::string& name, std::vector<std::string> args, const std::string& keys,
                 const std::string& input, const std::string& hang_up_after) {
    std::filesystem::path report = board.host("report");
    ChildResult child = run_with_input(input, [&]() -> int {
        pc::Wiring w = pc::Wiring::detached();
        w.drives['C' - 'A'] = board.host("").string();
        pc::FakeTime& clock = boot_test_machine(w, DoorRigOptions::at(21, 30, 0));
        FakeLine& line = attach_fake_line(1);
        if (!hang_up_after.empty())
            line.on_look = [&](FakeLine& l) {
                // Once carrier is down the search is skipped, and a later look never raises it
                // again.
                if (l.status.dcd && std::search(l.sent.begin(), l.sent.end(), hang_up_after.begin(),
                                                hang_up_after.end()) != l.sent.end())
                    l.status.dcd = false;
            };
        line.give(std::vector<std::uint8_t>(keys.begin(), keys.end()));
        pc::setdisk(2);
        pc::chdir(dir.c_str());
        // The name goes in before the pointers are taken, since inserting moves the strings that
        // argv points into.
        args.insert(args.begin(), name);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int code = program(int(args.size()), argv.data());
        // Written only if the program returns. Layout: bytes sent, a NUL, 1840 characters, 1840
        // attributes, then the clock in microseconds as decimal text.
        std::ofstream f(report, std::ios::binary);
        f << std::string(line.sent.begin(), line.sent.end()) << '\0';
        for (int r = 1; r <= 23; ++r)
            f << screen_row(r);
        for (int r = 1; r <= 23; ++r)
            for (int c = 1; c <= 80; ++c)
                f << char(screen_attribute(r, c));
        f << clock.monotonic_us();
        return code;
    });
    DoorRun r;
    r.exit_code = child.exit_code;
    r.out = child.out;
    std::string rep = slurp(report);
    std::filesystem::remove(report);
    std::size_t nul = rep.find('\0');
    // The strict comparison requires at least one clock digit, which stoll needs. Without a
    // complete report the defaults stay, such as seconds at -1.
    if (nul != std::string::npos && rep.size() > nul + 1 + 2 * 23 * 80) {
        r.raw = rep.substr(0, nul);
        r.caller = without_sequences(r.raw);
        for (int row = 1; row <= 23; ++row)
            r.rows[row] = rep.substr(nul + 1 + std::size_t(row - 1) * 80, 80);
        for (std::size_t i = 0; i < 23 * 80; ++i)
            r.attrs.push_back(std::uint8_t(rep[nul + 1 + 23 * 80 + i]));
        r.seconds = double(std::stoll(rep.substr(nul + 1 + 2 * 23 * 80))) / 1e6;
    }
    return r;
}

} // namespace kel::test
