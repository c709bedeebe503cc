#include "installer/bulletin.h"

#include "installer/installer_state.h"
#include "platform/files.h"

#include <string>

namespace kelinst {

void open_bulletin(bool append) {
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
    if (display) pc::fprintf(display, "\t%-40s\t%s\n", doorname, points);
}

void close_bulletin() {
    if (display) pc::fclose(display);
    display = nullptr;
}

} // namespace kelinst
