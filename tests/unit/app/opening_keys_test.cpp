// The keys of a capture over the fake hot-key service: which events give the keyboard back, when
// an Escape cancels the capture, which overlay takes the keyboard, and which page each key goes
// to: the one the user last pressed on before typing it, in the server's order, among the
// curtains' presses and the overlays' own.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "app/opening_keys.h"
#include "fakes/hotkeys_fake.h"

using namespace glimmora;

namespace {

// A Latin letter's X keysym equals its character code, so the two letters can be written as
// characters, while Return and Control need their numeric keysyms.
constexpr unsigned long kA = 'a', kS = 's', kReturn = 0xff0d, kControl = 0xffe3, kEsc = platform::kKeyEscape;

// Replayed as take(), whose result must be the opposite of the row's refuse_hold.
struct Take {};
// Capture `generation` begins; the pointer is on overlay-0.
struct Open {
    // The number that the cancel hook must report if an Escape ends this capture, and the one an
    // Ended event is measured against.
    std::uint64_t generation;
};
// A key typed while the keyboard is held.
struct Key {
    unsigned long keysym;
    const char* name;
    unsigned modifiers = 0;
    // Compared with the presses' times to choose a page; rows without presses can leave it at 0.
    std::uint32_t time = 0;
};
// A key the server sent to the hold before it handled the hold's end.
struct InFlight {
    // Carries no modifiers, as the replay passes 0 for them.
    unsigned long keysym;
    const char* name;
    std::uint32_t time = 0;
};
// A press on the curtain of an overlay not yet on the screen.
struct CurtainPress {
    const char* label;
    // Reaches the hold only through the curtain hook or with the overlay's Place event, not at the
    // moment the event is replayed.
    std::uint32_t time;
};
// The overlay comes on screen (its curtain goes down); `focus` is what the rule without presses
// would give it.
struct Place {
    const char* label;
    // A proposal, not the expected answer: a press can turn it either way, and the outcome is
    // checked in Case::focused.
    bool focus;
};
// A press on an overlay on the screen.
struct Press {
    const char* label;
    // Told to the hold directly by pressed(), unlike a curtain's press, which the hold has to ask
    // for.
    std::uint32_t time;
};
// A key that came to an overlay's window, and where it goes ("" when kept or cancelling).
struct Route {
    const char* at;
    unsigned long keysym;
    const char* name;
    std::uint32_t time;
    const char* to;
};
// A window of ours asks for the keyboard; whether it gets it.
struct Grab {
    // The request is made to the fake key service, not to OpeningKeys, so it tests what the hold
    // has let that service grant.
    const char* label;
    bool granted;
};
struct Ended {
    // With generation 5 open, Ended{4} leaves the hold alone and Ended{6} ends it. Ended{5} ends
    // it only while no overlay has been given the keys and is still to take the keyboard.
    std::uint64_t generation;
};
struct GiveUp {};
struct RunOut {};
using Event = std::variant<Take, Open, Key, InFlight, CurtainPress, Place, Press, Route, Grab, Ended, GiveUp, RunOut>;

using Keys = std::map<std::string, std::vector<std::string>>;

// One script with the full record it must leave. The fields after `events` are filled by position
// in the table, so a new field in the middle would shift the meaning of every row.
struct Case {
    const char* what;
    bool refuse_hold;
    std::vector<Event> events;
    std::vector<std::uint64_t> cancelled;
    // A label appears here only once it has received a key, so an empty map means that no
    // placement returned any, even if overlays were placed.
    Keys handed;                       // the keys each placement answered
    Keys delivered;                    // the keys sent to pages on the screen
    std::vector<std::string> focused;  // the placements that took the keyboard, in order
    std::vector<std::string> dropped;  // the overlays told to forget a focus they asked for
    // Counts explicit releases by the program. A hold that ends because a window grabbed the
    // keyboard, or because its time ran out, adds nothing: those rows expect 0 with held_at_end
    // false.
    int releases;
    bool held_at_end;
};

}  // namespace

