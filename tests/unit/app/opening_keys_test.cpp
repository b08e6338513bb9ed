// The keyboard hold between a capture hot key and its overlay, over the fake hot-key service:
// which events give the keyboard back, when an Escape typed meanwhile cancels the capture, and
// how the other keys reach the overlay that takes the keyboard, in the order the user typed them
// among the press and release made on the curtain.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "app/opening_keys.h"
#include "fakes/hotkeys_fake.h"

using namespace glimmora;

namespace {

constexpr unsigned long kA = 'a', kS = 's', kReturn = 0xff0d, kControl = 0xffe3, kEsc = platform::kKeyEscape;

struct Take {};
struct Open {
    std::uint64_t generation;
};
struct Key {
    unsigned long keysym;
    const char* name;
    unsigned modifiers = 0;
};
struct HandOver {
    const char* label;
};
// A window of ours asks for the keyboard; whether it gets it.
struct Grab {
    const char* label;
    bool granted;
};
struct Ended {
    std::uint64_t generation;
};
struct GiveUp {};
using Event = std::variant<Take, Open, Key, HandOver, Grab, Ended, GiveUp>;

struct Case {
    const char* what;
    bool refuse_hold;
    std::vector<Event> events;
    std::vector<std::uint64_t> cancelled;
    std::vector<std::string> handed;  // the keys hand_over answered, in order
    std::map<std::string, std::vector<std::string>> delivered;
    int releases;
    bool held_at_end;
};

}  // namespace

TEST(OpeningKeys, WhatEndsTheHoldWhatCancelsAndWhereTheKeysGo) {
    const Case cases[] = {
        {"an Escape cancels its capture and gives the keyboard back at once; nothing kept is handed on", false,
         {Take{}, Open{3}, Key{kA, "a"}, Key{kEsc, "Escape"}, Key{kEsc, "Escape"}, HandOver{"overlay-0"}},
         {3}, {}, {}, 1, false},
        {"other keys are kept for the overlay that takes the keyboard, modifiers with them", false,
         {Take{}, Open{3}, Key{kControl, ""}, Key{kS, "s", platform::kHotkeyControl}, Key{kReturn, "Enter"},
          HandOver{"overlay-0"}},
         {}, {"s+ctrl", "Enter"}, {}, 0, true},
        {"keys typed after the hand-over and before the overlay's grab go straight to it", false,
         {Take{}, Open{3}, Key{kA, "a"}, HandOver{"overlay-1"}, Key{kReturn, "Enter"}, Key{kS, "s"},
          Grab{"overlay-1", true}, Key{kA, "a"}},
         {}, {"a"}, {{"overlay-1", {"Enter", "s"}}}, 0, false},
        {"while the hold lasts only the overlay it goes to may take the keyboard", false,
         {Take{}, Open{3}, Grab{"overlay-0", false}, HandOver{"overlay-1"}, Grab{"overlay-0", false},
          Grab{"overlay-1", true}, Grab{"overlay-0", true}},
         {}, {}, {}, 0, false},
        {"its own last show leaves a hold handed to an overlay still to take the keyboard", false,
         {Take{}, Open{5}, HandOver{"overlay-0"}, Ended{5}, Key{kA, "a"}, Grab{"overlay-0", true}},
         {}, {}, {{"overlay-0", {"a"}}}, 0, false},
        {"a parking ends a hold handed over but not yet taken", false,
         {Take{}, Open{5}, Key{kA, "a"}, HandOver{"overlay-0"}, Ended{6}, Key{kS, "s"}}, {}, {"a"}, {}, 1, false},
        {"an Escape after the hand-over still cancels", false,
         {Take{}, Open{3}, HandOver{"overlay-0"}, Key{kEsc, "Escape"}}, {3}, {}, {}, 1, false},
        {"the last show of an older capture leaves the hold", false, {Take{}, Open{5}, Ended{4}}, {}, {}, {}, 0,
         true},
        {"its own last show ends a hold nobody took over", false,
         {Take{}, Open{5}, Key{kA, "a"}, Ended{5}, Key{kEsc, "Escape"}, HandOver{"overlay-0"}}, {}, {}, {}, 1, false},
        {"a parking (a later generation) ends it", false, {Take{}, Open{5}, Ended{6}}, {}, {}, {}, 1, false},
        {"an opening that fails gives it back", false, {Take{}, GiveUp{}, Ended{9}}, {}, {}, {}, 1, false},
        {"an Escape before the generation cancels once it exists", false, {Take{}, Key{kEsc, "Escape"}, Open{7}},
         {7}, {}, {}, 1, false},
        {"an Escape before a failed opening cancels nothing", false, {Take{}, Key{kEsc, "Escape"}, GiveUp{}}, {},
         {}, {}, 1, false},
        {"a new opening takes the hold of one still settling, and keeps only its own keys", false,
         {Take{}, Open{3}, Key{kA, "a"}, Take{}, Open{4}, Ended{3}, Key{kS, "s"}, HandOver{"overlay-0"}}, {}, {"s"},
         {}, 0, true},
        {"without the keyboard nothing is held, kept, released or cancelled", true,
         {Take{}, Open{3}, Key{kEsc, "Escape"}, Key{kA, "a"}, HandOver{"overlay-0"}, Ended{3}}, {}, {}, {}, 0, false},
    };
    auto name_of = [](const platform::HeldKey& k) {
        return k.key + ((k.modifiers & platform::kHotkeyControl) ? "+ctrl" : "");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fakes::FakeHotkeys keys;
        keys.refuse_hold = c.refuse_hold;
        std::vector<std::uint64_t> cancelled;
        std::vector<std::string> handed;
        std::map<std::string, std::vector<std::string>> delivered;
        OpeningKeys hold(
            [&]() -> platform::Hotkeys& { return keys; }, [&](std::uint64_t g) { cancelled.push_back(g); },
            [&](const std::string& label, const std::vector<platform::HeldKey>& ks) {
                for (const auto& k : ks) delivered[label].push_back(name_of(k));
            },
            std::chrono::seconds(15));
        for (const auto& e : c.events) {
            if (std::holds_alternative<Take>(e)) {
                EXPECT_EQ(hold.take(), !c.refuse_hold);
            } else if (auto* o = std::get_if<Open>(&e)) {
                hold.opened(o->generation);
            } else if (auto* k = std::get_if<Key>(&e)) {
                keys.type(k->keysym, k->name, k->modifiers);
            } else if (auto* h = std::get_if<HandOver>(&e)) {
                for (const auto& k : hold.hand_over(h->label)) handed.push_back(name_of(k));
            } else if (auto* g = std::get_if<Grab>(&e)) {
                EXPECT_EQ(keys.window_grabs(g->label), g->granted) << g->label;
            } else if (auto* d = std::get_if<Ended>(&e)) {
                hold.ended(d->generation);
            } else {
                hold.give_up();
            }
        }
        EXPECT_EQ(cancelled, c.cancelled);
        EXPECT_EQ(handed, c.handed);
        EXPECT_EQ(delivered, c.delivered);
        EXPECT_EQ(keys.releases, c.releases);
        EXPECT_EQ(keys.held, c.held_at_end);
    }
}

