// A hot-key service without an X server: grabs always succeed, except for key symbols another
// program is said to hold; the keyboard hold is granted unless refused, and the test types keys
// into it. However the hold ends, its end is reported, as the X11 one does.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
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

    bool hold_keyboard(std::chrono::milliseconds limit, std::function<void(const platform::HeldKey&)> on_key,
                       std::function<void()> on_end) override {
        std::lock_guard<std::mutex> g(mu_);
        if (refuse_hold) return false;
        if (!held) ++holds;
        held = true;
        hand_over_to.clear();
        last_limit = limit;
        on_key_ = std::move(on_key);
        on_end_ = std::move(on_end);
        return true;
    }
    void release_keyboard() override {
        {
            std::lock_guard<std::mutex> g(mu_);
            if (!held) return;
            ++releases;
        }
        end();
    }
    void release_keyboard_to(const std::string& label) override {
        std::lock_guard<std::mutex> g(mu_);
        if (held) hand_over_to = label;
    }

    // A window of ours asks for the keyboard: as the X server would, it gets it only when no
    // hold stands in the way or the hold was to be handed to it, which ends the hold.
    bool window_grabs(const std::string& label) {
        {
            std::lock_guard<std::mutex> g(mu_);
            if (!held) return true;
            if (hand_over_to != label) return false;
            ++handed_over;
        }
        end();
        return true;
    }

    // The hold reaches its limit.
    void run_out() {
        {
            std::lock_guard<std::mutex> g(mu_);
            if (!held) return;
        }
        end();
    }

    // A key typed while the keyboard is held; lost, as on the X server, when it is not.
    void type(platform::HeldKey key) {
        std::function<void(const platform::HeldKey&)> f;
        {
            std::lock_guard<std::mutex> g(mu_);
            if (!held) return;
            f = on_key_;
        }
        if (f) f(key);
    }
    void type(unsigned long keysym, std::string name = {}, unsigned modifiers = 0, std::uint32_t time = 0) {
        type(platform::HeldKey{keysym, std::move(name), modifiers, time});
    }

    // A key typed while the hold lasted that the server sent before it handled the hold's end:
    // it comes after the end, to the hold that ended.
    void type_in_flight(platform::HeldKey key) {
        std::function<void(const platform::HeldKey&)> f;
        {
            std::lock_guard<std::mutex> g(mu_);
            f = held ? on_key_ : ended_on_key_;
        }
        if (f) f(key);
    }

    bool refuse_hold = false;
    bool held = false;
    int holds = 0, releases = 0, handed_over = 0;
    std::string hand_over_to;
    std::chrono::milliseconds last_limit{0};

private:
    void end() {
        std::function<void()> on_end;
        {
            std::lock_guard<std::mutex> g(mu_);
            held = false;
            ended_on_key_ = std::exchange(on_key_, nullptr);
            on_end = std::exchange(on_end_, nullptr);
        }
        if (on_end) on_end();
    }

    std::mutex mu_;
    std::set<unsigned long> taken_;
    platform::HotkeyId next_ = 1;
    std::function<void(const platform::HeldKey&)> on_key_, ended_on_key_;
    std::function<void()> on_end_;
};

}  // namespace glimmora::fakes
