// The door menu reader over any menu file: every entry is read in turn (in the editing
// operations' mode, with the door list, when the first byte is odd), each field stays within
// its width, the reading ends, and an entry written back in the menu's form reads back the
// same. The header copy takes line 1 unchanged.
#include "fuzz/fuzz_drive.h"
#include "installer/door_menu.h"
#include "installer/installer_state.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace kelinst;

struct Entry {
    char type;
    std::string name, batch, level;
    bool operator==(const Entry&) const = default;
};

using kel::fuzz::check;

std::filesystem::path scratch() {
    return kel::fuzz::scratch_drive("kelmenufuzz");
}

std::string get(const char* name) {
    std::ifstream in(scratch() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads every entry of the file; the count is bounded by the bytes it has.
std::vector<Entry> read_all(const char* path, std::size_t bytes, bool editing) {
    doormenu = pc::fopen(path, "rt");
    check(doormenu != nullptr);
    mainchoice = editing ? kEditDoors : 1;
    std::vector<Entry> entries;
    for (doorcount = 0; read_dmenu_line(); ++doorcount) {
        check(entries.size() <= bytes);
        check(strnlen(doorname, sizeof doorname) < sizeof doorname);
        check(strnlen(batchfile, sizeof batchfile) < sizeof batchfile);
        check(strnlen(security, sizeof security) <= 4);
        check(doortype != '\n');
        if (editing && doorcount < kListSlots) check(std::strcmp(dname[doorcount], doorname) == 0);
        entries.push_back({doortype, doorname, batchfile, security});
    }
    check(pc::feof(doormenu));
    check(read_dmenu_line() == 0);
    pc::fclose(doormenu);
    doormenu = nullptr;
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    scratch();
    if (size == 0) return 0;
    bool editing = data[0] & 1;
    std::string menu(reinterpret_cast<const char*>(data + 1), size - 1);
    std::ofstream(scratch() / "DOORS.MNU", std::ios::binary | std::ios::trunc) << menu;

    // Line 1 goes over unchanged, up to the text's end.
    doormenu = pc::fopen("C:\\DOORS.MNU", "rb");
    temp = pc::fopen("C:\\HEADER.MNU", "wb");
    check(doormenu && temp);
    int copied = copy_menu_header();
    pc::fclose(doormenu);
    pc::fclose(temp);
    std::string header = get("HEADER.MNU");
    check(copied == (menu.empty() ? 0 : 1));
    check(menu.compare(0, header.size(), header) == 0);
    check(header.empty() || header.back() == '\n' || header.size() == menu.size());

    std::vector<Entry> entries = read_all("C:\\DOORS.MNU", menu.size(), editing);
    // Entries whose type is a character the text form can carry read back as they were.
    temp = pc::fopen("C:\\AGAIN.MNU", "wt");
    check(temp != nullptr);
    std::vector<Entry> written;
    for (const Entry& e : entries) {
        if (e.type == 0x1A) continue; // a Ctrl-Z would end the text for every reader
        bool carried = true;
        for (const std::string* s : {&e.name, &e.batch, &e.level})
            if (s->find('\x1A') != std::string::npos) carried = false;
        if (!carried) continue;
        doortype = e.type;
        std::strcpy(doorname, e.name.c_str());
        std::strcpy(batchfile, e.batch.c_str());
        std::strcpy(security, e.level.c_str());
        write_dmenu_line();
        written.push_back(e);
    }
    pc::fclose(temp);
    temp = nullptr;
    std::vector<Entry> back = read_all("C:\\AGAIN.MNU", get("AGAIN.MNU").size(), editing);
    check(back == written);
    return 0;
}
