// A screen grabber that cuts from a picture the test paints, so grab results are known.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/screen_grab.h"

namespace glimmora::testing {

class FakeScreenGrabber : public platform::ScreenGrabber {
public:
    struct Call {
        std::int32_t x, y;
        std::uint32_t width, height;
    };

    std::mutex mu;
    RgbaImage desktop;  // the whole desktop, its top-left corner at desktop_x, desktop_y
    std::int32_t desktop_x = 0, desktop_y = 0;
    std::optional<AppError> failure;  // every grab fails with it when set
    std::vector<Call> calls;

    Res<RgbaImage> grab(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) override {
        std::lock_guard<std::mutex> g(mu);
        calls.push_back({x, y, width, height});
        if (failure) return *failure;
        const std::int64_t left = std::int64_t{x} - desktop_x, top = std::int64_t{y} - desktop_y;
        if (width == 0 || height == 0 || left < 0 || top < 0 || left + width > desktop.width ||
            top + height > desktop.height)
            return AppError::msg("el rectángulo de captura queda fuera de la pantalla");
        RgbaImage out(width, height);
        for (std::uint32_t row = 0; row < height; ++row)
            std::memcpy(out.at(0, row),
                        desktop.at(static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top) + row),
                        static_cast<std::size_t>(width) * 4);
        return out;
    }
};

inline std::shared_ptr<FakeScreenGrabber> install_fake_screen_grabber() {
    auto g = std::make_shared<FakeScreenGrabber>();
    platform::install_screen_grabber(g);
    return g;
}

}  // namespace glimmora::testing
