#include "app/opening_keys.h"

#include <algorithm>
#include <cstdlib>

#include "app/overlays.h"
#include "app/timing.h"
#include "shell/shell.h"
#include "util/log.h"

namespace glimmora {

namespace {

// X server times are milliseconds that wrap around.
bool earlier(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) < 0; }

// The latest press, at or before `until` when given; on a tie the one listed last.
const OverlayPress* last_press(const std::vector<OverlayPress>& presses, std::optional<std::uint32_t> until) {
    const OverlayPress* last = nullptr;
    for (const auto& p : presses) {
        if (until && earlier(*until, p.time)) continue;
        if (!last || !earlier(p.time, last->time)) last = &p;
    }
    return last;
}

}  // namespace

std::string key_target(const std::vector<OverlayPress>& presses, std::uint32_t time, const std::string& first) {
    const auto* p = last_press(presses, time);
    return p ? p->label : first;
}

OpeningKeys::OpeningKeys(Hooks hooks, std::chrono::milliseconds limit) : hooks_(std::move(hooks)), limit_(limit) {}

bool OpeningKeys::take() {
    cancel_when_opened_ = false;
    before_opened_.clear();
    hold_generation_.reset();
    handed_to_.clear();
    held_ = hooks_.keys().hold_keyboard(
        limit_, [this](const platform::HeldKey& key) { on_key(key); }, [this] { on_hold_end(); });
    return held_;
}

void OpeningKeys::give_up() {
    cancel_when_opened_ = false;
    before_opened_.clear();
    release();
}

void OpeningKeys::opened(std::uint64_t generation, const std::string& first) {
    capture_ = Capture{};
    capture_->generation = generation;
    capture_->first = first;
    if (held_) hold_generation_ = generation;
    if (cancel_when_opened_) {
        cancel_when_opened_ = false;
        before_opened_.clear();
        cancel(generation);
        return;
    }
    for (const auto& key : std::exchange(before_opened_, {}))
        if (auto to = send(key); !to.empty()) hooks_.deliver(to, {key});
}

void OpeningKeys::ended(std::uint64_t generation) {
    if (capture_ && capture_->generation < generation) capture_.reset();
    if (!held_ || !hold_generation_ || *hold_generation_ > generation) return;
    // Its overlay's grab ends it: given back now, the keys typed until then would go elsewhere.
    if (!handed_to_.empty() && *hold_generation_ == generation) return;
    release();
}

std::optional<std::uint64_t> OpeningKeys::capture() const {
    if (!capture_) return std::nullopt;
    return capture_->generation;
}

OpeningKeys::Placement OpeningKeys::placed(const std::string& label,
                                           const std::optional<platform::CurtainPoint>& curtain_press, bool focus) {
    Placement out;
    out.focus = focus;
    if (!capture_) return out;
    auto& c = *capture_;
    if (curtain_press) add_press({label, curtain_press->time});
    for (const auto& p : hooks_.curtain_presses()) add_press(p);
    c.placed.insert(label);
    if (const auto* last = last_press(c.presses, std::nullopt)) {
        // The keyboard stays with the monitor the user works on, whatever shows later.
        out.focus = last->label == label;
    } else if (focus && label != c.first) {
        // The overlay under the pointer has none to show (its freeze failed): the keys typed
        // before any press go where the keyboard goes instead.
        auto& moved = c.waiting[c.first];
        auto& into = c.waiting[label];
        into.insert(into.end(), moved.begin(), moved.end());
        c.waiting.erase(c.first);
        c.first = label;
    }
    if (auto it = c.waiting.find(label); it != c.waiting.end()) {
        out.keys = std::move(it->second);
        c.waiting.erase(it);
    }
    if (out.focus) give_keyboard_to(label);
    return out;
}

void OpeningKeys::pressed(const std::string& label, std::uint32_t time) {
    if (!capture_ || !capture_->placed.count(label)) return;
    add_press({label, time});
    give_keyboard_to(label);
}

std::string OpeningKeys::route(const std::string& label, const platform::HeldKey& key) {
    if (!capture_ || !capture_->placed.count(label)) return label;
    const auto generation = capture_->generation;
    auto to = send(key);
    if (to.empty() && key.keysym == platform::kKeyEscape) {
        // For a page not on the screen yet, where nothing can be open for it to close first.
        cancel(generation);
    }
    return to;
}

void OpeningKeys::cancel(std::uint64_t generation) {
    // Nothing kept for the capture acts any more.
    if (capture() == generation) capture_.reset();
    hooks_.cancel(generation);
}

void OpeningKeys::on_key(const platform::HeldKey& key) {
    // A key on its way when the hold ended is still the hold's, and belongs to its capture.
    const auto generation = held_ ? hold_generation_ : ended_hold_generation_;
    if (key.keysym == platform::kKeyEscape) {
        const bool before_opening = held_ && !hold_generation_;
        // The user's next keys are for the program beneath again.
        release();
        if (generation)
            cancel(*generation);
        else if (before_opening)
            cancel_when_opened_ = true;
        return;
    }
    // A modifier alone does nothing; it comes with the key it modifies.
    if (key.key.empty()) return;
    if (held_ && !generation) {
        before_opened_.push_back(key);
        return;
    }
    if (!generation || capture() != generation) return;
    if (auto to = send(key); !to.empty()) hooks_.deliver(to, {key});
}

