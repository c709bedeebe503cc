// A temporary host directory for file tests, removed at the end, with text access to the
// files below it that goes around the platform's own runtime.
#pragma once

#include "tests/support/test_machine.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kel::test {

class ScratchDir {
  public:
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "keldos.XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        root_ = ::mkdtemp(buf.data());
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path host(const std::string& rel) const { return root_ / rel; }
    void mkdirs(const std::string& rel) const { std::filesystem::create_directories(host(rel)); }
    void write(const std::string& rel, const std::string& bytes) const {
        std::ofstream f(host(rel), std::ios::binary | std::ios::trunc);
        f << bytes;
    }
    std::string read(const std::string& rel) const {
        std::ifstream f(host(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    bool exists(const std::string& rel) const { return std::filesystem::exists(host(rel)); }

    // Boots a fresh test machine with drive C: on this directory.
    pc::FakeTime& boot(bool share = true) const {
        pc::Wiring w = pc::Wiring::detached();
        w.drives['C' - 'A'] = root_.string();
        w.share = share;
        return boot_test_machine(w);
    }

  private:
    std::filesystem::path root_;
};

} // namespace kel::test
