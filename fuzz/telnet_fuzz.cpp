// The telnet filter over any stream from a client: the first byte sets how the stream is cut
// into reads. Whatever the cuts, the door gets the same data and the client the same answers;
// an answer is only ever a whole option command; and a request repeated is answered again
// only when it is refused again.
#include "platform/host/telnet.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using pc::host::Telnet;

// Stops with the line of the check that failed, for the crash report.
void check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
}

struct Result {
    std::vector<std::uint8_t> data, reply;
};

Result run(const std::uint8_t* bytes, std::size_t size, std::size_t piece) {
    Telnet t;
    Result r;
    t.greeting();
    for (std::size_t at = 0; at < size; at += piece) {
        std::size_t n = std::min(piece, size - at);
        std::vector<std::uint8_t> buf(bytes + at, bytes + at + n);
        std::size_t before = r.reply.size();
        std::size_t kept = t.receive(buf.data(), n, r.reply);
        check(kept <= n);
        // At most one answer per command received.
        check(r.reply.size() - before <= 3 * n);
        r.data.insert(r.data.end(), buf.begin(), buf.begin() + long(kept));
    }
    return r;
}

void check_commands(const std::vector<std::uint8_t>& reply) {
    check(reply.size() % 3 == 0);
    for (std::size_t i = 0; i < reply.size(); i += 3)
        check(reply[i] == Telnet::IAC && reply[i + 1] >= Telnet::WILL);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t piece = data[0] % 7 + 1;
    ++data;
    --size;
    Result whole = run(data, size, size ? size : 1);
    Result cut = run(data, size, piece);
    check(whole.data == cut.data && whole.reply == cut.reply);
    check(whole.data.size() <= size);
    check_commands(whole.reply);

    // After this stream, a request for the state an option is already in is never answered,
    // so no two ends loop on an option.
    Telnet t;
    std::vector<std::uint8_t> in(data, data + size), reply;
    t.greeting();
    t.receive(in.data(), in.size(), reply);
    std::uint8_t close[] = {Telnet::IAC, Telnet::SE, Telnet::IAC, Telnet::SE};
    check(t.receive(close, sizeof close, reply) <= 2); // ends whatever command was open
    const std::uint8_t options[] = {Telnet::BINARY, Telnet::ECHO, Telnet::SGA, 24,
                                    size ? data[size - 1] : std::uint8_t(34)};
    for (std::uint8_t cmd : {Telnet::WILL, Telnet::WONT, Telnet::DO, Telnet::DONT})
        for (std::uint8_t opt : options) {
            std::uint8_t ask[] = {Telnet::IAC, cmd, opt};
            reply.clear();
            check(t.receive(ask, sizeof ask, reply) == 0);
            check(reply.size() <= 3);
            check_commands(reply);
            std::vector<std::uint8_t> first = reply;
            reply.clear();
            t.receive(ask, sizeof ask, reply);
            // Only a refusal is repeated: the option stays off, and the other end, off too,
            // answers nothing to it.
            bool refusal = !first.empty() && (first[1] == Telnet::WONT || first[1] == Telnet::DONT);
            check(reply.empty() || (reply == first && refusal));
        }
    return 0;
}
