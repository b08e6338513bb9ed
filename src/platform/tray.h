// The program's icon in the desktop's notification area.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "encode/image.h"
#include "util/app_error.h"

namespace glimmora::platform {

struct TrayClick {
    enum class Button { Left, Right, Middle };
    Button button = Button::Left;
    double x = 0, y = 0;  // where the click happened, physical desktop pixels
};

struct TrayOptions {
    std::string id;
    std::string tooltip;
    RgbaImage icon;  // 16x16
    // Main thread, once per click, after the button is released.
    std::function<void(TrayClick)> on_click;
};

// The icon stays while this lives. Destroy it on the main thread.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
};

class Tray {
public:
    virtual ~Tray() = default;
    // A desktop without a notification area is not an error: the icon is then simply not
    // shown, and appears when a notification area starts later. Any thread.
    virtual Res<std::unique_ptr<TrayIcon>> create(TrayOptions options) = 0;
};

// The tray in force: the desktop's unless another was installed.
Tray& tray();
void install_tray(std::shared_ptr<Tray> t);
std::shared_ptr<Tray> make_linux_tray();

inline Res<std::unique_ptr<TrayIcon>> create_tray_icon(TrayOptions options) {
    return tray().create(std::move(options));
}

}  // namespace glimmora::platform
