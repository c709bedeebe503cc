// stdin, stdout and stderr: streams on the DOS console device (handles 0, 1 and 2).
#include "platform/console_device.h"
#include "platform/dos_stream.h"
#include "platform/files.h"

namespace pc {
namespace {

// Never destroyed: output may still be written from exit handlers.
FILE* make_console_stream(int handle) {
    FILE& f = *new FILE;
    f.handle = handle;
    f.text = false; // the console device takes and gives "\n" line ends itself
    f.buf.resize(handle == 0 ? 512 : 1024);
    if (handle == 0) {
        f.can_read = true;
        f.console_in = console_read;
    } else {
        f.can_write = true;
        f.console_out = handle == 1 ? console_write : console_write_error;
    }
    dos::console_streams().push_back(&f);
    return &f;
}

} // namespace

FILE* std_in() {
    static FILE* f = make_console_stream(0);
    return f;
}

FILE* std_out() {
    static FILE* f = make_console_stream(1);
    return f;
}

FILE* std_err() {
    static FILE* f = make_console_stream(2);
    return f;
}

} // namespace pc