TEST(OpeningKeys, EarlyInputFollowsTheServersOrder) {
    using platform::CurtainPoint;
    using platform::CurtainPress;
    auto key = [](const char* name, std::uint32_t time, unsigned mods = 0) {
        return platform::HeldKey{0, name, mods, time};
    };
    struct Row {
        const char* what;
        std::optional<CurtainPress> press;
        std::vector<platform::HeldKey> keys;
        const char* expected;
    };
    const Row rows[] = {
        {"keys fall before, between and after the press and its release",
         CurtainPress{CurtainPoint{2000, 300, 100}, CurtainPoint{2300, 500, 200}},
         {key("p", 50), key("Enter", 150), key("s", 200, platform::kHotkeyControl), key("t", 250)},
         R"({"input":[{"kind":"key","key":"p","ctrl":false,"shift":false,"alt":false},)"
         R"({"kind":"press","x":80,"y":300},)"
         R"({"kind":"key","key":"Enter","ctrl":false,"shift":false,"alt":false},)"
         R"({"kind":"release","x":380,"y":500},)"
         R"({"kind":"key","key":"s","ctrl":true,"shift":false,"alt":false},)"
         R"({"kind":"key","key":"t","ctrl":false,"shift":false,"alt":false}]})"},
        {"a button still down has no release; the server's clock may wrap between them",
         CurtainPress{CurtainPoint{1930, 10, 0xfffffff0u}, std::nullopt},
         {key("ArrowLeft", 0x10u, platform::kHotkeyShift), key("a", 0xffffffe0u)},
         R"({"input":[{"kind":"key","key":"a","ctrl":false,"shift":false,"alt":false},)"
         R"({"kind":"press","x":10,"y":10},)"
         R"({"kind":"key","key":"ArrowLeft","ctrl":false,"shift":true,"alt":false}]})"},
        {"keys alone keep the order they were typed in", std::nullopt, {key("b", 300), key("r", 300)},
         R"({"input":[{"kind":"key","key":"b","ctrl":false,"shift":false,"alt":false},)"
         R"({"kind":"key","key":"r","ctrl":false,"shift":false,"alt":false}]})"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(early_input_json(r.press, r.keys, 1920, 0).dump(), r.expected);
    }
}
