// A scratch board for data kit tests: a temporary host directory wired as drive C: of a fresh
// test machine, and raw byte access to the files below it. The byte helpers spell out the
// board's little-endian layouts on their own, sharing nothing with the kit's record code.
#pragma once

#include "tests/support/test_machine.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kel::test {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& b, std::size_t at, int v) {
    b.at(at) = std::uint8_t(v);
    b.at(at + 1) = std::uint8_t(unsigned(v) >> 8);
}
inline void put32(Bytes& b, std::size_t at, long v) {
    for (int i = 0; i < 4; ++i)
        b.at(at + i) = std::uint8_t((unsigned long)v >> (8 * i));
}
inline int get16(const Bytes& b, std::size_t at) {
    return std::int16_t(b.at(at) | (b.at(at + 1) << 8));
}
inline long get32(const Bytes& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | b.at(at + i);
    return std::int32_t(v);
}
inline void put_text(Bytes& b, std::size_t at, const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i)
        b.at(at + i) = std::uint8_t(s[i]);
}
inline std::string get_text(const Bytes& b, std::size_t at, std::size_t width) {
    std::string s;
    for (std::size_t i = 0; i < width && b.at(at + i); ++i)
        s += char(b.at(at + i));
    return s;
}

class ScratchBoard {
  public:
    // Drive C: is the scratch directory; `dirs` are created below it ("BBS/MWORK").
    explicit ScratchBoard(std::initializer_list<const char*> dirs = {"BBS/MWORK"},
                          bool share_resident = true) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kelboard.XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        root_ = ::mkdtemp(buf.data());
        for (const char* d : dirs)
            std::filesystem::create_directories(root_ / d);
        pc::Wiring w = pc::Wiring::detached();
        w.drives['C' - 'A'] = root_.string();
        w.share = share_resident;
        clock_ = &boot_test_machine(w);
    }
    ~ScratchBoard() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    ScratchBoard(const ScratchBoard&) = delete;
    ScratchBoard& operator=(const ScratchBoard&) = delete;

    pc::FakeTime& clock() { return *clock_; }
    std::filesystem::path host(const std::string& rel) const { return root_ / rel; }

    void write(const std::string& rel, const Bytes& bytes) const {
        std::ofstream f(host(rel), std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    Bytes read(const std::string& rel) const {
        std::ifstream f(host(rel), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    bool exists(const std::string& rel) const { return std::filesystem::exists(host(rel)); }

  private:
    std::filesystem::path root_;
    pc::FakeTime* clock_ = nullptr;
};

} // namespace kel::test
