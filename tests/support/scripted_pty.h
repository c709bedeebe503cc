// One side of a scripted session with a real program: a pseudo-terminal (raw, 80 x 25) whose
// slave the program opens by its path, as the caller's line or the sysop's console, and whose
// master the test or benchmark reads, typing each reply once its prompt has arrived.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace kel::test {

struct ScriptStep {
    std::string expect, reply;
};

struct ScriptedPty {
    int master = -1, slave = -1;
    char path[256] = "";
    std::vector<ScriptStep> steps;
    std::string seen;
    std::size_t matched_to = 0;
    std::size_t next = 0;

    explicit ScriptedPty(std::vector<ScriptStep> script) : steps(std::move(script)) {
        termios raw{};
        ::cfmakeraw(&raw);
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        if (::openpty(&master, &slave, path, &raw, &size) != 0) {
            std::perror("openpty");
            return;
        }
        // The program opens the slave by its path; it inherits neither descriptor.
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    }
    ~ScriptedPty() {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
    ScriptedPty(const ScriptedPty&) = delete;
    ScriptedPty& operator=(const ScriptedPty&) = delete;

    // Takes what the program showed and types the replies whose prompts it holds.
    void take(const char* bytes, std::size_t n) {
        seen.append(bytes, n);
        while (next < steps.size()) {
            std::size_t at = seen.find(steps[next].expect, matched_to);
            if (at == std::string::npos) break;
            matched_to = at + steps[next].expect.size();
            const std::string& reply = steps[next].reply;
            [[maybe_unused]] auto w = ::write(master, reply.data(), reply.size());
            ++next;
        }
        // Only what a later prompt could still start in is kept.
        std::size_t keep = 4096;
        if (matched_to > keep && seen.size() > 2 * keep) {
            seen.erase(0, matched_to - keep);
            matched_to = keep;
        }
    }
};

} // namespace kel::test
