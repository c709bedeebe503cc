// Runs one program and writes what it cost: measured_run RESULT_FILE PROGRAM [ARGS...]
//
// RESULT_FILE gets one line: "exit user_s sys_s wall_s maxrss_kib". A child's peak resident
// memory (ru_maxrss) counts the pages it held as a copy of its parent before exec, so a
// benchmark that forks a program itself would measure its own size. This launcher is small,
// and the program is forked from it. A program killed by a signal reports exit 128 + signal.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: measured_run RESULT_FILE PROGRAM [ARGS...]\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 2;
    }
    timespec start{}, end{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("fork");
        return 2;
    }
    if (pid == 0) {
        std::fclose(out);
        ::execvp(argv[2], argv + 2);
        std::perror(argv[2]);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) {
            std::perror("wait4");
            return 2;
        }
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    double wall = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
    std::fprintf(out, "%d %.6f %.6f %.6f %ld\n", code, seconds(usage.ru_utime),
                 seconds(usage.ru_stime), wall, long(usage.ru_maxrss));
    return std::fclose(out) == 0 ? 0 : 2;
}
