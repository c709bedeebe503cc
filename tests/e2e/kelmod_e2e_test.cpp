// KELMOD as the sysop runs it: the real executable in a real terminal (tmux), keys typed with
// send-keys, the screen read with capture-pane.
#include "tests/support/door_in_tmux.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/shell.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using kel::test::ScratchDir;
using kel::test::shell_quoted;
using kel::test::TmuxWindow;

std::string line(const char* name, long post, long pts, long up, long down) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%-40s%6ld%6ld%8ld%8ld\r\n", name, post, pts, up, down);
    return buf;
}

TEST(KelmodTerminal, SysopChangesACallersPointsAtTheKeyboard) {
    ScratchDir dir;
    std::string first = line("John Smith", 12, 100, 300, 400);
    std::string second = line("Mary Smithers", 5, 7, 0, 0);
    dir.write("callers.pts", first + second);

    TmuxWindow tmux("kelmod-e2e");
    std::string program = std::string(KEL_BIN_DIR) + "/kelmod";
    // After KELMOD the shell shows its exit code and whether the terminal has its line
    // editing and echo back.
    std::string script = "export LC_ALL=C.UTF-8\ncd " + shell_quoted(dir.root().string()) + " && " +
                         shell_quoted(program) +
                         "; echo EXIT=$?; stty -a | tr ' ;' '\\n\\n' | "
                         "grep -x -e icanon -e -icanon -e echo -e -echo | tr '\\n' ' '; "
                         "echo; sleep 600";
    ASSERT_TRUE(tmux.start(dir.root(), script));

    ASSERT_TRUE(tmux.shows("Modify which caller?:")) << tmux.screen();
    EXPECT_NE(tmux.screen().find("Points Modifier for Kelvane"), std::string::npos);
    tmux.keys("smitx BSpace h Enter"); // a typing slip, rubbed out
    ASSERT_TRUE(tmux.shows("SMITH currently has 100 points available")) << tmux.screen();
    // The shaded block shows as its Unicode glyph, with the cursor on it.
    ASSERT_TRUE(tmux.shows("<A>dd or <S>ubtract points?: \u2592")) << tmux.screen();
    EXPECT_NE(tmux.screen().find("Modify which caller?: smith\n"), std::string::npos)
        << tmux.screen();

    tmux.keys("a");
    ASSERT_TRUE(tmux.shows("Add how many points?:")) << tmux.screen();
    tmux.keys("25 Enter");
    ASSERT_TRUE(tmux.shows("Continue? <Y>es/<N>o/<R>edo:")) << tmux.screen();
    tmux.keys("Y");
    ASSERT_TRUE(tmux.shows("Modify another caller's points?")) << tmux.screen();
    tmux.keys("n");
    ASSERT_TRUE(tmux.shows("EXIT=0")) << tmux.screen();
    ASSERT_TRUE(tmux.shows("icanon echo")) << tmux.screen();
    // The screen was cleared on the way out.
    EXPECT_EQ(tmux.screen().find("Points Modifier"), std::string::npos) << tmux.screen();

    EXPECT_EQ(dir.read("callers.pts"), line("John Smith", 12, 125, 300, 400) + second);
}

} // namespace
