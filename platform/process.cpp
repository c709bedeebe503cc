#include "platform/process.h"

#include "platform/local_console.h"
#include "platform/machine.h"

#include <cerrno>
#include <cstring>
#include <strings.h>

namespace pc {
namespace {

// The interpreter's name as a DOS program gives it: with or without a directory and the
// extension, in any case.
bool names_command_interpreter(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
    return ::strcasecmp(name, "COMMAND.COM") == 0 || ::strcasecmp(name, "COMMAND") == 0;
}

} // namespace

int spawnlp(int mode, const char* path, const char* arg0, ...) {
    (void)arg0; // the interpreter runs without arguments of the door's
    if (mode != P_WAIT) {
        errno = EINVAL;
        return -1;
    }
    if (!path || !names_command_interpreter(path)) {
        errno = ENOENT;
        return -1;
    }
    // What the program sent goes out before it waits: a real port's driver would go on
    // sending while the interpreter runs, this one sends nothing until it ends.
    machine().sync();
    return local_console().run_shell();
}

} // namespace pc
