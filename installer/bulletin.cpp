/*
 * Keeps the points summary in the board's bulletin. A block is gathered in memory: open_bulletin
 * starts it, write_bulletin_line adds the current door, and save_bulletin writes the whole file
 * anew. close_bulletin saves what is still unsaved and forgets the block. change_bulletin_lines
 * instead edits the file directly, finding a line by building it again with line_of.
 */
#include "installer/bulletin.h"

#include "installer/installer_state.h"
#include "installer/new_version.h"
#include "platform/files.h"

#include <string>
#include <vector>

namespace kelinst {
namespace {

bool open_block = false;
bool adding = false;             // the block goes after the bulletin's old text
std::string before;              // that text
std::vector<std::string> listed; // the block's lines: a door at one price on several nodes is
                                 // listed once
bool unsaved = false;

// Ends with the colour code and no line end, so the block's first door line shares its line;
// change_bulletin_lines relies on that.
std::string header() {
    // The @X codes are the board's colours: title light magenta, heads cyan, lines yellow.
    return "\r\n\r\n\t\t\t@X0DPoints Summary for Door Usage\r\n\r\n@X0B\tProgram\t\t\t\t\t\t"
           "Points Req'd\r\n\t" +
           std::string(60, '\xC4') + "\r\n\r\n@X0E";
}

// The tab and name are padded to 41 characters: "Chess" gets 35 spaces. A longer name is kept
// whole.
std::string line_of(const char* name, const char* price) {
    std::string line = "\t" + std::string(name);
    if (line.size() < 41) line.resize(41, ' ');
    return line + "\t" + price + "\r\n";
}

std::string read_bulletin() {
    std::string text;
    pc::FILE* f = pc::fopen(kBulletin, "rb");
    if (!f) return text;
    char block[2048];
    for (std::size_t n; (n = pc::fread(block, 1, sizeof block, f)) > 0;)
        text.append(block, n);
    pc::fclose(f);
    return text;
}

bool write_bulletin(const std::string& text) {
    display = open_new_version(kBulletin, "wb");
    if (!display) return false;
    pc::fwrite(text.data(), 1, text.size(), display);
    bool written = put_new_version(display, kBulletin);
    display = nullptr;
    return written;
}

} // namespace

void open_bulletin(bool append) {
    open_block = true;
    adding = append;
    // Read once, so a repeated save writes this text and one block, not a second block.
    before = append ? read_bulletin() : std::string();
    listed.clear();
    unsaved = false;
}

void write_bulletin_line() {
    if (!open_block) return;
    std::string line = line_of(doorname, points);
    for (const std::string& seen : listed)
        if (seen == line) return;
    listed.push_back(line);
    unsaved = true;
}

bool save_bulletin() {
    // An empty block is not appended, but when replacing the bulletin it still writes the header.
    if (!open_block || (adding && listed.empty())) return true;
    std::string text = before + header();
    for (const std::string& line : listed)
        text += line;
    // Cleared even if the write fails, so close_bulletin does not try and report it again.
    unsaved = false;
    if (write_bulletin(text)) return true;
    note_problem("Unable to write %s (is the disk full?)", kBulletin);
    return false;
}

void close_bulletin() {
    if (unsaved) save_bulletin();
    open_block = false;
    listed.clear();
    before.clear();
}

// Changes every matching line; a null `new_name` removes them.
bool change_bulletin_lines(const char* name, const char* price, const char* new_name) {
    std::string text = read_bulletin();
    const std::string old_line = line_of(name, price);
    std::string changed;
    bool found = false;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find("\r\n", at);
        end = end == std::string::npos ? text.size() : end + 2;
        std::string line = text.substr(at, end - at);
        // The first line of a block follows the colour code on the header's last line.
        std::size_t code = line.rfind("@X0E", 0) == 0 ? 4 : 0;
        if (line.compare(code, std::string::npos, old_line) == 0) {
            found = true;
            // The colour code survives a removal, and the next line then follows it directly.
            line.resize(code);
            if (new_name) line += line_of(new_name, price);
        }
        changed += line;
        at = end;
    }
    // Without a match the file is not rewritten, and that counts as success.
    if (!found) return true;
    if (write_bulletin(changed)) return true;
    note_problem("Unable to write %s (is the disk full?)", kBulletin);
    return false;
}

} // namespace kelinst
