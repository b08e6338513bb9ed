// The readers of Anotacion and PuntoAnotacion. Their messages follow the wording the pages'
// JSON errors have always had, so a caller can show them unchanged.
#include <cfloat>
#include <cmath>
#include <string_view>

#include "encode/anotacion.h"
#include "util/json.h"

namespace glimmora {
namespace {

using nlohmann::json;
using Err = std::optional<std::string>;

// Takes the found value's description from describe_json, so each reader only names what it
// expected.
std::string invalid_type(const json& v, std::string_view expected) {
    return "invalid type: " + describe_json(v) + ", expected " + std::string(expected);
}

// Converting a double beyond float's range is undefined in C++, so such values become an infinity
// of the same sign: 1e40 reads as +infinity. NaN fails every comparison and is let through
// explicitly.
float to_f32(double d) {
    if (std::isnan(d) || std::fabs(d) <= FLT_MAX) return static_cast<float>(d);
    return d > 0 ? INFINITY : -INFINITY;
}

// Switches on the stored number type so that integers go straight to float, rounded where float
// lacks the digits: 16777217 reads as 16777216. On a refusal out keeps its value.
Err read_f32(const json& v, float& out) {
    switch (v.type()) {
        case json::value_t::number_integer: out = static_cast<float>(v.get<std::int64_t>()); return {};
        case json::value_t::number_unsigned: out = static_cast<float>(v.get<std::uint64_t>()); return {};
        case json::value_t::number_float: out = to_f32(v.get<double>()); return {};
        default: return invalid_type(v, "f32");
    }
}

Err read_opt_f32(const json& v, std::optional<float>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    // Read into a local first, so a refused value leaves out as it was.
    float f = 0.0f;
    if (auto e = read_f32(v, f)) return e;
    out = f;
    return {};
}

Err read_string(const json& v, std::string& out) {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get_ref<const std::string&>();
    return {};
}

Err read_point(const json& v, PuntoAnotacion& out) {
    if (v.is_object()) {
        bool have_x = false;
        bool have_y = false;
        // Keys other than x and y are passed over. Missing fields are checked after the loop, so a
        // wrong type is reported before a missing partner.
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it.key() == "x") {
                if (auto e = read_f32(it.value(), out.x)) return e;
                have_x = true;
            } else if (it.key() == "y") {
                if (auto e = read_f32(it.value(), out.y)) return e;
                have_y = true;
            }
        }
        if (!have_x) return std::string("missing field `x`");
        if (!have_y) return std::string("missing field `y`");
        return {};
    }
    if (v.is_array()) {
        if (v.size() != 2)
            return "invalid length " + std::to_string(v.size()) +
                   ", expected struct PuntoAnotacion with 2 elements";
        if (auto e = read_f32(v[0], out.x)) return e;
        return read_f32(v[1], out.y);
    }
    return invalid_type(v, "struct PuntoAnotacion");
}

Err read_points(const json& v, std::vector<PuntoAnotacion>& out) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    // Starts from an empty list, so points are never added to earlier ones. A bad point ends the
    // reading with its own message and leaves the points before it in out.
    out.clear();
    out.reserve(v.size());
    for (const json& item : v) {
        PuntoAnotacion p;
        if (auto e = read_point(item, p)) return e;
        out.push_back(p);
    }
    return {};
}

// Field readers in record order, shared by the object and the array forms.
constexpr std::size_t kRequired = 5;
// The order is a contract: a name's index is both its case in read_field and its place in the
// array form, and the first kRequired names are the mandatory ones. Change all of these together.
constexpr std::string_view kFields[] = {"kind",  "x1",   "y1",     "x2",   "y2",
                                        "color", "text", "points", "size", "rotation"};
constexpr std::size_t kFieldCount = std::size(kFields);

Err read_field(std::size_t index, const json& v, Anotacion& a) {
    switch (index) {
        case 0: return read_string(v, a.kind);
        case 1: return read_f32(v, a.x1);
        case 2: return read_f32(v, a.y1);
        case 3: return read_f32(v, a.x2);
        case 4: return read_f32(v, a.y2);
        case 5: return read_string(v, a.color);
        case 6: return read_string(v, a.text);
        case 7: return read_points(v, a.points);
        case 8: return read_opt_f32(v, a.size);
        case 9: return read_opt_f32(v, a.rotation);
        default: return {};
    }
}

// Fills a from either form and returns the first message met. Members set before a failure stay
// set, so a caller must drop the record on an error.
Err read_record(const json& v, Anotacion& a) {
    if (v.is_object()) {
        bool seen[kFieldCount] = {};
        // A default nlohmann::json object iterates in key order, so of two bad values the one
        // whose key sorts first is reported, "color" before "kind".
        for (auto it = v.begin(); it != v.end(); ++it) {
            for (std::size_t i = 0; i < kFieldCount; ++i) {
                if (it.key() != kFields[i]) continue;
                if (auto e = read_field(i, it.value(), a)) return e;
                seen[i] = true;
                break;
            }
        }
        // Runs in record order, so an empty object is reported as missing `kind`.
        for (std::size_t i = 0; i < kRequired; ++i)
            if (!seen[i]) return "missing field `" + std::string(kFields[i]) + "`";
        return {};
    }
    if (v.is_array()) {
        if (v.size() < kRequired || v.size() > kFieldCount)
            return "invalid length " + std::to_string(v.size()) +
                   ", expected struct Anotacion with 5 to 10 elements";
        // A short array leaves the trailing fields at their defaults: 7 values set everything up
        // to text, and points, size and rotation stay empty.
        for (std::size_t i = 0; i < v.size(); ++i)
            if (auto e = read_field(i, v[i], a)) return e;
        return {};
    }
    return invalid_type(v, "struct Anotacion");
}

}  // namespace

Res<Anotacion> read_anotacion(const nlohmann::json& value) {
    Anotacion a;
    // On failure the partly filled record is discarded and only the message goes on.
    if (auto e = read_record(value, a)) return AppError::json(std::move(*e));
    return a;
}

Res<PuntoAnotacion> read_punto_anotacion(const nlohmann::json& value) {
    PuntoAnotacion p;
    if (auto e = read_point(value, p)) return AppError::json(std::move(*e));
    return p;
}

}  // namespace glimmora
