#include "platform/screen_grab.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

namespace glimmora::platform {

namespace {

constexpr const char* kGrabFailed = "采集失败：";
constexpr const char* kNoMemory = "无法分配采集图像";

}  // namespace

Res<BgrxFrame> ScreenGrabber::grab_bgrx(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    try {
        // A negative size reads as empty, which grab() refuses with its own words.
        auto img = grab(x, y, static_cast<std::uint32_t>(std::max(width, 0)),
                        static_cast<std::uint32_t>(std::max(height, 0)));
        if (!img) return AppError::msg(kGrabFailed + img.error().display());
        BgrxFrame frame{img.value().width, img.value().height, std::move(img.value().pixels)};
        // In place: the frame takes the picture's memory over.
        for (std::size_t i = 0; i + 3 < frame.pixels.size(); i += 4) {
            std::swap(frame.pixels[i], frame.pixels[i + 2]);
            frame.pixels[i + 3] = 255;
        }
        return frame;
    } catch (const std::bad_alloc&) {
        return AppError::msg(kNoMemory);
    }
}

std::optional<WindowBox> ScreenGrabber::viewable_window_box(unsigned long) { return std::nullopt; }

}  // namespace glimmora::platform
