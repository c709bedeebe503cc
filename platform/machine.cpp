/*
 * Runs the emulated PC: it routes port accesses to devices, interrupt vectors to routines, and
 * host input to the attachments. Port accesses count service points; a point that is due gathers
 * input, refreshes the BIOS tick count and then delivers pending interrupts. A raised request
 * makes every following point due, so delivery does not wait for the usual count. The bus caches
 * what each vector leads to, and adding a routine empties that cache. boot() and shutdown() swap
 * the process-wide machine, and between them g_bus points at a bus whose slots boot one on first
 * use.
 */
#include "platform/machine.h"

#include "platform/bios_data_area.h"
#include "platform/devices.h"
#include "platform/stack_buffer.h"
#include "platform/host/host_time.h"
#include "platform/host/wait.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pc {
namespace {

// What answers at a port no device claims: reads float to all ones, writes go nowhere.
class UnclaimedPort : public PortHandler {
  public:
    std::uint8_t read_port(int) override { return 0xFF; }
    void write_port(int, std::uint8_t) override {}
};
UnclaimedPort unclaimed;

constexpr std::uint16_t kRoutineBase = 0x0100; // first routine slot in the ROM segment
constexpr std::uint16_t kRoutineSize = 16;
constexpr std::uint8_t kIret = 0xCF;
// On a real clock, service points gather host input at most once per this interval.
constexpr std::int64_t kGatherIntervalUs = 1000;

} // namespace

Machine::Machine(const Wiring& wiring, std::unique_ptr<TimeSource> time)
    : wiring_(wiring), clock_(std::move(time)), simulated_(clock_.source().simulated()),
      memory_(kMemorySize + 0x10000, 0), chains_(256) {
    // Every vector starts on a routine that just returns, as a BIOS leaves unused ones.
    bus_.memory = memory_.data();
    update_point_limit();
    ports_.fill(&unclaimed);
    // Gives every decoded bus slot callable functions, so a port no device has claimed can be
    // accessed like the others.
    map_ports(0, Bus::kDecodedPorts, nullptr);
    far_proc dummy = add_routine(nullptr);
    for (int n = 0; n < 256; ++n)
        set_vector(n, dummy);
    update_bios_ticks();
}

Machine::~Machine() = default;

std::uint16_t Machine::read16(std::uint16_t seg, std::uint16_t off) {
    // The offset wraps within the segment: a word at offset 0xFFFF takes its high byte from offset
    // 0 of the same segment.
    return std::uint16_t(*at(seg, off) | (*at(seg, std::uint16_t(off + 1)) << 8));
}

void Machine::write16(std::uint16_t seg, std::uint16_t off, std::uint16_t value) {
    *at(seg, off) = std::uint8_t(value);
    *at(seg, std::uint16_t(off + 1)) = std::uint8_t(value >> 8);
}

std::uint32_t Machine::linear_of(const void* p) const {
    return std::uint32_t(static_cast<const std::uint8_t*>(p) - memory_.data());
}

void Machine::map_ports(int first, int count, PortHandler* handler) {
    for (int p = std::max(first, 0); p < first + count && p < int(ports_.size()); ++p) {
        // A null handler gives the port back to the unclaimed one. The bus slot is rewritten as
        // well, which replaces functions set earlier by map_port(), so a device must call
        // map_ports() first.
        ports_[p] = handler ? handler : &unclaimed;
        if (unsigned(p) < Bus::kDecodedPorts)
            bus_.slots[p] = Bus::Slot{
                [](void* d, int port) { return static_cast<PortHandler*>(d)->read_port(port); },
                [](void* d, int port, std::uint8_t v) {
                    static_cast<PortHandler*>(d)->write_port(port, v);
                },
                ports_[p]};
    }
}

void Machine::map_port(int port, Bus::Reader read, Bus::Writer write, void* device) {
    if (unsigned(port) >= Bus::kDecodedPorts) return;
    // Changes only the bus slot. in() and out() of the machine still reach the PortHandler in
    // ports_, so both ways must behave alike.
    bus_.slots[port] = Bus::Slot{read, write, device};
}

