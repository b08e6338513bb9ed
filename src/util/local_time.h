// A wall-clock reading in the user's time zone, as file names need it. Callers that must be
// testable take a clock returning this instead of reading the system time themselves.
#pragma once

#include <ctime>
#include <functional>
#include <string>

namespace glimmora {

struct LocalTime {
    std::tm tm{};
    int millis = 0;  // 0..999
};

using LocalClock = std::function<LocalTime()>;

LocalTime local_now();

// "YYYYMMDD-HHMMSS" of `t`: the stamp in the names of saved captures and AI results.
std::string timestamp_name(const LocalTime& t);

}  // namespace glimmora
