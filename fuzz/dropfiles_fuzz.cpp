// The drop file readers over any file contents: the first byte chooses the reader, the rest
// is the file. Enough blank lines follow it that a text reader never runs out of lines, and a
// Ctrl-Z (which ends a text file) is read as another byte, so no input ends the process. The
// globals' texts must stay terminated within their buffers, and the caller's texts free of
// control characters.
#include "fuzz/fuzz_drive.h"
#include "kit/door/door_state.h"
#include "kit/door/dropfiles.h"
#include "platform/clock.h"
#include "platform/machine.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

struct Reader {
    const char* file;
    void (*read)();
};

constexpr Reader kReaders[] = {
    {"DOOR.SYS", TDReadDoorSys},       {"DORINFO1.DEF", TDReadDorinfo},
    {"CALLINFO.BBS", TDReadCallinfo},  {"SFDOORS.DAT", TDReadSFDoors},
    {"PCBOARD.SYS", TDReadPCBoardSys}, {"CHAIN.TXT", TDReadChainTxt},
    {"TRIBBS.SYS", TDReadTriBBSSys},
};

using kel::fuzz::check;

void check_text(const char* text, bool callers) {
    std::size_t length = strnlen(text, 81);
    check(length <= 80);
    if (!callers) return;
    for (std::size_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        check(c >= 0x20 && c != 0x7F);
    }
}

std::filesystem::path drive() {
    return kel::fuzz::scratch_drive("keldropfuzz");
}

void write(const std::string& name, const std::string& bytes) {
    std::ofstream(drive() / name, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    drive();
    const Reader& reader = kReaders[data[0] % std::size(kReaders)];
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if (reader.read == TDReadPCBoardSys) {
        bytes.resize(std::max<std::size_t>(bytes.size(), 528), ' ');
        write("PCBOARD.SYS", bytes.substr(0, 128));
        write("USERS", bytes.substr(128));
    } else {
        for (char& c : bytes)
            if (c == 0x1A) c = 0x1B;
        for (int i = 0; i < 40; ++i)
            bytes += "\r\n";
        write(reader.file, bytes);
    }
    std::strcpy(doorfilepath, "C:\\");
    reader.read();
    check(gfile == nullptr);
    check(std::strcmp(doorfilepath, "C:\\") == 0);
    for (const char* text : {TDUserName, TDAlias, TDCityState, TDPhoneNumber})
        check_text(text, true);
    check(strnlen(gline, sizeof gline) < sizeof gline);
    check(strnlen(gfilename, sizeof gfilename) < sizeof gfilename);
    return 0;
}