void OpeningKeys::on_hold_end() {
    if (held_) ended_hold_generation_ = hold_generation_;
    held_ = false;
    hold_generation_.reset();
    handed_to_.clear();
}

void OpeningKeys::release() {
    if (!held_) return;
    on_hold_end();
    hooks_.keys().release_keyboard();
}

void OpeningKeys::add_press(const OverlayPress& press) {
    auto& presses = capture_->presses;
    for (const auto& p : presses)
        if (p.label == press.label && p.time == press.time) return;
    presses.push_back(press);
}

std::string OpeningKeys::send(const platform::HeldKey& key) {
    auto& c = *capture_;
    // A press on a curtain comes by another connection: every one made before this key is read.
    for (const auto& p : hooks_.curtain_presses()) add_press(p);
    auto to = key_target(c.presses, key.time, c.first);
    if (timing_log_on()) {
        // Where each key went and why: the press it followed, as far as known when it came.
        const auto* last = last_press(c.presses, key.time);
        log_timing("tecla " + (key.key.empty() ? std::to_string(key.keysym) : key.key) + "@" + std::to_string(key.time) +
                   (last ? " tras pulsar " + last->label + "@" + std::to_string(last->time) : " sin pulsar") + " -> " +
                   to + (c.placed.count(to) ? "" : " (guardada)"));
    }
    if (c.placed.count(to)) return to;
    if (!key.key.empty() && key.keysym != platform::kKeyEscape) c.waiting[to].push_back(key);
    return {};
}

void OpeningKeys::give_keyboard_to(const std::string& label) {
    if (held_) {
        handed_to_ = label;
        hooks_.keys().release_keyboard_to(label);
    }
    // An overlay shown earlier may still be waiting to take the keyboard it was given then.
    for (const auto& other : capture_->placed)
        if (other != label) hooks_.drop_pending_focus(other);
}

OpeningKeys& opening_keys() {
    // Its state has no lock: the platform's key events, the placements and the hold's end change
    // it on the main thread, and a call from any other thread races with them. Code driven
    // without a shell loop (the unit tests) has no such thread to race with. A build for the
    // tests stops here, with the caller still on the stack; a user's program says so and goes
    // on: the race needs the main thread at the same state at that very moment, and stopping
    // would lose every pin and capture on the screen for it.
    if (shell::has_main_thread() && !shell::is_main_thread()) {
        log_line("opening keys: called off the main thread");
#ifdef GLIMMORA_TEST_HOOKS
        std::abort();
#endif
    }
    // The longest an opening legitimately holds the keyboard: its freeze, the 900 ms before the
    // overlays are shown regardless, and the 10 s a page still loading keeps its curtain up, with
    // a margin for a loaded machine. Past it the keyboard goes back to the program beneath; what
    // was kept still reaches the page when it shows.
    static auto* k = new OpeningKeys(
        OpeningKeys::Hooks{
            []() -> platform::Hotkeys& { return platform::hotkeys(); },
            [](std::uint64_t generation) {
                // Only this capture: another that started since has nothing to do with the key.
                if (current_overlay_generation() == generation) park_overlays();
            },
            [](const std::string& label, const std::vector<platform::HeldKey>& keys) {
                (void)shell::emit_to(label, kEarlyInputEvent, early_input_json(std::nullopt, keys, 0, 0).dump());
            },
            [] {
                std::vector<OverlayPress> out;
                for (const auto& [id, at] : platform::curtains().presses()) out.push_back({overlay_label(id), at.time});
                return out;
            },
            [](const std::string& label) { (void)shell::Window(label).drop_pending_focus(); },
        },
        std::chrono::seconds(15));
    return *k;
}

namespace {

OrderedJson point_json(const char* kind, const platform::CurtainPoint& p, std::int32_t ox, std::int32_t oy) {
    OrderedJson j = OrderedJson::object();
    j["kind"] = kind;
    j["x"] = static_cast<std::int64_t>(p.x) - ox;
    j["y"] = static_cast<std::int64_t>(p.y) - oy;
    return j;
}

OrderedJson key_json(const platform::HeldKey& k) {
    OrderedJson j = OrderedJson::object();
    j["kind"] = "key";
    j["key"] = k.key;
    j["ctrl"] = (k.modifiers & platform::kHotkeyControl) != 0;
    j["shift"] = (k.modifiers & platform::kHotkeyShift) != 0;
    j["alt"] = (k.modifiers & platform::kHotkeyAlt) != 0;
    return j;
}

}  // namespace

OrderedJson early_input_json(const std::optional<platform::CurtainPress>& press,
                             const std::vector<platform::HeldKey>& keys, std::int32_t origin_x,
                             std::int32_t origin_y) {
    struct Item {
        std::uint32_t time;
        OrderedJson json;
    };
    std::vector<Item> items;
    if (press) {
        items.push_back({press->press.time, point_json("press", press->press, origin_x, origin_y)});
        if (press->release) items.push_back({press->release->time, point_json("release", *press->release, origin_x, origin_y)});
    }
    // Listed after the pointer's events, so that a key of the same millisecond follows them.
    for (const auto& k : keys) items.push_back({k.time, key_json(k)});
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return earlier(a.time, b.time); });
    OrderedJson input = OrderedJson::array();
    for (auto& i : items) input.push_back(std::move(i.json));
    OrderedJson j = OrderedJson::object();
    j["input"] = std::move(input);
    return j;
}

}  // namespace glimmora
