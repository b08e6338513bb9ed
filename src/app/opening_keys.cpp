#include "app/opening_keys.h"

#include <algorithm>

#include "app/overlays.h"
#include "shell/shell.h"

namespace glimmora {

OpeningKeys::OpeningKeys(std::function<platform::Hotkeys&()> keys, std::function<void(std::uint64_t)> cancel,
                         Deliver deliver, std::chrono::milliseconds limit)
    : keys_(std::move(keys)), cancel_(std::move(cancel)), deliver_(std::move(deliver)), limit_(limit) {}

bool OpeningKeys::take() {
    generation_.reset();
    cancel_when_opened_ = false;
    kept_.clear();
    target_.clear();
    held_ = keys_().hold_keyboard(limit_, [this](const platform::HeldKey& key) { on_key(key); });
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

std::vector<platform::HeldKey> OpeningKeys::hand_over(const std::string& label) {
    if (!held_) return {};
    target_ = label;
    keys_().release_keyboard_to(label);
    return std::exchange(kept_, {});
}

void OpeningKeys::ended(std::uint64_t generation) {
    if (!held_ || !generation_ || *generation_ > generation) return;
    // Its overlay's grab ends it: given back now, the keys typed until then would go elsewhere.
    if (!target_.empty() && *generation_ == generation) return;
    release();
}

void OpeningKeys::on_key(const platform::HeldKey& key) {
    if (!held_) return;
    if (key.keysym == platform::kKeyEscape) {
        // The user's next keys are for the program beneath again.
        const auto generation = generation_;
        release();
        if (generation)
            cancel_(*generation);
        else
            cancel_when_opened_ = true;
        return;
    }
    // A modifier alone does nothing; it comes with the key it modifies.
    if (key.key.empty()) return;
    if (!target_.empty())
        deliver_(target_, {key});
    else
        kept_.push_back(key);
}

void OpeningKeys::release() {
    if (!held_) return;
    held_ = false;
    generation_.reset();
    kept_.clear();
    target_.clear();
    keys_().release_keyboard();
}

OpeningKeys& opening_keys() {
    // The longest an opening legitimately holds the keyboard: its freeze, the 900 ms before the
    // overlays are shown regardless, and the 10 s a page still loading keeps its curtain up, with
    // a margin for a loaded machine. Past it the keyboard goes back to the program beneath; what
    // was kept still reaches the page when it shows.
    static auto* k = new OpeningKeys(
        []() -> platform::Hotkeys& { return platform::hotkeys(); },
        [](std::uint64_t generation) {
            // Only this capture: another that started since has nothing to do with the key.
            if (current_overlay_generation() == generation) park_overlays();
        },
        [](const std::string& label, const std::vector<platform::HeldKey>& keys) {
            (void)shell::emit_to(label, kEarlyInputEvent, early_input_json(std::nullopt, keys, 0, 0).dump());
        },
        std::chrono::seconds(15));
    return *k;
}

namespace {

// X server times are milliseconds that wrap around.
bool earlier(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) < 0; }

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
