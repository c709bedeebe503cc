// The 8259A interrupt controller pair of an AT: the master at 20h/21h serves lines 0-7, the
// slave at A0h/A1h lines 8-15 and cascades into the master's line 2.
#pragma once

#include "platform/machine.h"

#include <array>
#include <cstdint>

namespace pc {

class Pic8259 {
  public:
    explicit Pic8259(std::uint8_t vector_base, std::uint8_t mask)
        : vector_base_(vector_base), imr_(mask) {}

    std::uint8_t read(int a0);
    void write(int a0, std::uint8_t value);

    // Line levels as the devices drive them (lines stay requested while high).
    void set_level(int line, bool high);
    // Highest-priority request that is unmasked and not blocked by a line in service; -1
    // when none. `cascade` is the line a slave request arrives on (only for the master).
    int pending(bool slave_request, int cascade_line) const;
    void start_service(int line) { isr_ |= std::uint8_t(1u << line); }

    std::uint8_t mask() const { return imr_; }
    std::uint8_t in_service() const { return isr_; }
    std::uint8_t requests() const { return irr_; }
    std::uint8_t vector_base() const { return vector_base_; }
    int eoi_count() const { return eoi_count_; }

  private:
    void end_of_interrupt(int line); // -1: the highest in service
    std::uint8_t vector_base_;
    std::uint8_t imr_;
    std::uint8_t irr_ = 0;
    std::uint8_t isr_ = 0;
    bool read_isr_ = false;
    int init_step_ = 0; // 0 idle; expecting ICW2, ICW3, ICW4
    bool need_icw4_ = false;
    int eoi_count_ = 0;
};

class PicPair : public PortHandler, public InterruptController {
  public:
    // As the BIOS leaves them: vectors 08h and 70h; every line masked except the timer,
    // keyboard, cascade and disk lines, so the serial lines start masked.
    PicPair() : master_(0x08, 0xB8), slave_(0x70, 0x9D) {}
    static constexpr int kCascadeLine = 2;

    void attach(Machine& m);

    std::uint8_t read_port(int port) override;
    void write_port(int port, std::uint8_t value) override;

    void raise(int line) override;
    void lower(int line) override;
    int acknowledge() override;

    Pic8259& master() { return master_; }
    Pic8259& slave() { return slave_; }

  private:
    Pic8259 master_;
    Pic8259 slave_;
    std::uint16_t levels_ = 0;
    // Deliveries of each line since its level last fell. Lines are level-sensitive, so a
    // handler that stops early is entered again; one that never clears its device's
    // condition is, as on an edge-triggered PC, not entered for ever.
    std::array<int, 16> unbroken_{};
};

} // namespace pc
