/*
 * Takes local calendar fields and milliseconds from a single clock reading, so both belong to the
 * same instant, and formats the fields as a stamp.
 */
#include "util/local_time.h"

#include <chrono>

namespace glimmora {

LocalTime local_now() {
    const auto now = std::chrono::system_clock::now();
    const auto since_epoch = now.time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    LocalTime t;
    const std::time_t tt = static_cast<std::time_t>(secs.count());
    localtime_r(&tt, &t.tm);
    // What the whole seconds leave over: 12.345 s after the epoch gives 345.
    t.millis = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - secs).count());
    if (t.millis < 0) t.millis = 0;  // clocks before the epoch
    return t;
}

std::string timestamp_name(const LocalTime& t) {
    char buf[32];
    // The milliseconds are left out, so two readings within one second give the same name.
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &t.tm);
    return buf;
}

}  // namespace glimmora