std::uint8_t Machine::in_at_due_point(int port) {
    // Input is gathered and interrupts run before the read, so a status register already shows
    // what has just arrived.
    service_point_due();
    return read_port(port);
}

void Machine::out(int port, std::uint8_t value) {
    ports_[port & 0xFFFF]->write_port(port & 0xFFFF, value);
    // Comes after the write, so an interrupt the write itself raises can be delivered before out()
    // returns.
    service_point();
}

far_proc Machine::add_routine(Service service, std::span<const std::uint8_t> code) {
    std::size_t index = routines_.size();
    // Slots are handed out in order: the routine with index 2 gets F000:0120. Code longer than a
    // slot is cut to 16 bytes.
    far_proc p{kRomSegment, std::uint16_t(kRoutineBase + index * kRoutineSize)};
    routines_.push_back(Routine{nullptr, nullptr, std::move(service), nullptr});
    // Cached vectors may hold pointers into routines_, which push_back can reallocate.
    forget_vectors(); // the routines may have moved
    std::uint8_t* mem = at(p.seg, p.off);
    std::memset(mem, 0, kRoutineSize);
    if (code.empty())
        mem[0] = kIret;
    else
        std::memcpy(mem, code.data(), std::min<std::size_t>(code.size(), kRoutineSize));
    return p;
}

far_proc Machine::add_routine(RoutineFn fn, void* object, std::span<const std::uint8_t> code) {
    far_proc p = add_routine(Service{}, code);
    routines_.back().fn = fn;
    routines_.back().object = object;
    return p;
}

void Machine::forget_vectors() {
    for (Bus::Vector& v : bus_.vectors)
        v = Bus::Vector{};
}

far_proc Machine::routine_for(interrupt_handler native) {
    // A handler seen before gets its old address back, so installing it repeatedly uses no new
    // slot. A null handler matches the constructor's dummy routine.
    for (std::size_t i = 0; i < routines_.size(); ++i)
        if (routines_[i].native == native)
            return far_proc{kRomSegment, std::uint16_t(kRoutineBase + i * kRoutineSize)};
    far_proc p = add_routine(nullptr);
    routines_.back().native = native;
    return p;
}

Machine::Routine* Machine::routine_at(far_proc p) {
    static_assert((kRoutineSize & (kRoutineSize - 1)) == 0);
    std::uint32_t rel = std::uint32_t(p.off) - kRoutineBase;
    // Only the exact start of a slot counts: F000:0120 gives index 2, while F000:0124 gives null.
    // The test of p.off rejects offsets for which the unsigned subtraction wrapped.
    if (p.seg != kRomSegment || p.off < kRoutineBase || (rel & (kRoutineSize - 1)) != 0)
        return nullptr;
    std::uint32_t index = rel / kRoutineSize;
    return index < routines_.size() ? &routines_[index] : nullptr;
}

void Machine::fill_vector(Bus::Vector& c, std::uint32_t address) {
    c.address = address;
    Routine* routine = routine_at(far_proc{std::uint16_t(address >> 16), std::uint16_t(address)});
    if (!routine) {
        c.fn = [](void*, REGS&, SREGS&) {}; // no routine of ours: the call just returns
        c.object = nullptr;
    } else if (routine->fn) {
        c.fn = routine->fn;
        c.object = routine->object;
    } else {
        c.fn = [](void* r, REGS& regs, SREGS& s) { static_cast<Routine*>(r)->run(regs, s); };
        // Points into routines_, so it holds only until the next add_routine().
        c.object = routine;
    }
}

