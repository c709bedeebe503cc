// The emulated PC inside the platform: memory, port bus, routines behind interrupt vectors,
// interrupt delivery, and the points where host input is gathered. Devices attach here; kit
// and program code never see this header, only dos.h and its siblings. The machine keeps
// memory, the interrupt flag, its routines and which device answers at each port; each
// device keeps its own registers.
#pragma once

#include "platform/bus.h"
#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/dos.h"
#include "platform/wiring.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace pc {

// A device's I/O ports: reads and writes of `count` consecutive ports from `first`.
class PortHandler {
  public:
    virtual ~PortHandler() = default;
    virtual std::uint8_t read_port(int port) = 0;
    virtual void write_port(int port, std::uint8_t value) = 0;
};

// The interrupt controller as the CPU sees it: which vector to run next, if any.
class InterruptController {
  public:
    virtual ~InterruptController() = default;
    virtual void raise(int line) = 0; // a device asserts its interrupt line
    virtual void lower(int line) = 0; // and drops it
    // The vector of the highest-priority pending, unmasked line that is not blocked by one in
    // service; it is then in service until an end-of-interrupt. -1 when there is none.
    virtual int acknowledge() = 0;
    // A request is latched and not yet acknowledged (masked or blocked ones included).
    virtual bool requesting() const = 0;
};

// Something the machine gathers host input from, and flushes output to, at its service points.
class HostAttachment {
  public:
    virtual ~HostAttachment() = default;
    virtual int wait_fd() const { return -1; } // a descriptor that becomes readable on input
    virtual void gather() {}                   // take in what has arrived, without blocking
    virtual void flush() {}                    // push out buffered output
    // The same at a service point, while the program runs on: what only shows its progress
    // (the local screen) may keep to a pace of its own there.
    virtual void flush_running() { flush(); }
    virtual void at_exit() {} // the process ends: restore the host device
    // The clock time by which a wait must end even without input (a deadline of the
    // attachment's own), or -1.
    virtual std::int64_t wake_at_us() const { return -1; }
};

using Service = std::function<void(REGS& r, SREGS& s)>;

class Machine {
  public:
    static constexpr std::uint32_t kMemorySize = 0x100000;
    static constexpr std::uint16_t kRomSegment = 0xF000;

    explicit Machine(const Wiring& wiring, std::unique_ptr<TimeSource> time);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const Wiring& wiring() const { return wiring_; }
    Clock& clock() { return clock_; }

    // Memory. The array has a 64 KiB tail so that seg:off beyond 1 MiB stays inside it.
    std::uint8_t* linear(std::uint32_t address) {
        return &memory_[address < memory_.size() ? address : address & 0xFFFFF];
    }
    std::uint8_t* at(std::uint16_t seg, std::uint16_t off) {
        return linear((std::uint32_t(seg) << 4) + off);
    }
    std::uint16_t read16(std::uint16_t seg, std::uint16_t off);
    void write16(std::uint16_t seg, std::uint16_t off, std::uint16_t value);
    std::uint32_t linear_of(const void* p) const;

    // Ports: a device claims a range through its PortHandler, and may give a register it
    // serves on a hot path (a status a program polls per character, the transmit register)
    // plain handler functions of its own (a decoded port, already mapped to the device).
    void map_ports(int first, int count, PortHandler* handler);
    void map_port(int port, Bus::Reader read, Bus::Writer write, void* device);
    // A read is a service point first; a write is one after the device has taken the value.
    std::uint8_t in(int port) {
        if (count_point()) [[unlikely]]
            return in_at_due_point(port);
        return read_port(port);
    }
    void out(int port, std::uint8_t value);
    // A read whose service point has been counted and is due.
    [[gnu::noinline]] std::uint8_t in_at_due_point(int port);
    // The calls of dos.h reach the machine's dispatch tables here.
    Bus& bus() { return bus_; }

    // Routines behind vectors. A service is a BIOS/DOS/driver entry point that int86 calls
    // with registers; `code` are the bytes placed at its address (a signature, for instance),
    // by default a lone IRET.
    far_proc add_routine(Service service, std::span<const std::uint8_t> code = {});
    // The same for a routine on a hot path (a driver called once per byte): a plain function
    // and its object, called without the indirections of a std::function.
    using RoutineFn = void (*)(void* object, REGS& r, SREGS& s);
    far_proc add_routine(RoutineFn fn, void* object, std::span<const std::uint8_t> code = {});
    far_proc routine_for(interrupt_handler native);
    // Hooks a service onto software interrupt `n`: a chain, newest first, each link returning
    // true when it handled the call. The vector points at the chain's own routine.
    void hook_interrupt(int n, std::function<bool(REGS&, SREGS&)> link);
    far_proc vector(int n);
    void set_vector(int n, far_proc p);
    // The routine on vector `n`, with no service point first.
    int run_vector(int n, REGS& r, SREGS& s) {
        const Bus::Vector& v = vector_entry(n);
        v.fn(v.object, r, s);
        return r.x.ax;
    }

    // The interrupt flag and device interrupts.
    void set_interrupt_controller(InterruptController* pic) {
        pic_ = pic;
        note_requests();
    }
    InterruptController* interrupt_controller() { return pic_; }
    void raise_irq(int line);
    void lower_irq(int line);
    bool interrupts_enabled() const { return bus_.if_flag; }
    void set_interrupts_enabled(bool on);
    // Runs the pending device interrupts the flag and the controller let through.
    void deliver_interrupts();

