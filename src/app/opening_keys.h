// The keys of a capture, from its hot key until it ends. A key acts on the page of the monitor the
// user last pressed on before typing it, in the X server's order; before any press, on the page
// the capture first gives the keyboard to, the one under the pointer at the hot key.
//
// An overlay takes the keyboard only once it shows and has painted, tens of milliseconds after the
// press at best and seconds at the first capture after start; until then the program holds the
// keyboard itself, so that nothing typed for the capture reaches the program beneath. An Escape
// typed meanwhile cancels the capture at once. Every other key is kept for its page, and handed to
// it when it is on the screen, in its place among the press and release made on its curtain.
// Once the pages are up, a key that reaches one overlay while the user's last press was on another
// (the keyboard follows a press only after the server has handled it) goes to that other one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/curtain.h"
#include "platform/hotkeys.h"
#include "util/json.h"

namespace glimmora {

// A press of the user's on a monitor's overlay or on its curtain.
struct OverlayPress {
    std::string label;   // the overlay's
    std::uint32_t time;  // the X server's, in milliseconds
};

// The overlay a key typed at `time` acts on: the one of the user's last press at or before that
// time, in the server's order (its clock wraps); `first` before any.
std::string key_target(const std::vector<OverlayPress>& presses, std::uint32_t time, const std::string& first);

// One per process. Every call on the main thread, where the platform's key events come.
class OpeningKeys {
public:
    using Deliver = std::function<void(const std::string& label, const std::vector<platform::HeldKey>& keys)>;

    struct Hooks {
        std::function<platform::Hotkeys&()> keys;
        // Ends capture `generation`, as its page's cancel does.
        std::function<void(std::uint64_t generation)> cancel;
        // Keys for the page of an overlay on the screen that has not the keyboard itself.
        Deliver deliver;
        // The presses caught by the curtains still up, by overlay.
        std::function<std::vector<OverlayPress>()> curtain_presses;
        // That overlay must not take the keyboard later on for what it asked before.
        std::function<void(const std::string& label)> drop_pending_focus;
    };

    OpeningKeys(Hooks hooks, std::chrono::milliseconds limit);

    // At the hot key, before the opening's work starts; a hold of an earlier opening passes to
    // this one. False when the keyboard could not be had.
    bool take();
    // The opening failed before it started its overlays.
    void give_up();
    // Capture `generation` has begun, with or without a hold; `first` is the overlay under the
    // pointer. An Escape the hold caught before this cancels now.
    void opened(std::uint64_t generation, const std::string& first);
    // Everything of the openings up to this generation has ended (parked, or past their last
    // show). A hold of a later opening stays, and so does one handed to an overlay of this
    // generation that has still to take the keyboard. A later generation (a parking) ends the
    // capture's keys too.
    void ended(std::uint64_t generation);

    struct Placement {
        bool focus = false;                     // it takes the keyboard
        std::vector<platform::HeldKey> keys;    // kept for its page so far
    };
    // Overlay `label` of the current capture is on the screen with its page, its curtain having
    // caught `curtain_press`. `focus` is whether it would take the keyboard were no press known.
    Placement placed(const std::string& label, const std::optional<platform::CurtainPoint>& curtain_press, bool focus);
    // The user pressed on overlay `label`, which then asks for the keyboard.
    void pressed(const std::string& label, std::uint32_t time);
    // A key that came to overlay `label`: answers the overlay it acts on (its own label included),
    // or an empty string when it was kept for a page not on the screen yet, or ended the capture.
    std::string route(const std::string& label, const platform::HeldKey& key);

    bool holding() const { return held_; }
    // The capture whose keys these are.
    std::optional<std::uint64_t> capture() const;

private:
    struct Capture {
        std::uint64_t generation = 0;
        std::string first;
        std::vector<OverlayPress> presses;
        std::set<std::string> placed;
        std::map<std::string, std::vector<platform::HeldKey>> waiting;  // for pages not on screen yet
    };

    void on_key(const platform::HeldKey& key);
    void cancel(std::uint64_t generation);
    void on_hold_end();
    void release();
    void add_press(const OverlayPress& press);
    // Where a key goes now: its target, or "" when the target is not on the screen yet (kept).
    std::string send(const platform::HeldKey& key);
    void give_keyboard_to(const std::string& label);

    Hooks hooks_;
    std::chrono::milliseconds limit_;
    // The hold.
    bool held_ = false;
    std::optional<std::uint64_t> hold_generation_;
    std::optional<std::uint64_t> ended_hold_generation_;  // for keys on their way at its end
    bool cancel_when_opened_ = false;
    std::vector<platform::HeldKey> before_opened_;
    std::string handed_to_;
    // The capture.
    std::optional<Capture> capture_;
};

// The process's: an Escape parks the overlays of its capture, and the keys kept go to the
// overlay's page as early input.
OpeningKeys& opening_keys();

// What the user did before the page of a monitor whose top left corner is (origin_x, origin_y)
// was on the screen, in the order the X server saw it: the press on its curtain and the release,
// and the keys kept meanwhile. Points are the monitor's pixels. The page acts on it in turn.
OrderedJson early_input_json(const std::optional<platform::CurtainPress>& press,
                             const std::vector<platform::HeldKey>& keys, std::int32_t origin_x,
                             std::int32_t origin_y);

}  // namespace glimmora
