// The door configuration reader over any contents of lines 3 onwards (board name, sysop
// name, locked rate and whatever follows), with line 1 one of the BBS types in any case and
// line 2 a drop file directory with or without its backslash, so that every input reaches a
// drop file reader that finds its file. The kit is started once; each input then runs the
// configuration reader again on the same command line.
#include "fuzz/fuzz_drive.h"
#include "kit/door/door_state.h"
#include "kit/door/startup.h"
#include "platform/clock.h"
#include "platform/machine.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kTypes[] = {"GAP", "PCB", "SF", "RBBS", "WC", "TRIBBS", "WWIV"};
constexpr const char* kDropFiles[] = {"DOOR.SYS",    "DORINFO1.DEF", "CALLINFO.BBS",
                                      "SFDOORS.DAT", "CHAIN.TXT",    "TRIBBS.SYS"};

using kel::fuzz::check;

std::filesystem::path g_root;
char g_program[] = "DOOR";
char g_config[] = "C:\\DOOR.CFG";
char* g_argv[] = {g_program, g_config, nullptr};

void write(const std::string& name, const std::string& bytes) {
    std::ofstream(g_root / name, std::ios::binary | std::ios::trunc) << bytes;
}

void start_once() {
    static bool started = [] {
        g_root = kel::fuzz::scratch_dir("kelcfgfuzz");
        std::filesystem::create_directories(g_root / "DROP");
        std::string lines;
        for (int i = 0; i < 40; ++i)
            lines += "1\r\n";
        for (const char* name : kDropFiles)
            write(std::string("DROP/") + name, lines);
        write("DROP/PCBOARD.SYS", std::string(128, '1'));
        write("DROP/USERS", std::string(400, '1'));
        write("DOOR.CFG", "GAP\r\nC:\\DROP\r\nBBS\r\nSYSOP\r\n0\r\n");
        pc::Wiring w = pc::Wiring::detached();
        w.drives['C' - 'A'] = g_root.string();
        pc::boot(w, std::make_unique<pc::FakeTime>());
        TDInitialize(2, g_argv);
        return true;
    }();
    (void)started;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    start_once();
    if (size == 0) return 0;
    // First byte: the type, the case of each of its letters, and the path's form.
    std::string type = kTypes[data[0] % std::size(kTypes)];
    for (std::size_t i = 0; i < type.size(); ++i)
        if (data[0] & (0x08 << (i % 5)))
            type[i] = char(std::tolower(static_cast<unsigned char>(type[i])));
    const char* path = (data[0] & 0x80) ? "c:\\drop\\" : "C:\\DROP";
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    for (char& c : rest)
        if (c == 0x1A) c = 0x1B;
    write("DOOR.CFG", type + "\r\n" + path + "\r\n" + rest + "\r\n\r\n\r\n\r\n");

    std::strcpy(g_config, "c:\\door.cfg");
    TDReadConfig();
    check(std::strcmp(g_config, "C:\\DOOR.CFG") == 0);
    check(std::strcmp(doorfilepath, "C:\\DROP\\") == 0);
    check(gfile == nullptr);
    for (const char* text : {TDBBSName, TDSysopName, TDUserName, TDAlias})
        check(strnlen(text, 81) <= 80);
    return 0;
}