    // Host attachments and service points.
    void attach(HostAttachment* a);
    void detach(HostAttachment* a);
    // A cheap point (every port access, service call): gathers input when due, then delivers
    // pending interrupts. Most points find nothing due and return at once.
    void service_point() {
        if (count_point()) [[unlikely]]
            service_point_due();
    }
    // A point that has been counted and is due.
    [[gnu::noinline]] void service_point_due();
    // Gather and flush now, then deliver interrupts.
    void sync();
    // Wait until host input arrives or `ms` pass (on the fake clock the time just passes),
    // gathering and delivering interrupts; an attachment's deadline ends it sooner. True
    // when host input or a deadline ended the wait.
    bool wait(unsigned ms);
    // The host idle behind every time-slice release: wait for input, one timer tick at first;
    // while releases follow each other with no input, each waits twice as long, up to eight
    // ticks, so a door that waits for a key wakes the host a few times a second. Input ends
    // any wait at once and starts again at one tick; input a device took from the host since
    // the last release (a key now in the BIOS buffer, a byte in a line's buffer) ends the next
    // release before it waits, as the program has not looked at it yet.
    void idle();
    // A device has taken input from the host (keys, a line's bytes).
    void note_input_taken() { input_taken_ = true; }
    // Keep the BIOS tick count at 0040:006C in step with the clock.
    void update_bios_ticks();
    // Flush everything and let attachments restore their host devices.
    void at_exit();

    Devices& devices() { return devices_; }

    // Objects a device module keeps alive with the machine.
    template <class T, class... A> T& own(A&&... args) {
        auto p = std::make_unique<T>(std::forward<A>(args)...);
        T& ref = *p;
        owned_.push_back(std::unique_ptr<Owned>(new Holder<T>(std::move(p))));
        return ref;
    }

  private:
    struct Owned {
        virtual ~Owned() = default;
    };
    template <class T> struct Holder : Owned {
        explicit Holder(std::unique_ptr<T> p) : obj(std::move(p)) {}
        std::unique_ptr<T> obj;
    };
    // One of the three forms a routine takes; an int86 and a delivered interrupt both run
    // it here.
    struct Routine {
        RoutineFn fn = nullptr;
        void* object = nullptr;
        Service service;
        interrupt_handler native = nullptr;
        void run(REGS& r, SREGS& s) {
            if (fn)
                fn(object, r, s);
            else if (service)
                service(r, s);
            else if (native)
                native();
        }
    };
    std::uint8_t read_port(int port) {
        return ports_[std::size_t(port & 0xFFFF)]->read_port(port & 0xFFFF);
    }
    // Counts a service point; true when it is due.
    bool count_point() { return ++bus_.points >= bus_.point_limit; }
    // Every point is due on a simulated clock and while a request waits for delivery.
    void update_point_limit() {
        bus_.point_limit = simulated_ || bus_.requesting ? 0 : kPointsPerClockRead;
    }
    void note_requests() {
        bus_.requesting = pic_ && pic_->requesting();
        update_point_limit();
    }
    // The bus's entry for the vector's value as it stands now.
    const Bus::Vector& vector_entry(int n) {
        const std::uint8_t* v = &memory_[std::size_t(n & 0xFF) * 4];
        std::uint32_t address = std::uint32_t(v[0] | v[1] << 8 | v[2] << 16 | v[3] << 24);
        Bus::Vector& c = bus_.vectors[std::size_t(n & 0xFF)];
        if (c.address != address) [[unlikely]]
            fill_vector(c, address);
        return c;
    }
    [[gnu::noinline]] void fill_vector(Bus::Vector& c, std::uint32_t address);
    // Every vector's routine is looked up again at its next call.
    void forget_vectors();
    // Reading the host clock costs more than the port access it serves.
    static constexpr unsigned kPointsPerClockRead = 256;
    Routine* routine_at(far_proc p);

    Wiring wiring_;
    Clock clock_;
    bool simulated_; // the clock's source never changes
    Bus bus_{};
    std::vector<std::uint8_t> memory_;
    std::array<PortHandler*, 0x10000> ports_{};
    std::vector<Routine> routines_;
    std::vector<std::vector<std::function<bool(REGS&, SREGS&)>>> chains_;
    InterruptController* pic_ = nullptr;
    std::vector<HostAttachment*> attachments_;
    std::int64_t next_gather_us_ = 0;
    unsigned quiet_idles_ = 0;
    bool input_taken_ = false; // since the last release
    Devices devices_;
    std::vector<std::unique_ptr<Owned>> owned_; // after devices_: gone first
};

// The process-wide machine, booted from the environment's wiring on first use.
extern Machine* g_machine;
Machine& boot_from_environment();
inline Machine& machine() {
    return g_machine ? *g_machine : boot_from_environment();
}
// Replace it: tests boot a machine with wiring and a time source of their choosing.
Machine& boot(const Wiring& wiring, std::unique_ptr<TimeSource> time);
bool machine_booted();
// Tear it down (devices release host resources, the terminal is restored).
void shutdown();

} // namespace pc
