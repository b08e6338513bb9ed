// A hot-key service whose key presses the test makes, and whose refusals it decides.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/hotkeys.h"

namespace glimmora::testing {

class FakeHotkeys : public platform::Hotkeys {
public:
    struct Registration {
        platform::HotkeyId id;
        unsigned modifiers;
        unsigned long keysym;
        std::function<void()> on_press;
    };

    std::mutex mu;
    std::vector<Registration> registered;
    // Shortcuts "another program" holds: registering them fails with the taken error.
    std::vector<std::pair<unsigned, unsigned long>> taken;
    bool unregister_fails = false;
    int register_calls = 0, unregister_calls = 0;

    Res<platform::HotkeyId> register_hotkey(unsigned modifiers, unsigned long keysym,
                                            std::function<void()> on_press) override {
        std::lock_guard<std::mutex> g(mu);
        ++register_calls;
        const auto key = std::make_pair(modifiers, keysym);
        if (std::find(taken.begin(), taken.end(), key) != taken.end()) return AppError::msg(platform::kHotkeyTaken);
        for (const auto& r : registered)
            if (r.modifiers == modifiers && r.keysym == keysym) return AppError::msg("hot key already registered");
        registered.push_back({next_id_, modifiers, keysym, std::move(on_press)});
        return next_id_++;
    }

    VoidRes unregister_hotkey(platform::HotkeyId id) override {
        std::lock_guard<std::mutex> g(mu);
        ++unregister_calls;
        if (unregister_fails) return AppError::msg("hot key could not be released");
        auto it = std::find_if(registered.begin(), registered.end(), [id](const auto& r) { return r.id == id; });
        if (it == registered.end()) return AppError::msg("hot key not registered");
        registered.erase(it);
        return Ok{};
    }

    // Presses a shortcut; false when nothing is registered for it.
    bool press(unsigned modifiers, unsigned long keysym) {
        std::function<void()> handler;
        {
            std::lock_guard<std::mutex> g(mu);
            for (const auto& r : registered)
                if (r.modifiers == modifiers && r.keysym == keysym) handler = r.on_press;
        }
        if (!handler) return false;
        handler();
        return true;
    }

private:
    platform::HotkeyId next_id_ = 1;
};

inline std::shared_ptr<FakeHotkeys> install_fake_hotkeys() {
    auto h = std::make_shared<FakeHotkeys>();
    platform::install_hotkeys(h);
    return h;
}

}  // namespace glimmora::testing
