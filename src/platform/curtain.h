// Curtains: the frozen picture of a monitor put on the screen by the display server the moment
// it is grabbed, above every window, until the capture's own window has painted the same picture
// and takes its place. A press made on a curtain is kept for that window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "util/app_error.h"

namespace glimmora::platform {

struct CurtainPoint {
    std::int32_t x = 0, y = 0;  // desktop pixels
    // The X server's time of the event, in milliseconds: what orders it among the keys typed
    // meanwhile, which come by another connection.
    std::uint32_t time = 0;
    bool operator==(const CurtainPoint&) const = default;
};

// The primary button's press on a curtain, and its release when that came before the curtain
// went down.
struct CurtainPress {
    CurtainPoint press;
    std::optional<CurtainPoint> release;
    bool operator==(const CurtainPress&) const = default;
};

// Writes the picture into `rows`: `height` rows `stride` bytes apart, each pixel four bytes in
// the order blue, green, red, unused.
using CurtainPainter = std::function<void(std::uint8_t* rows, std::size_t stride)>;

class Curtains {
public:
    virtual ~Curtains() = default;
    // Puts up curtain `id` over (x, y, width, height) with the painted picture, above every
    // window, provided `wanted` still answers true once the curtains' lock is held: whoever
    // takes curtains down after making `wanted` false is sure none of them stays up.
    virtual VoidRes put_up(std::uint32_t id, std::int32_t x, std::int32_t y, std::uint32_t width,
                           std::uint32_t height, const CurtainPainter& paint, const std::function<bool()>& wanted) = 0;
    // Takes curtain `id` down and answers the press it caught. A button still held down is
    // handed to whatever window lies under the pointer now.
    virtual std::optional<CurtainPress> take_down(std::uint32_t id) = 0;
    // The press each curtain still up has caught, by curtain id, leaving them up: every press
    // the X server made before this call is in the answer.
    virtual std::map<std::uint32_t, CurtainPoint> presses() = 0;
    // Makes curtain `id` and its picture's buffers for that size without showing it, so that
    // the first capture pays for none of it.
    virtual VoidRes prepare(std::uint32_t id, std::uint32_t width, std::uint32_t height) = 0;
    virtual void take_down_all() = 0;
};

// The curtains in force: the X11 ones unless others were installed.
Curtains& curtains();
void install_curtains(std::shared_ptr<Curtains> curtains);
std::shared_ptr<Curtains> make_x11_curtains();

}  // namespace glimmora::platform
