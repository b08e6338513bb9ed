// A tray that records the icons made and lets the test click them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray.h"

namespace glimmora::testing {

// Records each tray icon in a shared Icon and returns a Handle that refers to the same record.
// Destroying the handle only clears the alive flag, so the record stays in the list for the test
// to inspect. A simulated click goes to the callback of the newest record whose handle still
// exists.
class FakeTray : public platform::Tray {
public:
    struct Icon {
        std::string id, tooltip;
        std::uint32_t icon_width = 0, icon_height = 0;
        std::function<void(platform::TrayClick)> on_click;
        // Atomic because the Handle destructor clears it without taking mu.
        std::atomic<bool> alive{true};
    };

    std::mutex mu;
    std::vector<std::shared_ptr<Icon>> icons;
    std::optional<AppError> failure;  // creation fails with it when set

    Res<std::unique_ptr<platform::TrayIcon>> create(platform::TrayOptions o) override {
        std::lock_guard<std::mutex> g(mu);
        if (failure) return *failure;
        auto icon = std::make_shared<Icon>();
        icon->id = std::move(o.id);
        icon->tooltip = std::move(o.tooltip);
        icon->icon_width = o.icon.width;
        icon->icon_height = o.icon.height;
        icon->on_click = std::move(o.on_click);
        icons.push_back(icon);
        return std::unique_ptr<platform::TrayIcon>(new Handle(icon));
    }

    // Clicks the newest living icon; false when there is none.
    bool click(platform::TrayClick::Button button, double x, double y) {
        // The callback is copied under the lock and called after its release, so it may itself
        // create an icon without deadlocking on mu.
        std::function<void(platform::TrayClick)> handler;
        {
            std::lock_guard<std::mutex> g(mu);
            // Walks from the back: with A and B alive and a later C destroyed, B gets the click.
            for (auto it = icons.rbegin(); it != icons.rend(); ++it)
                if ((*it)->alive) {
                    handler = (*it)->on_click;
                    break;
                }
        }
        // Also false when the newest living icon was made with an empty callback; older icons are
        // not tried.
        if (!handler) return false;
        handler(platform::TrayClick{button, x, y});
        return true;
    }

private:
    class Handle : public platform::TrayIcon {
    public:
        explicit Handle(std::shared_ptr<Icon> i) : icon_(std::move(i)) {}
        ~Handle() override { icon_->alive = false; }

    private:
        std::shared_ptr<Icon> icon_;
    };
};

inline std::shared_ptr<FakeTray> install_fake_tray() {
    auto t = std::make_shared<FakeTray>();
    platform::install_tray(t);
    return t;
}

}  // namespace glimmora::testing
