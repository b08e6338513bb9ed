// The keys typed between a capture hot key and the overlay it opens. An overlay takes the
// keyboard only when it shows, tens of milliseconds after the press; until then the program
// holds the keyboard itself, so that an Escape typed at once cancels the capture instead of
// reaching the program beneath. Other keys typed meanwhile are dropped: they were meant for the
// capture, whose page cannot receive them before it shows.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/hotkeys.h"

namespace glimmora {

// One hold per opening. Every call on the main thread, where the platform's key events come.
class OpeningKeys {
public:
    OpeningKeys(std::function<platform::Hotkeys&()> keys, std::function<void(std::uint64_t generation)> cancel,
                std::chrono::milliseconds limit);

    // At the hot key, before the opening's work starts; a hold of an earlier opening passes to
    // this one. False when the keyboard could not be had.
    bool take();
    // The opening has started its overlay generation. An Escape typed before this cancels now.
    void opened(std::uint64_t generation);
    // The opening failed before it started its overlays.
    void give_up();
    // A window of ours takes the keyboard next: the hold goes first, or that grab would fail.
    void hand_over();
    // Everything of the openings up to this generation has ended (parked, or past their last
    // show). A hold of a later opening stays.
    void ended(std::uint64_t generation);

    bool holding() const { return held_; }

private:
    void on_key(unsigned long keysym);
    void release();

    std::function<platform::Hotkeys&()> keys_;
    std::function<void(std::uint64_t)> cancel_;
    std::chrono::milliseconds limit_;
    bool held_ = false;
    std::optional<std::uint64_t> generation_;
    bool cancel_when_opened_ = false;
};

// The process's hold: an Escape parks the overlays of its capture. The platform gives the
// keyboard back by itself after a few seconds should every path that ends the hold be missed.
OpeningKeys& opening_keys();

}  // namespace glimmora
