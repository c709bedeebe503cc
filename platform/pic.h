// The 8259A interrupt controller pair of an AT: the master at 20h/21h serves lines 0-7, the
// slave at A0h/A1h lines 8-15 and cascades into the master's line 2. As the AT programs them,
// both latch a request on the rising edge of a line and hold it until the CPU acknowledges it;
// a device whose line stays high asks again only after the line has fallen and risen.
#pragma once

#include "platform/machine.h"
#include "platform/pic_registers.h"

#include <cstdint>

namespace pc {

class Pic8259 {
  public:
    explicit Pic8259(std::uint8_t vector_base, std::uint8_t mask)
        : vector_base_(vector_base), imr_(mask) {}

    std::uint8_t read(int a0);
    void write(int a0, std::uint8_t value);

    // A device drives `line` high or low. A rising edge latches a request; a line that falls
    // before its request is acknowledged withdraws it.
    void set_line(int line, bool high);
    // Highest-priority request that is unmasked and not blocked by a line in service; -1
    // when none. `cascade` is the line a slave request arrives on (only for the master).
    int pending(bool slave_request, int cascade_line) const;
    // The CPU takes the request of `line`: it is in service until an end of interrupt.
    void acknowledge(int line) {
        irr_ &= std::uint8_t(~(1u << line));
        isr_ |= std::uint8_t(1u << line);
    }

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
    std::uint8_t levels_ = 0; // the lines as the devices drive them
    bool read_isr_ = false;
    int init_step_ = 0; // 0 idle; expecting ICW2, ICW3, ICW4
    bool need_icw4_ = false;
    int eoi_count_ = 0;
};

class PicPair : public PortHandler, public InterruptController {
  public:
    PicPair()
        : master_(pic::master_vector_base, pic::master_boot_mask),
          slave_(pic::slave_vector_base, pic::slave_boot_mask) {}

    void attach(Machine& m);

    std::uint8_t read_port(int port) override;
    void write_port(int port, std::uint8_t value) override;

    void raise(int line) override;
    void lower(int line) override;
    int acknowledge() override;
    bool requesting() const override { return master_.requests() | slave_.requests(); }

    Pic8259& master() { return master_; }
    Pic8259& slave() { return slave_; }

  private:
    Pic8259& controller_of(int port) {
        return (port & 0xF0) == pic::slave_command ? slave_ : master_;
    }
    Pic8259 master_;
    Pic8259 slave_;
};

} // namespace pc
