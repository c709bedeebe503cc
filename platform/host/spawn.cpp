#include "platform/host/spawn.h"

#include "platform/host/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace pc::host {
namespace {

int g_fork_generation = 0;

// Every descriptor from 3 on, except `keep`, goes before the program starts.
void close_from_3(int keep) {
    if (::close_range(3, unsigned(keep) - 1, 0) == 0 &&
        ::close_range(unsigned(keep) + 1, ~0U, 0) == 0)
        return;
    long most = ::sysconf(_SC_OPEN_MAX);
    if (most < 0 || most > 65536) most = 65536;
    for (int fd = 3; fd < most; ++fd)
        if (fd != keep) ::close(fd);
}

// The foreground of the controlling terminal `fd` to `group`; a process outside the
// foreground would be stopped for asking, so SIGTTOU is held meanwhile.
void foreground(int fd, pid_t group) {
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &ttou, &before);
    ::tcsetpgrp(fd, group);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

[[noreturn]] void run_child(int fd, bool controlling, const std::string& program, int report) {
    if (controlling) {
        ::setpgid(0, 0);
        foreground(fd, ::getpid());
    } else {
        ::setsid(); // a session of its own, on this terminal when no other session holds it
        ::ioctl(fd, TIOCSCTTY, 0);
    }
    for (int sig = 1; sig < NSIG; ++sig)
        ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int std_fd = 0; std_fd <= 2; ++std_fd)
        ::dup2(fd, std_fd);
    close_from_3(report);
    // The door tells the sysop to type EXIT, as on DOS, where commands know no case; bash
    // takes the command from its environment.
    std::string_view name = program;
    if (auto slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    if (name == "bash") ::setenv("BASH_FUNC_EXIT%%", "() { builtin exit \"$@\"; }", 1);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execvp(program.c_str(), argv);
    int e = errno;
    [[maybe_unused]] ssize_t w = ::write(report, &e, sizeof e);
    ::_exit(127);
}

} // namespace

std::string command_interpreter() {
    const char* shell = std::getenv("SHELL");
    return shell && *shell ? shell : "/bin/sh";
}

int run_on_terminal(Terminal& terminal, const std::string& program) {
    int fd = terminal.fd();
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return -1;
    bool controlling = ::tcgetsid(fd) == ::getsid(0);
    terminal.lend();
    // The program reads the terminal as a terminal is read: waiting for input.
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    pid_t pid = ::fork();
    if (pid == 0) run_child(fd, controlling, program, report[1]);
    ::close(report[1]);
    int result = -1, failure = 0;
    if (pid < 0) {
        failure = errno;
    } else {
        if (controlling) {
            ::setpgid(pid, pid);
            foreground(fd, pid);
        }
        int e = 0;
        ssize_t n;
        do {
            n = ::read(report[0], &e, sizeof e);
        } while (n < 0 && errno == EINTR);
        if (n == sizeof e) failure = e;
        for (;;) {
            int status = 0;
            pid_t r = ::waitpid(pid, &status, WUNTRACED);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) break;         // nothing left to wait for
            if (WIFSTOPPED(status)) { // the door waits for it to end, so it goes on
                ::kill(-pid, SIGCONT);
                continue;
            }
            if (WIFEXITED(status)) result = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) result = 128 + WTERMSIG(status);
            break;
        }
        if (controlling) foreground(fd, ::getpgrp());
    }
    ::close(report[0]);
    ::fcntl(fd, F_SETFL, flags);
    terminal.take_again();
    if (failure) {
        errno = failure;
        return -1;
    }
    return result;
}

int fork_generation() {
    static const bool watched =
        ::pthread_atfork(nullptr, nullptr, [] { ++g_fork_generation; }) == 0;
    (void)watched;
    return g_fork_generation;
}

} // namespace pc::host
