// The stream object of the platform's runtime, shared by the file streams and the console
// streams. Inside the platform only.
#pragma once

#include <cstddef>
#include <vector>

namespace pc {

struct FILE {
    int handle = -1;
    bool can_read = false;
    bool can_write = false;
    bool append = false;
    bool text = true;
    // The console streams read and write the console device instead of a handle.
    int (*console_in)(char* buf, int n) = nullptr;
    void (*console_out)(const char* buf, std::size_t n) = nullptr;

    enum class Mode { idle, reading, writing } mode = Mode::idle;
    std::vector<char> buf;
    std::size_t rpos = 0, rend = 0; // unread bytes of the read buffer
    std::size_t wlen = 0;           // bytes waiting in the write buffer
    unsigned char pushed[4] = {};
    int npushed = 0;
    // The last character read from the buffer and the file bytes it took, so that giving it
    // back (scanf's look-ahead) restores the position exactly.
    int last_char = -1;
    std::size_t last_width = 0;
    bool eof = false;
    bool error = false;
    bool at_ctrl_z = false; // a text stream stopped at a Ctrl-Z
};

namespace dos {
// The console streams, which the runtime knows but never closes.
std::vector<FILE*>& console_streams();
} // namespace dos

} // namespace pc
