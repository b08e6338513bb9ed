/*
 * Picks coordinates outside the desktop where a window can wait, preferring a spot whose nearest
 * monitor is the window's own. parking_position builds boxes one gap beyond the desktop's edges
 * and lets nearest_monitor judge them in turn; the variant for a lost monitor needs only the
 * screens' boxes. Sums run in 64 bits and are narrowed by saturate at the end. No state is kept
 * between calls.
 */
#include "app/parking.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace glimmora {
namespace {

constexpr std::int64_t kGap = 100;

std::int32_t saturate(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Spans that touch or overlap give 0. Example: 0 to 1920 against 2020 to 3940 gives 100.
std::int64_t axis_gap(std::int64_t a_start, std::int64_t a_len, std::int64_t b_start, std::int64_t b_len) {
    return std::max<std::int64_t>({0, b_start - (a_start + a_len), a_start - (b_start + b_len)});
}

DesktopBox box_of(const MonitorInfo& m) { return {m.x, m.y, m.width, m.height}; }

}  // namespace

const MonitorInfo* nearest_monitor(const DesktopBox& box, const std::vector<MonitorInfo>& monitors) {
    const MonitorInfo* best = nullptr;
    // A gap is capped at 2^31 so that the sum of two squares stays inside 64 bits; no real
    // arrangement of monitors comes near the cap.
    constexpr std::int64_t kCap = std::int64_t{1} << 31;
    std::uint64_t best_dist = 0;
    for (const auto& m : monitors) {
        const auto dx = static_cast<std::uint64_t>(std::min(kCap, axis_gap(box.x, box.width, m.x, m.width)));
        const auto dy = static_cast<std::uint64_t>(std::min(kCap, axis_gap(box.y, box.height, m.y, m.height)));
        const std::uint64_t dist = dx * dx + dy * dy;
        if (!best || dist < best_dist) {
            best = &m;
            best_dist = dist;
        }
    }
    return best;
}

ParkingPoint parking_position(const MonitorInfo& monitor, const std::vector<MonitorInfo>& monitors) {
    DesktopBox own = box_of(monitor);
    std::int64_t left = own.x, top = own.y, right = own.x + own.width, bottom = own.y + own.height;
    // With no monitors listed, the monitor's own box stands for the desktop; both searches below
    // then find nothing and the spot above is taken.
    if (!monitors.empty()) {
        left = top = std::numeric_limits<std::int64_t>::max();
        right = bottom = std::numeric_limits<std::int64_t>::min();
        for (const auto& m : monitors) {
            left = std::min<std::int64_t>(left, m.x);
            top = std::min<std::int64_t>(top, m.y);
            right = std::max<std::int64_t>(right, std::int64_t{m.x} + m.width);
            bottom = std::max<std::int64_t>(bottom, std::int64_t{m.y} + m.height);
        }
    }

    const DesktopBox candidates[] = {
        {own.x, top - own.height - kGap, own.width, own.height},     // above
        {left - own.width - kGap, own.y, own.width, own.height},     // left
        {own.x, bottom + kGap, own.width, own.height},               // below
        {right + kGap, own.y, own.width, own.height},                // right
    };
    auto point = [](const DesktopBox& b) { return ParkingPoint{saturate(b.x), saturate(b.y)}; };

    // Example: A at (0, 0) and B at (1920, 0), both 1920x1080, A listed first. Above B, both are
    // 100 away and the tie goes to A; left and below fail too, so B parks on the right at (3940,
    // 0).
    for (const auto& c : candidates) {
        const MonitorInfo* near = nearest_monitor(c, monitors);
        if (near && near->id == monitor.id) return point(c);
    }
    for (const auto& c : candidates) {
        const MonitorInfo* near = nearest_monitor(c, monitors);
        if (near && std::fabs(near->scale - monitor.scale) < 0.01f) return point(c);
    }
    return point(candidates[0]);
}

ParkingPoint orphan_parking_position(const std::vector<DesktopBox>& screens) {
    // Starting at 1080 gives an empty list a usable answer, (-200, -1280).
    std::int64_t least_x = 0, least_y = 0, tallest = 1080;
    for (const auto& s : screens) {
        least_x = std::min(least_x, s.x);
        least_y = std::min(least_y, s.y);
        tallest = std::max(tallest, s.height);
    }
    return {saturate(least_x - 200), saturate(least_y - 200 - tallest)};
}

}  // namespace glimmora
