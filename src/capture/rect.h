// A region in desktop pixels (physical pixels of the virtual desktop).
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace glimmora {

struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Rect&) const = default;
};

// Reads {x, y, width, height} (other keys ignored) or [x, y, width, height]. The error is
// the reader's message, naming "struct Rect" and the field.
std::variant<Rect, std::string> read_rect(const nlohmann::json& value);

nlohmann::ordered_json rect_json(const Rect& r);

}  // namespace glimmora
