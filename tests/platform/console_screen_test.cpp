// The DOS console once the local screen is up on the sysop's terminal: standard output goes
// through the BIOS teletype into video memory and lines are read from the BIOS keyboard with
// their echo there. Before the first video call, and with standard output redirected, the
// console stays the plain teletype of the host.
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/files.h"
#include "platform/host/host_time.h"
#include "platform/machine.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using kel::test::PtyChild;

// The text of video memory row `row` (from 0), trailing blanks cut.
std::string video_row(int row) {
    std::string s;
    for (int c = 0; c < 80; ++c)
        s += char(pc::peekb(0xB800, std::uint16_t(row * 160 + c * 2)));
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

void start_local_screen() {
    pc::REGS r{};
    r.h.ah = 0x0F; // any video call brings the local screen up
    pc::int86(0x10, &r, &r);
}

std::string read_text(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class ConsoleOnScreen : public ::testing::Test {
  protected:
    void SetUp() override {
        report =
            std::filesystem::temp_directory_path() / ("kelscreen." + std::to_string(::getpid()));
    }
    void TearDown() override { std::filesystem::remove(report); }
    // Boots a machine whose local console is the child's controlling terminal.
    static void boot() {
        ::setenv("LANG", "C.UTF-8", 1);
        pc::Wiring w = pc::Wiring::detached();
        w.console = "";
        pc::boot(w, pc::host::make_host_time());
    }
    std::filesystem::path report;
};

TEST_F(ConsoleOnScreen, OutputAndLineInputGoThroughTheBiosScreenAndKeyboard) {
    std::string path = report.string();
    PtyChild child([path] {
        boot();
        pc::printf("plain before\n");
        pc::fflush(pc::std_out());
        start_local_screen();
        pc::printf("\xFE Name: ");
        char name[32] = "";
        bool got = pc::gets_s(name, sizeof name) != nullptr;
        pc::printf("A\tB\a\n");
        pc::fflush(pc::std_out());
        std::ofstream(path) << (got ? name : "(none)") << "\n"
                            << video_row(0) << "\n"
                            << video_row(1) << "\n"
                            << video_row(2) << "\n";
        return 0;
    });
    ASSERT_TRUE(child.expect("plain before")) << child.output();
    ASSERT_TRUE(child.expect("Name:")) << "the prompt is drawn on the local screen\n"
                                       << child.output();
    child.type("Jany\x7F"
               "e\r");
    EXPECT_EQ(child.finish().exit_code, 0);
    // The name as typed and edited, the screen as the BIOS teletype left it: the prompt with
    // its echo, then a tab to column 9; nothing of the plain output went into video memory.
    EXPECT_EQ(read_text(report), "Jane\n\xFE Name: Jane\nA       B\n\n");
}

TEST_F(ConsoleOnScreen, RedirectedOutputKeepsItsFile) {
    std::string path = report.string();
    std::string out = path + ".out";
    PtyChild child([path, out] {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::close(fd);
        boot();
        pc::printf("to the file\n");
        start_local_screen();
        pc::printf("also to the file\n");
        pc::fflush(pc::std_out());
        std::ofstream(path) << "[" << video_row(0) << "]";
        return 0;
    });
    EXPECT_EQ(child.finish().exit_code, 0);
    EXPECT_EQ(read_text(out), "to the file\nalso to the file\n");
    EXPECT_EQ(read_text(report), "[]");
    std::filesystem::remove(out);
}

} // namespace
