/*
 * Turns what grab() delivers into the blue-green-red-X frames of the scrolling capture, so a
 * grabber has to supply only grab() itself. The calls stack up: grab_bgrx_into() goes through
 * grab_bgrx(), which goes through grab(), and errors come back the same way as values. Laying the
 * pointer over a frame is a separate step that works in place and keeps no state.
 */
#include "platform/screen_grab.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

namespace glimmora::platform {

Res<BgrxFrame> ScreenGrabber::grab_bgrx(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    try {
        // A negative size reads as empty, which grab() refuses with its own words.
        auto img = grab(x, y, static_cast<std::uint32_t>(std::max(width, 0)),
                        static_cast<std::uint32_t>(std::max(height, 0)));
        // The prefix is added here alone; grab_bgrx_into() hands the error on unchanged.
        if (!img) return AppError::msg(kGrabFailed + img.error().display());
        BgrxFrame frame{img.value().width, img.value().height, std::move(img.value().pixels)};
        // In place: the frame takes the picture's memory over.
        for (std::size_t i = 0; i + 3 < frame.pixels.size(); i += 4) {
            std::swap(frame.pixels[i], frame.pixels[i + 2]);
            frame.pixels[i + 3] = 255;
        }
        return frame;
    } catch (const std::bad_alloc&) {
        return AppError::msg(kGrabNoMemory);
    }
}

VoidRes ScreenGrabber::grab_bgrx_into(BgrxFrame& frame, std::int32_t x, std::int32_t y, std::int32_t width,
                                      std::int32_t height, bool) {
    auto grabbed = grab_bgrx(x, y, width, height);
    if (!grabbed) return grabbed.error();
    frame = std::move(grabbed.value());
    return Ok{};
}

void blend_cursor(BgrxFrame& frame, std::int32_t frame_x, std::int32_t frame_y, const CursorPicture& cursor) {
    // The loops below index by width and height unchecked, so a buffer shorter than its stated
    // size means nothing is drawn.
    if (cursor.argb.size() < static_cast<std::size_t>(cursor.width) * cursor.height) return;
    if (frame.pixels.size() < static_cast<std::size_t>(frame.width) * frame.height * 4) return;
    // The overlap in frame coordinates, in 64 bits: positions near the ends of the 32-bit range
    // must not wrap.
    const std::int64_t cx = static_cast<std::int64_t>(cursor.x) - frame_x;
    const std::int64_t cy = static_cast<std::int64_t>(cursor.y) - frame_y;
    const std::int64_t left = std::max<std::int64_t>(cx, 0);
    const std::int64_t top = std::max<std::int64_t>(cy, 0);
    // Edges are half-open. A 24 wide pointer at x 95 over a 1920 wide frame at 100 gives cx -5,
    // left 0, right 19, and reading starts at its column 5.
    const std::int64_t right = std::min<std::int64_t>(cx + cursor.width, frame.width);
    const std::int64_t bottom = std::min<std::int64_t>(cy + cursor.height, frame.height);
    for (std::int64_t y = top; y < bottom; ++y) {
        const std::uint32_t* src = cursor.argb.data() + (y - cy) * cursor.width;
        std::uint8_t* row = frame.pixels.data() + static_cast<std::size_t>(y) * frame.width * 4;
        for (std::int64_t x = left; x < right; ++x) {
            const std::uint32_t p = src[x - cx];
            const std::uint32_t a = p >> 24;
            // Zero alpha with a colour is not skipped: it adds light and hides nothing.
            if (a == 0 && (p & 0xffffffu) == 0) continue;
            std::uint8_t* d = row + x * 4;
            const std::uint32_t keep = 255 - a;
            // Premultiplied: the pointer's colour is added to what shows through it.
            const auto over = [keep](std::uint32_t s, std::uint8_t under) {
                // Adding 127 rounds to nearest: colour 100 at alpha 128 over 200 gives 100 + 25527
                // / 255 = 200. The cap stops a colour larger than its alpha from wrapping the
                // byte.
                return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, s + (under * keep + 127) / 255));
            };
            d[0] = over(p & 0xffu, d[0]);
            d[1] = over((p >> 8) & 0xffu, d[1]);
            d[2] = over((p >> 16) & 0xffu, d[2]);
            d[3] = 255;
        }
    }
}

std::optional<WindowBox> ScreenGrabber::viewable_window_box(unsigned long) { return std::nullopt; }

}  // namespace glimmora::platform
