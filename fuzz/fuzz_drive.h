// What the fuzz targets over DOS files share: a check that stops with its line for the crash
// report, and drive C: on a scratch host directory of the emulated machine, booted once.
#pragma once

#include "platform/clock.h"
#include "platform/machine.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <fcntl.h>
#include <unistd.h>

namespace kel::fuzz {

inline void check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
}

// A new directory in the temporary directory, named from `prefix`, that goes when the process
// ends however it ends: a libFuzzer crash, a timeout or a kill runs no exit handler, so a small
// child process holds the read end of a pipe whose write end only this process has, and removes
// the directory once the pipe reads end-of-file. The child only reads and execs after fork,
// which is safe whatever threads the fuzzer has.
inline std::filesystem::path scratch_dir(const char* prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    int ends[2];
    check(::pipe(ends) == 0);
    const pid_t reaper = ::fork();
    check(reaper >= 0);
    if (reaper == 0) {
        // The fuzzer's own interrupt (Ctrl-C to the process group) must not stop the clean-up.
        std::signal(SIGINT, SIG_IGN);
        std::signal(SIGTERM, SIG_IGN);
        ::close(ends[1]);
        // Every other descriptor the fuzzer had open goes too, so nobody waits on the child.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != ends[0]) ::close(fd);
        char byte;
        while (::read(ends[0], &byte, 1) != 0) {
        }
        ::execl("/bin/rm", "rm", "-rf", "--", tmpl.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ends[0]);
    // Held until the process ends; its children (a DOS shell) must not keep it open.
    check(::fcntl(ends[1], F_SETFD, FD_CLOEXEC) == 0);
    return tmpl;
}

// Boots the machine with drive C: on a scratch directory named from `prefix` on the first call;
// later calls return the same directory.
inline std::filesystem::path scratch_drive(const char* prefix) {
    static std::filesystem::path root = [prefix] {
        std::filesystem::path p = scratch_dir(prefix);
        pc::Wiring w = pc::Wiring::detached();
        w.drives['C' - 'A'] = p.string();
        pc::boot(w, std::make_unique<pc::FakeTime>());
        return p;
    }();
    return root;
}

} // namespace kel::fuzz
