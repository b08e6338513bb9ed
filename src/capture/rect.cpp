#include "capture/rect.h"

#include <array>
#include <optional>

#include "util/json.h"

namespace glimmora {
namespace {

constexpr const char* kRecord = "struct Rect";
constexpr std::array<const char*, 4> kFields = {"x", "y", "width", "height"};

std::optional<std::string> read_field(Rect& r, std::size_t index, const nlohmann::json& v) {
    if (index < 2) {
        auto got = json_to_i32(v);
        if (auto* err = std::get_if<std::string>(&got)) return *err;
        (index == 0 ? r.x : r.y) = std::get<std::int32_t>(got);
    } else {
        auto got = json_to_u32(v);
        if (auto* err = std::get_if<std::string>(&got)) return *err;
        (index == 2 ? r.width : r.height) = std::get<std::uint32_t>(got);
    }
    return std::nullopt;
}

}  // namespace

std::variant<Rect, std::string> read_rect(const nlohmann::json& value) {
    Rect r;
    if (value.is_array()) {
        if (value.size() < kFields.size()) {
            return "invalid length " + std::to_string(value.size()) + ", expected " + kRecord + " with 4 elements";
        }
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            if (auto err = read_field(r, i, value[i])) return *err;
        }
        if (value.size() > kFields.size()) {
            return "invalid length " + std::to_string(value.size()) + ", expected fewer elements in array";
        }
        return r;
    }
    if (!value.is_object()) return "invalid type: " + describe_json(value) + ", expected " + kRecord;

    // Values are checked in the object's own order, so a bad value is reported before a
    // missing field, as a streaming reader would. Duplicate keys never get this far: the
    // strict parser refuses them.
    std::array<bool, 4> seen{};
    for (auto it = value.begin(); it != value.end(); ++it) {
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            if (it.key() != kFields[i]) continue;
            seen[i] = true;
            if (auto err = read_field(r, i, it.value())) return *err;
        }
    }
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (!seen[i]) return std::string("missing field `") + kFields[i] + "`";
    }
    return r;
}

nlohmann::ordered_json rect_json(const Rect& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["x"] = r.x;
    j["y"] = r.y;
    j["width"] = r.width;
    j["height"] = r.height;
    return j;
}

}  // namespace glimmora
