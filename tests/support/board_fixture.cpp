/*
 * Lays a sample board out in a temporary directory, boots the test machine with it as drive C:,
 * and reads or changes its files from the host side. Construction sets the root that the file
 * helpers build their paths on, and the destructor deletes the tree. The error collector is
 * independent of the board: it swaps the global TBErrorRoutine and gathers text in one shared
 * buffer, so a second collector would empty the first one's text.
 */
#include "tests/support/board_fixture.h"

#include "kit/bbsdata/kit_startup.h"
#include "tests/support/files.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kel::test {

SampleBoard::SampleBoard(pc::Wiring wiring) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelsample.XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable copy that ends in a zero byte.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!::mkdtemp(buf.data())) {
        ADD_FAILURE() << "cannot make a temporary directory";
        // On this path root_ stays empty and clock_ null, so clock() must not be called.
        return;
    }
    root_ = buf.data();
    EXPECT_TRUE(make_sample_board(root_)) << "the sample board could not be written";
    wiring.drives['C' - 'A'] = root_.string();
    clock_ = &boot_test_machine(wiring);
}

SampleBoard::~SampleBoard() {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
}

ByteString SampleBoard::read(const std::string& rel) const {
    // A file that cannot be opened reads as empty; exists() tells the two apart.
    std::ifstream f(host(rel), std::ios::binary);
    return ByteString(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void SampleBoard::write(const std::string& rel, const ByteString& bytes) const {
    std::filesystem::create_directories(host(rel).parent_path());
    std::ofstream f(host(rel), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool SampleBoard::exists(const std::string& rel) const {
    return std::filesystem::exists(host(rel));
}

void use_node(const char* node, const char* node1) {
    std::snprintf(TBNodesMainDirectory, sizeof TBNodesMainDirectory, "%s", node);
    std::snprintf(TBNode1sMainDirectory, sizeof TBNode1sMainDirectory, "%s", node1);
}

namespace {
std::string g_collected;
void collect_error(const char* format, ...) {
    char buf[1024];
    std::va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    g_collected += buf;
    // count() counts these newlines: "a" and then "b\n" collect as "a\nb\n", which makes 2.
    if (g_collected.empty() || g_collected.back() != '\n') g_collected += '\n'; // one a message
}
} // namespace

CollectedErrors::CollectedErrors() {
    g_collected.clear();
    TBErrorRoutine = collect_error;
}
CollectedErrors::~CollectedErrors() {
    TBErrorRoutine = TBDefaultErrorRoutine;
}
const std::string& CollectedErrors::text() const {
    return g_collected;
}
int CollectedErrors::count() const {
    return int(std::count(g_collected.begin(), g_collected.end(), '\n'));
}
void CollectedErrors::clear() {
    g_collected.clear();
}

} // namespace kel::test