void Machine::hook_interrupt(int n, std::function<bool(REGS&, SREGS&)> link) {
    auto& chain = chains_[n & 0xFF];
    // Only the first link takes over the vector. Later links join the chain without touching it,
    // so a vector the program has changed since stays as it is.
    if (chain.empty()) {
        far_proc p = add_routine([this, n](REGS& r, SREGS& s) {
            // Newest link first, as each TSR chains to the one loaded before it.
            auto& links = chains_[n & 0xFF];
            for (auto it = links.rbegin(); it != links.rend(); ++it)
                if ((*it)(r, s)) return;
        });
        set_vector(n, p);
    }
    chain.push_back(std::move(link));
}

far_proc Machine::vector(int n) {
    // Each vector takes four bytes, offset first: vector 0x21 has its offset at 0x84 and its
    // segment at 0x86.
    std::uint16_t off = read16(0, std::uint16_t((n & 0xFF) * 4));
    std::uint16_t seg = read16(0, std::uint16_t((n & 0xFF) * 4 + 2));
    return far_proc{seg, off};
}

void Machine::set_vector(int n, far_proc p) {
    write16(0, std::uint16_t((n & 0xFF) * 4), p.off);
    write16(0, std::uint16_t((n & 0xFF) * 4 + 2), p.seg);
}

void Machine::raise_irq(int line) {
    if (!pic_) return;
    pic_->raise(line);
    note_requests();
}

void Machine::lower_irq(int line) {
    if (!pic_) return;
    pic_->lower(line);
    note_requests();
}

void Machine::set_interrupts_enabled(bool on) {
    bus_.if_flag = on;
    // Requests held back while the flag was off run now, before the caller continues.
    if (on) deliver_interrupts();
}

void Machine::deliver_interrupts() {
    if (!bus_.requesting) return; // asked at every service point: usually no device wants anything
    while (bus_.if_flag && pic_) {
        int v = pic_->acknowledge();
        // Acknowledging may have taken the last request; this lets the service points return to
        // their normal count.
        note_requests();
        if (v < 0) return;
        // The CPU clears IF on entry; IRET restores it.
        bus_.if_flag = false;
        REGS r{};
        SREGS s{};
        run_vector(v, r, s);
        bus_.if_flag = true;
    }
}

void Machine::attach(HostAttachment* a) {
    attachments_.push_back(a);
}

void Machine::detach(HostAttachment* a) {
    attachments_.erase(std::remove(attachments_.begin(), attachments_.end(), a),
                       attachments_.end());
}

void Machine::update_bios_ticks() {
    std::uint32_t t = clock_.bios_ticks();
    write16(bda::segment, bda::timer_ticks, std::uint16_t(t));
    write16(bda::segment, bda::timer_ticks + 2, std::uint16_t(t >> 16));
}

void Machine::service_point_due() {
    if (simulated_) {
        for (auto* a : attachments_)
            a->gather();
        update_bios_ticks();
    } else if (bus_.points >= kPointsPerClockRead) {
        bus_.points = 0;
        std::int64_t now = clock_.now_us();
        if (now >= next_gather_us_) {
            next_gather_us_ = now + kGatherIntervalUs;
            for (auto* a : attachments_) {
                a->flush_running();
                a->gather();
            }
            update_bios_ticks();
        }
    }
    deliver_interrupts();
}

void Machine::sync() {
    for (auto* a : attachments_) {
        // Uses flush() rather than flush_running(), so the screen is drawn regardless of its pace.
        a->flush();
        a->gather();
    }
    update_bios_ticks();
    deliver_interrupts();
}

bool Machine::wait(unsigned ms) {
    // Output goes out before the wait, so the user sees a prompt while the program sleeps.
    for (auto* a : attachments_)
        a->flush();
    std::int64_t wait_us = std::int64_t(ms) * 1000;
    bool deadline = false;
    for (auto* a : attachments_) {
        std::int64_t at = a->wake_at_us();
        if (at < 0) continue;
        // A deadline already past gives 0, so the wait does not block.
        std::int64_t left = std::max<std::int64_t>(at - clock_.now_us(), 0);
        if (left <= wait_us) {
            wait_us = left;
            deadline = true;
        }
    }
    if (clock_.source().simulated()) {
        clock_.source().advance_us(wait_us);
        sync();
        return false;
    }
    StackBuffer<int, 16> fds(attachments_.size());
    for (std::size_t i = 0; i < attachments_.size(); ++i)
        fds[i] = attachments_[i]->wait_fd();
    bool input = host::wait_readable(std::span<const int>(fds.data(), attachments_.size()),
                                     int((wait_us + 999) / 1000));
    sync();
    return input || deadline;
}

