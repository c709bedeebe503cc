#include "installer/bulletin.h"

#include "installer/installer_state.h"
#include "platform/files.h"

#include <string>
#include <vector>

namespace kelinst {
namespace {
// The lines written since the bulletin was opened: a door set up at one price on several
// nodes is listed once.
std::vector<std::string> listed;
} // namespace

void open_bulletin(bool append) {
    listed.clear();
    display = pc::fopen(kBulletin, append ? "a" : "w");
    if (!display) return;
    // The @X codes are the board's colours: title light magenta, heads cyan, lines yellow.
    std::string rule(60, '\xC4');
    pc::fprintf(display,
                "\n\n\t\t\t@X0DPoints Summary for Door Usage\n\n@X0B\tProgram\t\t\t\t\t\tPoints "
                "Req'd\n\t%s\n\n@X0E",
                rule.c_str());
}

void write_bulletin_line() {
    if (!display) return;
    std::string line = "\t" + std::string(doorname);
    if (line.size() < 41) line.resize(41, ' ');
    line += "\t" + std::string(points) + "\n";
    for (const std::string& seen : listed)
        if (seen == line) return;
    listed.push_back(line);
    pc::fputs(line.c_str(), display);
}

void close_bulletin() {
    if (display) pc::fclose(display);
    display = nullptr;
}

} // namespace kelinst
