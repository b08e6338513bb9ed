#include "capture/ocr_results.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

#include "encode/saturate.h"

namespace glimmora {

namespace {

struct Store {
    std::mutex mu;
    std::map<std::string, std::string> texts;
};

Store& store() {
    static auto* s = new Store;
    return *s;
}

}  // namespace

void keep_ocr_text(const std::string& label, const std::string& text) {
    auto& s = store();
    std::lock_guard g(s.mu);
    s.texts.insert_or_assign(label, text);
}

std::optional<std::string> stored_ocr_text(const std::string& label) {
    auto& s = store();
    std::lock_guard g(s.mu);
    auto it = s.texts.find(label);
    if (it == s.texts.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> take_ocr_text(const std::string& label) {
    auto& s = store();
    std::lock_guard g(s.mu);
    auto it = s.texts.find(label);
    if (it == s.texts.end()) return std::nullopt;
    std::string text = std::move(it->second);
    s.texts.erase(it);
    return text;
}

namespace {

// The start of a span of `size` inside [lo, lo + length), as near `want` as it can be; `lo`
// when the span is longer than the room.
std::int64_t fit(std::int64_t want, std::int64_t lo, std::int64_t length, std::int64_t size) {
    const std::int64_t hi = lo + length - size;
    return hi < lo ? lo : std::clamp(want, lo, hi);
}

}  // namespace

ResultPlacement ocr_result_placement(const platform::ScreenRect& pin, const platform::ScreenRect& work,
                                     std::uint32_t width, std::uint32_t height, std::uint32_t gap) {
    const std::int64_t left = pin.x, top = pin.y, right = left + pin.width, bottom = top + pin.height;
    const std::int64_t w = width, h = height, g = gap;
    struct Spot {
        std::int64_t x, y;
    };
    const auto inside = [&](std::int64_t x, std::int64_t y) {
        return Spot{fit(x, work.x, work.width, w), fit(y, work.y, work.height, h)};
    };
    const auto covered = [&](const Spot& s) {
        const std::int64_t across = std::min(right, s.x + w) - std::max(left, s.x);
        const std::int64_t down = std::min(bottom, s.y + h) - std::max(top, s.y);
        return across > 0 && down > 0 ? across * down : 0;
    };
    const Spot beside[] = {inside(right + g, top), inside(left - g - w, top), inside(left, bottom + g),
                           inside(left, top - g - h)};
    for (const Spot& s : beside)
        if (covered(s) == 0) return {clamp_to_i32(s.x), clamp_to_i32(s.y), false};
    // Wherever it goes it covers some of the pin: where it covers least. The middle of the
    // screen reads best, though, when it does as well, or when the window lies mostly over the
    // pin wherever it goes (a few pixels less are no reason to push it into a corner).
    const Spot* best = &beside[0];
    for (const Spot& s : beside)
        if (covered(s) < covered(*best)) best = &s;
    const Spot middle = inside(work.x + (std::int64_t{work.width} - w) / 2, work.y + (std::int64_t{work.height} - h) / 2);
    if (covered(middle) <= covered(*best) || covered(*best) * 2 > w * h) best = &middle;
    return {clamp_to_i32(best->x), clamp_to_i32(best->y), true};
}

void on_ocr_window_event(const shell::WindowEvent& ev) {
    if (ev.kind == shell::WindowEvent::Kind::Destroyed && ev.label.rfind("ocr-result-", 0) == 0)
        take_ocr_text(ev.label);
}

}  // namespace glimmora
