#include "installer/new_version.h"

#include <cstdio>
#include <cstring>

namespace kelinst {
namespace {

// The work name: in the file's own directory, so that the rename stays on its drive.
char work_name[96];

void name_work_file(const char* name) {
    const char* slash = std::strrchr(name, '\\');
    const char* colon = std::strchr(name, ':');
    const char* base = slash ? slash + 1 : colon ? colon + 1 : name;
    std::snprintf(work_name, sizeof work_name, "%.*s%s", int(base - name), name, kWorkName);
}

void name_staged(char* out, std::size_t n, const char* name) {
    const char* dot = std::strrchr(name, '.');
    const char* slash = std::strrchr(name, '\\');
    int stem = dot && (!slash || dot > slash) ? int(dot - name) : int(std::strlen(name));
    std::snprintf(out, n, "%.*s.$$$", stem, name);
}

} // namespace

pc::FILE* open_staged(const char* name, const char* mode) {
    char staged[96];
    name_staged(staged, sizeof staged, name);
    return pc::fopen(staged, mode);
}

bool close_staged(pc::FILE* f, const char* name) {
    bool whole = pc::ferror(f) == 0;
    if (pc::fclose(f) != 0) whole = false;
    if (!whole) drop_staged(name);
    return whole;
}

bool place_staged(const char* name) {
    char staged[96];
    name_staged(staged, sizeof staged, name);
    int placed = file_exists(name) ? pc::replace_file(staged, name) : pc::rename(staged, name);
    if (placed == 0) return true;
    pc::unlink(staged);
    return false;
}

void drop_staged(const char* name) {
    char staged[96];
    name_staged(staged, sizeof staged, name);
    pc::unlink(staged);
}

bool file_exists(const char* name) {
    return pc::access(name, 0) == 0;
}

pc::FILE* open_new_version(const char* name, const char* mode) {
    name_work_file(name);
    return pc::fopen(work_name, mode);
}

bool put_new_version(pc::FILE* f, const char* name) {
    bool whole = pc::ferror(f) == 0;
    if (pc::fclose(f) != 0) whole = false;
    if (whole) {
        int placed =
            file_exists(name) ? pc::replace_file(work_name, name) : pc::rename(work_name, name);
        if (placed == 0) return true;
    }
    pc::unlink(work_name);
    return false;
}

void drop_new_version(pc::FILE* f) {
    pc::fclose(f);
    pc::unlink(work_name);
}

} // namespace kelinst