void Machine::idle() {
    constexpr unsigned kTickMs = 55;
    constexpr unsigned kMaxDoublings = 3;
    if (input_taken_) { // taken by a status poll's wait or a service point: no host wait
        input_taken_ = false;
        quiet_idles_ = 0;
        sync();
        return;
    }
    // Successive quiet calls wait 55, 110, 220 and then 440 ms; the cap keeps the shift at 3
    // however long the quiet lasts.
    bool input = wait(kTickMs << std::min(quiet_idles_, kMaxDoublings));
    input_taken_ = false; // what this wait took in ends it already
    quiet_idles_ = input ? 0 : quiet_idles_ + 1;
}

void Machine::at_exit() {
    // Output and input are settled while the attachments still work; only then does each restore
    // its host device.
    sync();
    for (auto* a : attachments_)
        a->at_exit();
}

// Never destroyed at process exit: the kits' global objects may still use the machine in
// their destructors. The exit handler flushes output and restores the host instead.
Machine* g_machine = nullptr;
namespace {

// Every read and write of the unbooted bus boots the machine and goes to it.
constexpr Bus make_unbooted_bus() {
    Bus b{};
    b.point_limit = 0;
    for (Bus::Slot& slot : b.slots)
        slot = Bus::Slot{[](void*, int port) { return machine().in(port); },
                         [](void*, int port, std::uint8_t v) { machine().out(port, v); }, nullptr};
    return b;
}
// Constant initialisation makes this bus and g_bus usable by constructors of global objects in
// other source files, whatever order those run in.
constinit Bus unbooted = make_unbooted_bus();

} // namespace

constinit Bus* g_bus = &unbooted;

namespace {

void machine_at_exit() {
    if (g_machine) g_machine->at_exit();
}

std::vector<void (*)()>& shutdown_hooks() {
    // Created on first use and never freed, so global constructors can register hooks and the list
    // outlives static destruction.
    static auto* hooks = new std::vector<void (*)()>;
    return *hooks;
}

} // namespace

Machine& boot(const Wiring& wiring, std::unique_ptr<TimeSource> time) {
    static bool registered = false;
    if (!registered) {
        std::atexit(machine_at_exit);
        registered = true;
    }
    // The old machine goes first, releasing its host devices before the new one installs its own.
    shutdown();
    g_machine = new Machine(wiring, std::move(time));
    g_bus = &g_machine->bus();
    // g_machine and g_bus are already set, so device code that calls machine() gets this machine
    // instead of booting another.
    install_devices(*g_machine);
    return *g_machine;
}

Machine& boot_from_environment() {
    return boot(wiring_from_environment(), host::make_host_time());
}

bool machine_booted() {
    return g_machine != nullptr;
}

void at_shutdown(void (*fn)()) {
    auto& hooks = shutdown_hooks();
    // A function registered twice runs once. Hooks stay in the list after a shutdown and run again
    // for the next machine.
    if (std::find(hooks.begin(), hooks.end(), fn) == hooks.end()) hooks.push_back(fn);
}

void shutdown() {
    if (!g_machine) return;
    // Hooks run first, while the machine and its devices still work.
    for (auto fn : shutdown_hooks())
        fn();
    g_machine->at_exit();
    // The bus is part of the machine, so g_bus must leave it before the delete. Clearing g_machine
    // afterwards turns the exit handler and a second shutdown() into no-ops.
    g_bus = &unbooted;
    delete g_machine;
    g_machine = nullptr;
}

} // namespace pc
