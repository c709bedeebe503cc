/*
 * Derives the time of day and both tick counts afresh from microsecond totals in 64-bit integers,
 * so rounding down never accumulates between calls.
 */
#include "platform/clock.h"

namespace pc {

LocalTime FakeTime::local_time() {
    // Days do not roll over month ends: tests that cross midnight only look at the time.
    std::int64_t us = elapsed_us_ - base_us_ + start_.microsecond +
                      1000000LL * (start_.second + 60LL * (start_.minute + 60LL * start_.hour));
    LocalTime t = start_;
    std::int64_t days = us / 86400000000LL;
    us %= 86400000000LL;
    t.day += int(days);
    t.hour = int(us / 3600000000LL);
    t.minute = int(us / 60000000LL % 60);
    t.second = int(us / 1000000 % 60);
    t.microsecond = int(us % 1000000);
    return t;
}

Clock::Clock(std::unique_ptr<TimeSource> source)
    : source_(std::move(source)), start_us_(source_->monotonic_us()) {}

// Follows the time of day alone, so the count drops back to 0 at midnight.
std::uint32_t Clock::bios_ticks() {
    LocalTime t = source_->local_time();
    std::int64_t us = t.microsecond + 1000000LL * (t.second + 60LL * (t.minute + 60LL * t.hour));
    return std::uint32_t(us * 1193182 / (65536LL * 1000000));
}

long Clock::runtime_ticks() {
    return long((source_->monotonic_us() - start_us_) * 182 / 10000000);
}

std::int64_t Clock::us_to_next_runtime_tick() {
    const std::int64_t next = (std::int64_t(runtime_ticks()) + 1) * 10000000;
    // Rounds the tick's start up, or a wait could end just before it: from 0 elapsed this gives
    // 54946, while at 54945 runtime_ticks() is still 0.
    return (next + 181) / 182 - (source_->monotonic_us() - start_us_);
}

} // namespace pc
