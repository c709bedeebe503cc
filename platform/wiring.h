// How the emulated PC is connected to the host: its hardware set-up, as a DOS emulator's
// configuration is. Every item has a default that needs no set-up.
#pragma once

#include <array>
#include <string>

namespace pc {

enum class Multitasker { none, desqview, windows, os2_20, os2_21, idle_host };
enum class Adapter { vga, mono, cga };

struct Wiring {
    // COM1..COM4: a device path, "stdio", "fd:N", or empty for no line.
    std::array<std::string, 4> com = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};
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
        w.com = {"", "", "", ""};
        w.console = "none";
        return w;
    }
};

// The wiring that the PC_* environment variables describe (defaults for the rest). Errors in
// a variable are reported on standard error and the default is kept.
Wiring wiring_from_environment();

} // namespace pc
