// A thin coloured ring around a rectangle of the desktop, above other windows, that the pointer
// passes through. The display server paints it, so its owner runs no event loop for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "util/app_error.h"

namespace glimmora::platform {

class OutlineWindow {
public:
    // Destroying it takes the ring off the screen.
    virtual ~OutlineWindow() = default;
    // Puts the ring above every other window again (windows raised since may cover it).
    virtual void raise() = 0;
    // The window's id on the display server.
    virtual unsigned long window_id() const = 0;
};

// A ring `thickness` pixels wide just outside (x, y, width, height), in the colour 0xRRGGBB,
// titled `title`. Use it from one thread at a time.
Res<std::unique_ptr<OutlineWindow>> show_outline_window(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                        std::uint32_t height, std::uint32_t thickness,
                                                        std::uint32_t rgb, const std::string& title);

}  // namespace glimmora::platform
