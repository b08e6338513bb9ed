#include "app/opening_keys.h"

#include "app/overlays.h"

namespace glimmora {

OpeningKeys::OpeningKeys(std::function<platform::Hotkeys&()> keys, std::function<void(std::uint64_t)> cancel,
                         std::chrono::milliseconds limit)
    : keys_(std::move(keys)), cancel_(std::move(cancel)), limit_(limit) {}

bool OpeningKeys::take() {
    generation_.reset();
    cancel_when_opened_ = false;
    held_ = keys_().hold_keyboard(limit_, [this](unsigned long keysym) { on_key(keysym); });
    return held_;
}

void OpeningKeys::opened(std::uint64_t generation) {
    if (cancel_when_opened_) {
        cancel_when_opened_ = false;
        cancel_(generation);
        return;
    }
    if (held_) generation_ = generation;
}

void OpeningKeys::give_up() {
    cancel_when_opened_ = false;
    release();
}

void OpeningKeys::hand_over() { release(); }

void OpeningKeys::ended(std::uint64_t generation) {
    if (held_ && generation_ && *generation_ <= generation) release();
}

void OpeningKeys::on_key(unsigned long keysym) {
    if (!held_ || keysym != platform::kKeyEscape) return;
    // The user's next keys are for the program beneath again.
    const auto generation = generation_;
    release();
    if (generation)
        cancel_(*generation);
    else
        cancel_when_opened_ = true;
}

void OpeningKeys::release() {
    if (!held_) return;
    held_ = false;
    generation_.reset();
    keys_().release_keyboard();
}

OpeningKeys& opening_keys() {
    // The longest an opening legitimately holds the keyboard is its freeze plus the 900 ms
    // before the overlays are shown regardless.
    static auto* k = new OpeningKeys(
        []() -> platform::Hotkeys& { return platform::hotkeys(); },
        [](std::uint64_t generation) {
            // Only this capture: another that started since has nothing to do with the key.
            if (current_overlay_generation() == generation) park_overlays();
        },
        std::chrono::seconds(5));
    return *k;
}

}  // namespace glimmora
