#include "platform/host/log_file.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace pc::host {
namespace {

// A whole-file write lock, tried for about a second.
bool lock_whole_file(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    for (int tries = 0; tries < 100; ++tries) {
        if (::fcntl(fd, F_SETLK, &lock) == 0) return true;
        if (errno != EACCES && errno != EAGAIN && errno != EINTR) return false;
        ::usleep(10000);
    }
    return false;
}

bool write_all_once(int fd, const std::string& line) {
    ssize_t n;
    do {
        n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    return n == ssize_t(line.size());
}

} // namespace

std::string environment_value(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string local_time_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[40];
    if (!::localtime_r(&now, &local) ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0)
        return "-";
    return text;
}

bool append_line(const std::string& where, const std::string& line) {
    if (where == "stderr") return write_all_once(2, line);
    // Non-blocking: a FIFO with no reader, or a device that never takes the line, must not
    // hold the run's exit up.
    int fd = ::open(where.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && S_ISREG(st.st_mode)) {
        // Without the lock the line still goes: one O_APPEND write is whole on a local disk,
        // and a lost line costs the sysop more than a rare mixed one on a network share.
        bool locked = lock_whole_file(fd);
        ::fstat(fd, &st); // the size under the lock, to take a short write back
        ok = write_all_once(fd, line);
        if (!ok && locked) (void)::ftruncate(fd, st.st_size);
    } else if (ok) {
        ok = write_all_once(fd, line);
    }
    ::close(fd); // also lets the lock go
    return ok;
}

void at_exit_with_status(void (*handler)(int status)) {
    ::on_exit([](int status, void* h) { reinterpret_cast<void (*)(int)>(h)(status); },
              reinterpret_cast<void*>(handler));
}

} // namespace pc::host
