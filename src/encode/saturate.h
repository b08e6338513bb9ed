// Conversions to 32-bit integers that cannot overflow: NaN gives 0 and values beyond the 32-bit
// range give its ends.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace glimmora {

inline std::int32_t saturate_to_i32(float v) {
    if (std::isnan(v)) return 0;
    // 2^31 is exact in float; anything at or beyond it, or at or below -2^31, is an end.
    if (v >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// Rounds half away from zero, then saturates.
inline std::int32_t round_to_i32(float v) { return saturate_to_i32(std::round(v)); }

inline std::int32_t clamp_to_i32(std::int64_t v) {
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

}  // namespace glimmora
