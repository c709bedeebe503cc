// DOS paths on host directories: drive letters through the drive map, a current directory
// per drive, and names matched without regard to case, as DOS names are.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace pc {

// A DOS path made absolute: a drive (0 is A:) and the names below its root.
struct DosPath {
    int drive = 2;
    std::vector<std::string> names;
};

class DosPaths {
  public:
    // `drives` maps A..Z to host directories (empty: "/"). Start-up state: drive C: current,
    // and every drive whose root holds `host_cwd` has it as its current directory.
    DosPaths(const std::array<std::string, 26>& drives, const std::string& host_cwd);

    int current_drive() const { return drive_; }
    void set_current_drive(int d) { drive_ = d; }

    // "X:\A\B" or "\A\B" or "A\..\B": false for a malformed path (no text, a bad drive).
    bool parse(const char* path, DosPath& out) const;
    // The host path, each existing name matched exactly or else without regard to case; a
    // name that matches nothing is kept as given.
    // `matched`, when given, receives the names as the host spells them (as far as they
    // exist).
    std::string host_path(const DosPath& p, std::vector<std::string>* matched = nullptr) const;
    // The host path of the directory holding `p`'s last name.
    std::string host_parent(const DosPath& p) const;

    // The current directory of a drive, "\" or "\BBS\MWORK".
    std::string current_directory(int drive) const;
    void set_current_directory(int drive, std::vector<std::string> names) {
        cwd_[drive] = std::move(names);
        known_[drive] = true;
    }
    // False for a drive whose root did not hold the host's directory at start-up and that
    // has not been changed to a directory since: its current directory stands at the root
    // only for want of a better one, and a program asking where it was started must be told.
    bool current_directory_known(int drive) const { return known_[drive]; }

  private:
    std::string root(int drive) const;

    std::array<std::string, 26> drives_;
    std::array<std::vector<std::string>, 26> cwd_;
    std::array<bool, 26> known_{};
    int drive_ = 2;
};

} // namespace pc
