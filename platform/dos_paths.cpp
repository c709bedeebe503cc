/*
 * Turns DOS path strings into host paths, with a host root and a current directory for each of 26
 * drives. A path is first parsed into a drive index and a list of names, with no disk access.
 * Those names are then walked down from the drive's root, matching host entries without regard to
 * ASCII case. Relative paths start from the current directory of the drive they name.
 */
#include "platform/dos_paths.h"

#include "platform/host/host_files.h"

#include <algorithm>

namespace pc {
namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool same_name_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string join(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

std::vector<std::string> split_host(const std::string& path) {
    std::vector<std::string> names;
    std::string cur;
    for (char c : path) {
        if (c == '/') {
            if (!cur.empty()) names.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) names.push_back(cur);
    return names;
}

} // namespace

DosPaths::DosPaths(const std::array<std::string, 26>& drives, const std::string& host_cwd)
    : drives_(drives) {
    std::vector<std::string> cwd = split_host(host_cwd);
    for (int d = 0; d < 26; ++d) {
        std::vector<std::string> r = split_host(root(d));
        // Comparing whole names keeps a root of /a/b from matching /a/bc. With that root, a host
        // directory of /a/b/c/d leaves c, d as the drive's current directory.
        if (r.size() <= cwd.size() && std::equal(r.begin(), r.end(), cwd.begin())) {
            cwd_[d].assign(cwd.begin() + std::ptrdiff_t(r.size()), cwd.end());
            known_[d] = true;
        }
    }
}

std::string DosPaths::root(int drive) const {
    std::string r = drives_[drive];
    // The size test keeps a bare "/" intact, the one root ending in a slash, which join() handles
    // separately.
    while (r.size() > 1 && r.back() == '/')
        r.pop_back();
    return r.empty() ? "/" : r;
}

bool DosPaths::parse(const char* path, DosPath& out) const {
    if (!path || !*path) return false;
    out.drive = drive_;
    const char* p = path;
    if (p[0] && p[1] == ':') {
        char c = lower(p[0]);
        if (c < 'a' || c > 'z') return false;
        out.drive = c - 'a';
        p += 2;
    }
    if (*p == '\\' || *p == '/')
        out.names.clear();
    else
        out.names = cwd_[out.drive];
    std::string name;
    auto take = [&] {
        if (name == "..") {
            // At the root ".." is dropped, so the names never climb above the drive's root. From
            // A\B, "..\C" gives A, C.
            if (!out.names.empty()) out.names.pop_back();
        } else if (!name.empty() && name != ".") {
            out.names.push_back(name);
        }
        name.clear();
    };
    for (; *p; ++p) {
        if (*p == '\\' || *p == '/')
            take();
        else
            name += *p;
    }
    // The last name has no separator after it, so it is taken here.
    take();
    return true;
}

std::string DosPaths::host_path(const DosPath& p, std::vector<std::string>* matched) const {
    std::string dir = root(p.drive);
    if (matched) matched->clear();
    bool searching = true; // stops at the first name that matches nothing
    for (const std::string& name : p.names) {
        std::string found = name;
        // An exact match wins over one differing only in case. After a miss the remaining names
        // are appended as given, so a file yet to be created still gets a path.
        if (searching && !host::path_exists(join(dir, name))) {
            std::vector<std::string> entries = host::directory_entries(dir);
            // Sorting makes the choice independent of listing order when several entries differ
            // only in case.
            std::sort(entries.begin(), entries.end());
            auto it = std::find_if(entries.begin(), entries.end(), [&](const std::string& e) {
                return same_name_ignoring_case(e, name);
            });
            if (it == entries.end())
                searching = false;
            else
                found = *it;
        }
        dir = join(dir, found);
        if (matched) matched->push_back(found);
    }
    return dir;
}

std::string DosPaths::host_parent(const DosPath& p) const {
    DosPath parent = p;
    if (!parent.names.empty()) parent.names.pop_back();
    return host_path(parent);
}

std::string DosPaths::current_directory(int drive) const {
    std::string s;
    for (const std::string& n : cwd_[drive])
        s += "\\" + n;
    return s.empty() ? "\\" : s;
}

} // namespace pc
