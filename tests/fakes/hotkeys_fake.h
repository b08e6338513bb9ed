// A hot-key service without an X server: grabs always succeed, except for key symbols another
// program is said to hold; the keyboard hold is granted unless refused, and the test types keys
// into it.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <utility>

#include "platform/hotkeys.h"

namespace glimmora::fakes {

class FakeHotkeys : public platform::Hotkeys {
public:
    Res<platform::HotkeyId> register_hotkey(unsigned, unsigned long keysym, std::function<void()>) override {
        std::lock_guard<std::mutex> g(mu_);
        if (taken_.count(keysym)) return AppError::msg(platform::kHotkeyTaken);
        return next_++;
    }
    VoidRes unregister_hotkey(platform::HotkeyId) override { return Ok{}; }
    void set_taken(std::set<unsigned long> t) {
        std::lock_guard<std::mutex> g(mu_);
        taken_ = std::move(t);
    }

    bool hold_keyboard(std::chrono::milliseconds limit, std::function<void(unsigned long)> on_key) override {
        std::lock_guard<std::mutex> g(mu_);
        if (refuse_hold) return false;
        if (!held) ++holds;
        held = true;
        last_limit = limit;
        on_key_ = std::move(on_key);
        return true;
    }
    void release_keyboard() override {
        std::lock_guard<std::mutex> g(mu_);
        if (held) ++releases;
        held = false;
        on_key_ = nullptr;
    }

    // A key typed while the keyboard is held; lost, as on the X server, when it is not.
    void type(unsigned long keysym) {
        std::function<void(unsigned long)> f;
        {
            std::lock_guard<std::mutex> g(mu_);
            if (!held) return;
            f = on_key_;
        }
        if (f) f(keysym);
    }

    bool refuse_hold = false;
    bool held = false;
    int holds = 0, releases = 0;
    std::chrono::milliseconds last_limit{0};

private:
    std::mutex mu_;
    std::set<unsigned long> taken_;
    platform::HotkeyId next_ = 1;
    std::function<void(unsigned long)> on_key_;
};

}  // namespace glimmora::fakes
