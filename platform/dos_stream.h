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
    bool first_read = false;        // nothing read yet since the stream began reading here
    std::size_t wlen = 0;           // bytes waiting in the write buffer
    // Characters given back with ungetc, each with the file bytes it stands for: the bytes of
    // the character it undoes (2 for a text line end read from CR LF), so that ftell before it
    // is read again names where that character began.
    unsigned char pushed[4] = {};
    unsigned char pushed_width[4] = {};
    int npushed = 0;
    std::size_t pushed_bytes = 0;
    // The last character read and the file bytes it took (0 when unknown); last_char is -1
    // when it did not come from the read buffer, which then cannot simply step back over it.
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
