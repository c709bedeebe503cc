// One clock for everything time-related on the PC: time of day, BIOS ticks, clock(), delays.
#pragma once

#include <cstdint>
#include <memory>

namespace pc {

struct LocalTime {
    int year = 1994, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
    int microsecond = 0;
};

class TimeSource {
  public:
    virtual ~TimeSource() = default;
    virtual std::int64_t monotonic_us() = 0;
    virtual LocalTime local_time() = 0;
    // A simulated source has no real waiting: the machine advances it instead.
    virtual bool simulated() const { return false; }
    virtual void advance_us(std::int64_t) {}
};

// A clock that a test sets and moves; waits on it pass instantly.
class FakeTime : public TimeSource {
  public:
    explicit FakeTime(LocalTime start = {}) : start_(start) {}
    std::int64_t monotonic_us() override { return elapsed_us_; }
    LocalTime local_time() override;
    bool simulated() const override { return true; }
    void advance_us(std::int64_t us) override { elapsed_us_ += us; }
    void set_local_time(LocalTime t) {
        start_ = t;
        base_us_ = elapsed_us_;
    }

  private:
    LocalTime start_;
    std::int64_t elapsed_us_ = 0;
    std::int64_t base_us_ = 0;
};

class Clock {
  public:
    explicit Clock(std::unique_ptr<TimeSource> source);
    TimeSource& source() { return *source_; }
    std::int64_t now_us() { return source_->monotonic_us(); }
    LocalTime local_time() { return source_->local_time(); }
    // Timer ticks since midnight as the BIOS counts them (1193182 / 65536 per second).
    std::uint32_t bios_ticks();
    // clock(): 18.2 counts per second since the machine started.
    long runtime_ticks();
    // Microseconds until runtime_ticks() next counts up.
    std::int64_t us_to_next_runtime_tick();

  private:
    std::unique_ptr<TimeSource> source_;
    std::int64_t start_us_;
};

} // namespace pc