// Replays each script against a new hold and compares what its hooks, its placements and the fake
// service recorded.
TEST(OpeningKeys, WhatEndsTheHoldWhatCancelsAndWhereTheKeysGo) {
    // To read a row, take the first: "a" is kept, the first Escape cancels generation 3 and
    // releases the keyboard once, and the second finds no hold. The overlay placed afterwards
    // still gets focus but no keys, hence {3}, three empty or single-label results and one
    // release, with nothing held.
    const Case cases[] = {
        // The hold and what ends it.
        {"an Escape cancels its capture and gives the keyboard back at once; nothing kept is handed on", false,
         {Take{}, Open{3}, Key{kA, "a"}, Key{kEsc, "Escape"}, Key{kEsc, "Escape"}, Place{"overlay-0", true}},
         {3}, {}, {}, {"overlay-0"}, {}, 1, false},
        {"other keys are kept for the overlay that takes the keyboard, modifiers with them", false,
         {Take{}, Open{3}, Key{kControl, ""}, Key{kS, "s", platform::kHotkeyControl}, Key{kReturn, "Enter"},
          Place{"overlay-0", true}},
         {}, {{"overlay-0", {"s+ctrl", "Enter"}}}, {}, {"overlay-0"}, {}, 0, true},
        {"keys typed after the hand-over and before the overlay's grab go straight to it", false,
         {Take{}, Open{3}, Key{kA, "a"}, Place{"overlay-0", true}, Key{kReturn, "Enter"}, Key{kS, "s"},
          Grab{"overlay-0", true}, Key{kA, "a"}},
         {}, {{"overlay-0", {"a"}}}, {{"overlay-0", {"Enter", "s"}}}, {"overlay-0"}, {}, 0, false},
        {"a key the server sent before the overlay's grab ended the hold still reaches its page", false,
         {Take{}, Open{3}, Place{"overlay-0", true}, Grab{"overlay-0", true}, InFlight{kReturn, "Enter", 40}},
         {}, {}, {{"overlay-0", {"Enter"}}}, {"overlay-0"}, {}, 0, false},
        {"while the hold lasts only the overlay it goes to may take the keyboard", false,
         {Take{}, Open{3}, Grab{"overlay-0", false}, Place{"overlay-1", true}, Grab{"overlay-0", false},
          Grab{"overlay-1", true}, Grab{"overlay-0", true}},
         {}, {}, {}, {"overlay-1"}, {}, 0, false},
        {"its own last show leaves a hold handed to an overlay still to take the keyboard", false,
         {Take{}, Open{5}, Place{"overlay-0", true}, Ended{5}, Key{kA, "a"}, Grab{"overlay-0", true}},
         {}, {}, {{"overlay-0", {"a"}}}, {"overlay-0"}, {}, 0, false},
        {"a parking ends a hold handed over but not yet taken, and the capture's keys", false,
         {Take{}, Open{5}, Key{kA, "a"}, Place{"overlay-0", true}, Ended{6}, Key{kS, "s"}, InFlight{kS, "s"},
          Route{"overlay-0", kS, "s", 0, "overlay-0"}},
         {}, {{"overlay-0", {"a"}}}, {}, {"overlay-0"}, {}, 1, false},
        {"an Escape after the hand-over still cancels", false,
         {Take{}, Open{3}, Place{"overlay-0", true}, Key{kEsc, "Escape"}}, {3}, {}, {}, {"overlay-0"}, {}, 1, false},
        {"the last show of an older capture leaves the hold", false, {Take{}, Open{5}, Ended{4}}, {}, {}, {}, {}, {},
         0, true},
        {"its own last show ends a hold nobody took over; what it kept still reaches the page", false,
         {Take{}, Open{5}, Key{kA, "a"}, Ended{5}, Key{kEsc, "Escape"}, Place{"overlay-0", true}},
         {}, {{"overlay-0", {"a"}}}, {}, {"overlay-0"}, {}, 1, false},
        {"at its limit the hold ends by itself; what it kept still reaches the page", false,
         {Take{}, Open{5}, Key{kA, "a"}, RunOut{}, Key{kS, "s"}, Place{"overlay-0", true}},
         {}, {{"overlay-0", {"a"}}}, {}, {"overlay-0"}, {}, 0, false},
        {"a parking (a later generation) ends it", false, {Take{}, Open{5}, Ended{6}}, {}, {}, {}, {}, {}, 1, false},
        {"an opening that fails gives it back", false, {Take{}, GiveUp{}, Ended{9}}, {}, {}, {}, {}, {}, 1, false},
        {"an Escape before the generation cancels once it exists", false, {Take{}, Key{kEsc, "Escape"}, Open{7}},
         {7}, {}, {}, {}, {}, 1, false},
        {"an Escape before a failed opening cancels nothing", false, {Take{}, Key{kEsc, "Escape"}, GiveUp{}}, {},
         {}, {}, {}, {}, 1, false},
        {"a new opening takes the hold of one still settling, and keeps only its own keys", false,
         {Take{}, Open{3}, Key{kA, "a"}, Take{}, Open{4}, Ended{3}, Key{kS, "s"}, Place{"overlay-0", true}}, {},
         {{"overlay-0", {"s"}}}, {}, {"overlay-0"}, {}, 0, true},
        {"without the keyboard nothing is held, kept, released or cancelled", true,
         {Take{}, Open{3}, Key{kEsc, "Escape"}, Key{kA, "a"}, Place{"overlay-0", true}, Ended{3}}, {}, {}, {},
         {"overlay-0"}, {}, 0, false},

        // Which overlay the keys go to.
        {"kept keys go to the page of the press they follow, and the keyboard to the last one pressed", false,
         {Take{}, Open{3}, Key{kS, "p", 0, 50}, CurtainPress{"overlay-1", 100}, Key{kReturn, "Enter", 0, 150},
          Place{"overlay-0", true}, Place{"overlay-1", false}, Grab{"overlay-0", false}, Grab{"overlay-1", true}},
         {}, {{"overlay-1", {"Enter"}}, {"overlay-0", {"p"}}}, {}, {"overlay-1"}, {"overlay-0"}, 0, false},
        {"a page that shows after the user pressed on another does not take the keyboard", false,
         {Take{}, Open{3}, Place{"overlay-1", false}, Press{"overlay-1", 100}, Key{kReturn, "Enter", 0, 120},
          Grab{"overlay-1", true}, Place{"overlay-0", true}},
         {}, {}, {{"overlay-1", {"Enter"}}}, {}, {}, 0, false},
        {"the overlay under the pointer has none to show: the first shown gets the keys typed before any press",
         false, {Take{}, Open{3}, Key{kA, "a", 0, 10}, Place{"overlay-1", true}},
         {}, {{"overlay-1", {"a"}}}, {}, {"overlay-1"}, {}, 0, true},
        {"after a press on a curtain still up, keys wait for its page; the ones before go where they came", false,
         {Take{}, Open{3}, Place{"overlay-0", true}, Grab{"overlay-0", true}, CurtainPress{"overlay-1", 200},
          Route{"overlay-0", kA, "a", 180, "overlay-0"}, Route{"overlay-0", kReturn, "Enter", 250, ""},
          Place{"overlay-1", false}},
         {}, {{"overlay-1", {"Enter"}}}, {}, {"overlay-0", "overlay-1"}, {"overlay-0"}, 0, false},
        {"a key that reaches one overlay after a press on another goes to the other", false,
         {Open{3}, Place{"overlay-0", true}, Place{"overlay-1", false}, Press{"overlay-1", 300},
          Route{"overlay-0", kA, "a", 290, "overlay-0"}, Route{"overlay-0", kReturn, "Enter", 310, "overlay-1"},
          Route{"overlay-1", kS, "s", 320, "overlay-1"}, Press{"overlay-0", 400},
          Route{"overlay-1", kReturn, "Enter", 410, "overlay-0"}},
         {}, {}, {}, {"overlay-0"}, {"overlay-0", "overlay-1"}, 0, false},
        {"an Escape for a page not on the screen yet cancels at once", false,
         {Open{3}, Place{"overlay-0", true}, CurtainPress{"overlay-1", 100},
          Route{"overlay-0", kEsc, "Escape", 150, ""}, Route{"overlay-0", kA, "a", 160, "overlay-0"}},
         {3}, {}, {}, {"overlay-0"}, {}, 0, false},
        {"the curtain's press learned as its page shows: a key that comes to another overlay after it goes there",
         false,
         {Take{}, Open{3}, Place{"overlay-0", true}, Grab{"overlay-0", true}, CurtainPress{"overlay-1", 100},
          Place{"overlay-1", false}, Route{"overlay-0", kReturn, "Enter", 600, "overlay-1"}},
         {}, {}, {}, {"overlay-0", "overlay-1"}, {"overlay-0"}, 0, false},
        {"a key of the very millisecond the page shows, kept by the hold, goes with the curtain's press", false,
         {Take{}, Open{3}, CurtainPress{"overlay-1", 100}, Key{kReturn, "Enter", 0, 140}, Place{"overlay-1", false},
          Place{"overlay-0", true}, Grab{"overlay-1", true}},
         {}, {{"overlay-1", {"Enter"}}}, {}, {"overlay-1"}, {}, 0, false},
        {"an overlay of no capture keeps its keys", false, {Route{"overlay-0", kA, "a", 10, "overlay-0"}}, {}, {}, {},
         {}, {}, 0, false},
    };
    // Writes a key as the tables spell it, for example "s+ctrl". Only Control is shown, so a row
    // that depended on another modifier would pass whether or not it was kept.
    auto name_of = [](const platform::HeldKey& k) {
        return k.key + ((k.modifiers & platform::kHotkeyControl) ? "+ctrl" : "");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // This and the records below are declared before `hold` because its hooks capture them by
        // reference; locals are destroyed in reverse order, so they outlive it.
        fakes::FakeHotkeys keys;
        // Must be set before the first event, since Take asks for the keyboard and checks the
        // answer against it.
        keys.refuse_hold = c.refuse_hold;
        std::vector<std::uint64_t> cancelled;
        Keys handed, delivered;
        std::vector<std::string> focused, dropped;
        // Holds one press per overlay, a later one replacing the earlier. It is ordered by label,
        // so the hook below reports presses in label order and not in the order they were made.
        std::map<std::string, std::uint32_t> curtains;  // presses on curtains still up
        // The first hook spells out its reference return type because a lambda would otherwise
        // return a copy of the fake, and the keys typed into `keys` would never meet the hold.
        OpeningKeys hold(
            OpeningKeys::Hooks{
                [&]() -> platform::Hotkeys& { return keys; },
                [&](std::uint64_t g) { cancelled.push_back(g); },
                [&](const std::string& label, const std::vector<platform::HeldKey>& ks) {
                    // Records keys sent to a page already on the screen. Those returned by
                    // placed() are recorded separately in `handed`, so a key taking the wrong one
                    // of the two ways fails the row.
                    for (const auto& k : ks) delivered[label].push_back(name_of(k));
                },
                [&] {
                    // Built anew on each call, so the hold sees just the curtains still up at that
                    // moment.
                    std::vector<OverlayPress> out;
                    for (const auto& [label, time] : curtains) out.push_back({label, time});
                    return out;
                },
                [&](const std::string& label) { dropped.push_back(label); },
            },
            std::chrono::seconds(15));
        // Events are applied strictly in the listed order, which is the order the program learns
        // of them; the times inside them may tell another order. The last branch takes whatever is
        // left, today GiveUp alone, so a new event type needs its own branch above it.
        for (const auto& e : c.events) {
            if (std::holds_alternative<Take>(e)) {
                EXPECT_EQ(hold.take(), !c.refuse_hold);
            } else if (auto* o = std::get_if<Open>(&e)) {
                // The pointer's overlay is fixed at overlay-0, the first choice for keys typed
                // before any press. An Escape typed between take() and this call has no generation
                // to cancel yet: with Open{7} after it, 7 is cancelled here.
                hold.opened(o->generation, "overlay-0");
            } else if (auto* k = std::get_if<Key>(&e)) {
                keys.type(k->keysym, k->name, k->modifiers, k->time);
            } else if (auto* f = std::get_if<InFlight>(&e)) {
                keys.type_in_flight(platform::HeldKey{f->keysym, f->name, 0, f->time});
            } else if (auto* cp = std::get_if<CurtainPress>(&e)) {
                // Nothing is called on the hold, so a row can check that it asks for the curtains'
                // presses itself when a key needs a page.
                curtains[cp->label] = cp->time;
            } else if (auto* p = std::get_if<Place>(&e)) {
                std::optional<platform::CurtainPoint> press;
                // The press moves out of the map before placed() gets it, so the hold learns it
                // once, as the argument, and not a second time through the curtain hook.
                if (auto it = curtains.find(p->label); it != curtains.end()) {
                    press = platform::CurtainPoint{0, 0, it->second};
                    curtains.erase(it);
                }
                // The returned focus may differ from the proposal. After CurtainPress{"overlay-1",
                // 100}, overlay-0 proposes true and is refused, while overlay-1 proposes false and
                // takes the keyboard.
                const auto placement = hold.placed(p->label, press, p->focus);
                for (const auto& k : placement.keys) handed[p->label].push_back(name_of(k));
                if (placement.focus) focused.push_back(p->label);
            } else if (auto* pr = std::get_if<Press>(&e)) {
                hold.pressed(pr->label, pr->time);
            } else if (auto* r = std::get_if<Route>(&e)) {
                // With a press on overlay-1 at 300, a key reaching overlay-0 at 290 stays there
                // and one at 310 goes to overlay-1. An empty answer means the key is not to be
                // sent anywhere now: it waits for a page or has cancelled the capture.
                EXPECT_EQ(hold.route(r->at, platform::HeldKey{r->keysym, r->name, 0, r->time}), r->to)
                    << r->name << " at " << r->time;
            } else if (auto* g = std::get_if<Grab>(&e)) {
                // While the hold lasts, a refusal here is what keeps keys from reaching a window
                // other than the one they are meant for.
                EXPECT_EQ(keys.window_grabs(g->label), g->granted) << g->label;
            } else if (auto* d = std::get_if<Ended>(&e)) {
                hold.ended(d->generation);
            } else if (std::holds_alternative<RunOut>(e)) {
                // Ends the hold from the service's side, so no row has to wait out the 15 seconds
                // given to the constructor.
                keys.run_out();
            } else {
                // An Escape typed before this has no capture to cancel, so such a row expects one
                // release and an empty `cancelled`.
                hold.give_up();
            }
        }
        // The records are compared once the whole script has run, without stopping at the first
        // difference, so one failing row shows all that went wrong and the later rows still run.
        EXPECT_EQ(cancelled, c.cancelled);
        EXPECT_EQ(handed, c.handed);
        EXPECT_EQ(delivered, c.delivered);
        EXPECT_EQ(focused, c.focused);
        EXPECT_EQ(dropped, c.dropped);
        EXPECT_EQ(keys.releases, c.releases);
        EXPECT_EQ(keys.held, c.held_at_end);
        // The hold's own view must agree with the service's: a mismatch would mean it believes in
        // a keyboard it has lost, or has forgotten one it still keeps.
        EXPECT_EQ(hold.holding(), c.held_at_end);
    }
}

