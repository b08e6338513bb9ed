// The keys typed between a capture hot key and the overlay it opens. An overlay takes the
// keyboard only once it shows and has painted, tens of milliseconds after the press at best and
// seconds at the first capture after start; until then the program holds the keyboard itself, so
// that nothing typed for the capture reaches the program beneath. An Escape cancels the capture
// at once. Every other key is kept, and handed to the overlay that takes the keyboard, to act
// there in the order the user typed it among the press and release made on the curtain.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/curtain.h"
#include "platform/hotkeys.h"
#include "util/json.h"

namespace glimmora {

// One hold per opening. Every call on the main thread, where the platform's key events come.
class OpeningKeys {
public:
    using Deliver = std::function<void(const std::string& label, const std::vector<platform::HeldKey>& keys)>;

    OpeningKeys(std::function<platform::Hotkeys&()> keys, std::function<void(std::uint64_t generation)> cancel,
                Deliver deliver, std::chrono::milliseconds limit);

    // At the hot key, before the opening's work starts; a hold of an earlier opening passes to
    // this one. False when the keyboard could not be had.
    bool take();
    // The opening has started its overlay generation. An Escape typed before this cancels now.
    void opened(std::uint64_t generation);
    // The opening failed before it started its overlays.
    void give_up();
    // The overlay `label` takes the keyboard next. Answers the keys kept so far, for its page;
    // keys typed from now until its grab go to it through `deliver`, and its grab ends the hold.
    std::vector<platform::HeldKey> hand_over(const std::string& label);
    // Everything of the openings up to this generation has ended (parked, or past their last
    // show). A hold of a later opening stays, and so does one handed to an overlay of this
    // generation that has still to take the keyboard.
    void ended(std::uint64_t generation);

    bool holding() const { return held_; }

private:
    void on_key(const platform::HeldKey& key);
    void release();

    std::function<platform::Hotkeys&()> keys_;
    std::function<void(std::uint64_t)> cancel_;
    Deliver deliver_;
    std::chrono::milliseconds limit_;
    bool held_ = false;
    std::optional<std::uint64_t> generation_;
    bool cancel_when_opened_ = false;
    std::vector<platform::HeldKey> kept_;
    std::string target_;
};

// The process's hold: an Escape parks the overlays of its capture, and the keys kept go to the
// overlay's page as early input.
OpeningKeys& opening_keys();

// What the user did before the page of a monitor whose top left corner is (origin_x, origin_y)
// was on the screen, in the order the X server saw it: the press on its curtain and the release,
// and the keys kept meanwhile. Points are the monitor's pixels. The page acts on it in turn.
OrderedJson early_input_json(const std::optional<platform::CurtainPress>& press,
                             const std::vector<platform::HeldKey>& keys, std::int32_t origin_x,
                             std::int32_t origin_y);

}  // namespace glimmora
