/*
 * Both functions work in desktop pixels, where a monitor's origin can be negative, and subtract an
 * origin to get picture offsets. One narrows a selection to a single monitor's picture, the other
 * spreads all the pictures over one canvas. They only read the frozen screens and copy row by row
 * into a new image.
 */
#include "capture/crop.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace glimmora {

Res<RgbaImage> crop_frozen_region(const std::vector<FrozenScreen>& screens, Rect region) {
    if (screens.empty()) return AppError::msg("no hay pantalla congelada");

    // Widened to 64 bits before adding, so a large coordinate plus half the width cannot overflow.
    const std::int64_t cx = std::int64_t{region.x} + region.width / 2;
    const std::int64_t cy = std::int64_t{region.y} + region.height / 2;
    const FrozenScreen* source = &screens.front();
    for (const auto& s : screens) {
        if (s.monitor.contains(cx, cy)) {
            source = &s;
            break;
        }
    }

    // A screen without pixels is treated as a 0 x 0 picture, which ends in the out-of-screen error
    // below instead of a null dereference.
    static const RgbaImage kNoPicture;
    const RgbaImage& pic = source->pixels ? *source->pixels : kNoPicture;
    const std::int64_t ox = std::max<std::int64_t>(0, std::int64_t{region.x} - source->monitor.x);
    const std::int64_t oy = std::max<std::int64_t>(0, std::int64_t{region.y} - source->monitor.y);
    // With a 1920-wide picture on a monitor at x = 1920, a region at x = 3700 that is 200 wide
    // gives ox = 1780, avail_w = 140 and so w = 140. An offset past the edge gives 0, not a
    // negative size.
    const std::int64_t avail_w = std::max<std::int64_t>(0, std::int64_t{pic.width} - ox);
    const std::int64_t avail_h = std::max<std::int64_t>(0, std::int64_t{pic.height} - oy);
    const std::int64_t w = std::min<std::int64_t>(avail_w, region.width);
    const std::int64_t h = std::min<std::int64_t>(avail_h, region.height);
    if (w == 0 || h == 0) return AppError::msg("la selección queda fuera de la pantalla");

    RgbaImage out(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    const std::size_t row_bytes = static_cast<std::size_t>(w) * 4;
    for (std::int64_t row = 0; row < h; ++row) {
        std::memcpy(out.at(0, static_cast<std::uint32_t>(row)),
                    pic.at(static_cast<std::uint32_t>(ox), static_cast<std::uint32_t>(oy + row)), row_bytes);
    }
    return out;
}

Res<std::pair<RgbaImage, Rect>> compose_all_screens(const std::vector<FrozenScreen>& screens) {
    if (screens.empty()) return AppError::msg("no hay ninguna pantalla congelada");

    // Monitors at x = -1280 (1280 wide) and x = 0 (1920 wide) give left = -1280, right = 1920 and
    // a 3200-wide area; the second is then drawn from dx = 1280.
    std::int64_t left = screens.front().monitor.x, top = screens.front().monitor.y;
    std::int64_t right = left + screens.front().monitor.width, bottom = top + screens.front().monitor.height;
    for (const auto& s : screens) {
        left = std::min<std::int64_t>(left, s.monitor.x);
        top = std::min<std::int64_t>(top, s.monitor.y);
        right = std::max<std::int64_t>(right, std::int64_t{s.monitor.x} + s.monitor.width);
        bottom = std::max<std::int64_t>(bottom, std::int64_t{s.monitor.y} + s.monitor.height);
    }
    const Rect area{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                    static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};

    RgbaImage out(area.width, area.height);
    const std::size_t total = out.pixels.size();
    for (const auto& s : screens) {
        // Its monitor still counts in the area, so its place stays blank.
        if (!s.pixels) continue;
        const RgbaImage& pic = *s.pixels;
        const std::size_t dx = static_cast<std::size_t>(std::max<std::int64_t>(0, s.monitor.x - left));
        const std::size_t dy = static_cast<std::size_t>(std::max<std::int64_t>(0, s.monitor.y - top));
        const std::size_t row_bytes = static_cast<std::size_t>(pic.width) * 4;
        for (std::uint32_t row = 0; row < pic.height; ++row) {
            // Byte offset of this row; it grows with each row, so once one does not fit, no later
            // one can.
            const std::size_t start = ((dy + row) * area.width + dx) * 4;
            // A picture that does not match its monitor's size must not write past the image.
            if (start + row_bytes > total) break;
            std::memcpy(out.pixels.data() + start, pic.at(0, row), row_bytes);
        }
    }
    return std::make_pair(std::move(out), area);
}

}  // namespace glimmora
