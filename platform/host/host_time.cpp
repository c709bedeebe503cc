/*
 * Reads the host's monotonic clock for intervals and its wall clock, in local time, for dates.
 */
#include "platform/host/host_time.h"

#include <ctime>

namespace pc::host {

std::int64_t monotonic_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened before multiplying, so a narrow time_t cannot overflow; 2 s and 3500 ns give
    // 2000003.
    return std::int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

namespace {

class HostTime : public TimeSource {
  public:
    // Unqualified, the name would find this method and recurse.
    std::int64_t monotonic_us() override { return host::monotonic_us(); }
    LocalTime local_time() override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        tm t{};
        localtime_r(&ts.tv_sec, &t);
        LocalTime lt;
        lt.year = t.tm_year + 1900;
        lt.month = t.tm_mon + 1;
        lt.day = t.tm_mday;
        lt.hour = t.tm_hour;
        lt.minute = t.tm_min;
        lt.second = t.tm_sec;
        // From the same reading as the seconds, so both describe one instant.
        lt.microsecond = int(ts.tv_nsec / 1000);
        return lt;
    }
};

} // namespace

std::unique_ptr<TimeSource> make_host_time() {
    return std::make_unique<HostTime>();
}

} // namespace pc::host
