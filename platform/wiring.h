// How the emulated PC is connected to the host: its hardware set-up, as a DOS emulator's
// configuration is. Every item has a default that needs no set-up.
#pragma once

#include <array>
#include <string>

namespace pc {

// What stands behind one COM port, read once from its wiring text: a host device path,
// "stdio", "fd:N" (an inherited descriptor), "telnet:N" (an inherited socket with a telnet
// client at its other end) or empty for no line, each with an optional ",irq=N" for a card
// jumpered to interrupt line N and an optional ",pace=off" (a pseudo-terminal's output goes as
// fast as its reader takes it). Every user of the port takes this value, never the text.
struct ComWiring {
    enum class Kind { none, device, stdio, fd, telnet };
    Kind kind = Kind::none;
    std::string path; // device: the host device
    int fd = -1;      // fd, telnet: the descriptor
    int irq = -1;     // 1 to 15; -1: the port's standard line
    // A pseudo-terminal keeps to the rate the program set for the port (",pace=off": not).
    bool paced = true;
    std::string text; // as written, for messages
    // Why the text cannot be used; the port then has no line.
    std::string error;

    ComWiring() = default;
    // Parses `text` (so that a wiring reads as it is written: w.com[0] = "stdio").
    ComWiring(const std::string& text);
    ComWiring(const char* text) : ComWiring(std::string(text)) {}

    // The caller's bytes arrive on the process's standard input.
    bool on_standard_input() const {
        return kind == Kind::stdio || ((kind == Kind::fd || kind == Kind::telnet) && fd == 0);
    }
};

enum class Multitasker { none, desqview, windows, os2_20, os2_21, idle_host };
enum class Adapter { vga, mono, cga };

struct Wiring {
    // COM1..COM4.
    std::array<ComWiring, 4> com = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};
    bool fossil = true;
    // Local console: a terminal device path, "none", or empty for the controlling terminal
    // (unless that is the caller's line).
    std::string console;
    // DOS drive letters A..Z to host directories; an empty entry maps to "/".
    std::array<std::string, 26> drives{};
    bool share = true;
    // The default answers the Windows enhanced-mode probe, whose release idles the host, so a
    // door never busy-waits.
    Multitasker multitasker = Multitasker::idle_host;
    Adapter adapter = Adapter::vga;

    // Wiring for tests: no lines, no console, nothing that touches host devices.
    static Wiring detached() {
        Wiring w;
        w.com = {};
        w.console = "none";
        return w;
    }
};

// The wiring that the PC_* environment variables describe (defaults for the rest). Errors in
// a variable are reported on standard error; a COM item in error leaves its port without a
// line, any other variable keeps its default.
Wiring wiring_from_environment();

} // namespace pc
