// The keyboard hold between a capture hot key and its overlay, over the fake hot-key service:
// which events give the keyboard back, and when an Escape typed meanwhile cancels the capture.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "app/opening_keys.h"
#include "fakes/hotkeys_fake.h"

using namespace glimmora;

namespace {

constexpr unsigned long kA = 'a', kReturn = 0xff0d, kEsc = platform::kKeyEscape;

struct Take {};
struct Open {
    std::uint64_t generation;
};
struct Key {
    unsigned long keysym;
};
struct HandOver {};
struct Ended {
    std::uint64_t generation;
};
struct GiveUp {};
using Event = std::variant<Take, Open, Key, HandOver, Ended, GiveUp>;

struct Case {
    const char* what;
    bool refuse_hold;
    std::vector<Event> events;
    std::vector<std::uint64_t> cancelled;
    int releases;
    bool held_at_end;
};

}  // namespace

TEST(OpeningKeys, WhatEndsTheHoldAndWhatCancels) {
    const Case cases[] = {
        {"an Escape cancels its capture and gives the keyboard back at once",
         false, {Take{}, Open{3}, Key{kA}, Key{kEsc}, Key{kEsc}}, {3}, 1, false},
        {"other keys are dropped; the overlay's grab takes over", false,
         {Take{}, Open{3}, Key{kA}, Key{kReturn}, HandOver{}, Key{kEsc}}, {}, 1, false},
        {"the last show of an older capture leaves the hold", false, {Take{}, Open{5}, Ended{4}}, {}, 0, true},
        {"its own last show ends it", false, {Take{}, Open{5}, Ended{5}, Key{kEsc}}, {}, 1, false},
        {"a parking (a later generation) ends it", false, {Take{}, Open{5}, Ended{6}}, {}, 1, false},
        {"an opening that fails gives it back", false, {Take{}, GiveUp{}, Ended{9}}, {}, 1, false},
        {"an Escape before the generation cancels once it exists", false, {Take{}, Key{kEsc}, Open{7}}, {7}, 1,
         false},
        {"an Escape before a failed opening cancels nothing", false, {Take{}, Key{kEsc}, GiveUp{}}, {}, 1, false},
        {"a new opening takes the hold of one still settling", false,
         {Take{}, Open{3}, Take{}, Open{4}, Ended{3}, Key{kEsc}}, {4}, 1, false},
        {"without the keyboard nothing is held, released or cancelled", true,
         {Take{}, Open{3}, Key{kEsc}, HandOver{}, Ended{3}}, {}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fakes::FakeHotkeys keys;
        keys.refuse_hold = c.refuse_hold;
        std::vector<std::uint64_t> cancelled;
        OpeningKeys hold([&]() -> platform::Hotkeys& { return keys; },
                         [&](std::uint64_t g) { cancelled.push_back(g); }, std::chrono::seconds(5));
        for (const auto& e : c.events) {
            if (std::holds_alternative<Take>(e)) {
                EXPECT_EQ(hold.take(), !c.refuse_hold);
            } else if (auto* o = std::get_if<Open>(&e)) {
                hold.opened(o->generation);
            } else if (auto* k = std::get_if<Key>(&e)) {
                keys.type(k->keysym);
            } else if (std::holds_alternative<HandOver>(e)) {
                hold.hand_over();
            } else if (auto* d = std::get_if<Ended>(&e)) {
                hold.ended(d->generation);
            } else {
                hold.give_up();
            }
        }
        EXPECT_EQ(cancelled, c.cancelled);
        EXPECT_EQ(keys.releases, c.releases);
        EXPECT_EQ(keys.held, c.held_at_end);
        EXPECT_EQ(hold.holding(), c.held_at_end);
    }
}
