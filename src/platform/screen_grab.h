// Reading the pixels of the desktop as they are on screen.
#pragma once

#include <cstdint>
#include <memory>

#include "encode/image.h"
#include "util/app_error.h"

namespace glimmora::platform {

class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;
    // The rectangle is in physical desktop pixels and must lie wholly on the screen; a
    // rectangle that reaches outside is an error. Every pixel of the answer is opaque.
    // Safe to call from several threads at once.
    virtual Res<RgbaImage> grab(std::int32_t x, std::int32_t y, std::uint32_t width,
                                std::uint32_t height) = 0;
};

// The grabber in force: the X11 one unless another was installed.
ScreenGrabber& screen_grabber();
void install_screen_grabber(std::shared_ptr<ScreenGrabber> grabber);
// Shared memory with the X server is used when the server offers it; `shared_memory` false
// reads every grab through the socket, as happens on servers that cannot share memory.
std::shared_ptr<ScreenGrabber> make_linux_screen_grabber(bool shared_memory = true);

inline Res<RgbaImage> grab_screen_rect(std::int32_t x, std::int32_t y, std::uint32_t width,
                                       std::uint32_t height) {
    return screen_grabber().grab(x, y, width, height);
}

}  // namespace glimmora::platform