// Presses on the two monitors and a key, each with the X server's time: the page the key acts on.
TEST(OpeningKeys, EachKeyGoesToThePageOfTheLastPressBeforeIt) {
    struct Row {
        const char* what;
        // Listed in the order they were learned, which matters only between equal times; otherwise
        // the times decide.
        std::vector<OverlayPress> presses;
        std::uint32_t key;
        const char* page;
    };
    // Times are 32-bit milliseconds that wrap, so they can't be compared as plain numbers. For the
    // key at 3, the press at 0xfffffff0 is 19 ms earlier, while the one at 100 is 97 ms later, so
    // overlay-1 gets the key.
    const Row rows[] = {
        {"before any press, the page the keys go to first", {{"overlay-1", 100}}, 50, "overlay-0"},
        {"a press and a key of the same millisecond: the press came first", {{"overlay-1", 100}}, 100, "overlay-1"},
        {"the last press before the key, not the last one made", {{"overlay-1", 100}, {"overlay-0", 300}}, 299,
         "overlay-1"},
        {"after presses on both monitors, the later one whatever the order they were learned in",
         {{"overlay-0", 300}, {"overlay-1", 100}}, 5000, "overlay-0"},
        {"two presses in one millisecond: the one learned last", {{"overlay-0", 300}, {"overlay-1", 300}}, 300,
         "overlay-1"},
        {"the clock wrapped between the press and the key", {{"overlay-0", 100}, {"overlay-1", 0xfffffff0u}}, 3,
         "overlay-1"},
        {"a press just after the wrap comes after a key just before it",
         {{"overlay-1", 0xfffffff0u}, {"overlay-0", 2}}, 0xfffffffeu, "overlay-1"},
        {"the release, the page's showing and the key in one millisecond: the press before them",
         {{"overlay-1", 100}}, 140, "overlay-1"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // The last argument is the page used when no press comes before the key, as for the key at
        // 50 with a press at 100.
        EXPECT_EQ(key_target(r.presses, r.key, "overlay-0"), r.page);
    }
}

TEST(OpeningKeys, EarlyInputFollowsTheServersOrder) {
    using platform::CurtainPoint;
    using platform::CurtainPress;
    // The keysym can stay 0 because the JSON names a key by its text.
    auto key = [](const char* name, std::uint32_t time, unsigned mods = 0) {
        return platform::HeldKey{0, name, mods, time};
    };
    struct Row {
        const char* what;
        // None when the user only typed; the release inside it is likewise optional, for a button
        // still down.
        std::optional<CurtainPress> press;
        std::vector<platform::HeldKey> keys;
        const char* expected;
    };
    // Points are given on the whole desktop and come out relative to the monitor at 1920,0, so x
    // 2000 becomes 80. A key at 200 follows the release at 200. In the wrapped row "a" is 16 ms
    // before the press and ArrowLeft 32 ms after it, so they come out in the reverse of their
    // listed order.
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
        // Compares the serialized text, so the order of the fields within each entry is fixed by
        // this test as well as the order of the entries.
        EXPECT_EQ(early_input_json(r.press, r.keys, 1920, 0).dump(), r.expected);
    }
}
