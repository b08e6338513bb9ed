#include "util/json.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace glimmora {

namespace {

// The length of the well-formed UTF-8 sequence at p[i], or 0 when there is none (overlong
// forms, surrogates and code points past U+10FFFF count as none).
std::size_t utf8_sequence_length(const unsigned char* p, std::size_t i, std::size_t n) {
    unsigned char c = p[i];
    if (c < 0x80) return 1;
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return 0;
    if (i + len > n) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((p[i + k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// The parser quotes the bytes it stopped at in its message, and those need not be UTF-8; the
// message goes back to pages as a JSON string, so each stray byte becomes U+FFFD.
std::string with_valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = utf8_sequence_length(p, i, s.size());
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(s.substr(i, len));
        i += len;
    }
    return out;
}

// What is known of a text before it is parsed. Brackets inside strings do not count; the
// syntax is left to the parser.
struct TextShape {
    // Where the text opens its array or object number max_depth + 1 without closing the ones
    // around it, as "line L column C"; none when the nesting stays within the limit.
    std::optional<std::string> too_deep_at;
    // The long arrays, as (how many arrays open before it, elements), in the order they open.
    // An array given its room at once is filled in place; one that grows into it moves every
    // element at each step, and on this much data the moving and the fresh memory it touches
    // are most of the cost of reading.
    std::vector<std::pair<std::size_t, std::size_t>> long_arrays;
};

constexpr std::size_t kLongArray = 1024;

TextShape scan_shape(std::string_view text, std::size_t max_depth) {
    TextShape shape;
    struct Open {
        bool array;
        std::size_t ordinal;  // among the arrays
        std::size_t commas;
    };
    std::vector<Open> open;
    open.reserve(std::min(max_depth, kJsonMaxDepth));
    std::size_t line = 1, column = 0, arrays = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        ++column;
        if (c == '\n') {
            ++line;
            column = 0;
        }
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (open.size() == max_depth) {
                    shape.too_deep_at = "line " + std::to_string(line) + " column " + std::to_string(column);
                    return shape;
                }
                open.push_back({c == '[', c == '[' ? arrays++ : 0, 0});
                break;
            case ',':
                if (!open.empty()) ++open.back().commas;
                break;
            case ']':
            case '}':
                if (!open.empty()) {
                    const Open o = open.back();
                    open.pop_back();
                    // A broken text (",,,,") may count more than any text of its length holds.
                    const std::size_t elements = std::min(o.commas + 1, (text.size() + 1) / 2);
                    if (o.array && elements >= kLongArray) shape.long_arrays.emplace_back(o.ordinal, elements);
                }
                break;
            default: break;
        }
    }
    // Inner arrays close before the arrays around them.
    std::sort(shape.long_arrays.begin(), shape.long_arrays.end());
    return shape;
}

// Builds the value from the parser's events, each container in place inside its parent, so
// the cost stays linear in the text. An object's own map is its set of keys: a key already
// there is a duplicate. The first duplicate is kept and parsing goes on, so that a syntax error
// anywhere in the text is still the one reported.
class StrictBuilder {
public:
    explicit StrictBuilder(const TextShape& shape) : long_arrays_(shape.long_arrays) {}

    Json value;
    std::string duplicate;
    std::string error;  // the parser's message, when it stopped

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool b) { return put(Json(b)); }
    bool number_integer(Json::number_integer_t n) { return put(Json(n)); }
    bool number_unsigned(Json::number_unsigned_t n) { return put(Json(n)); }
    bool number_float(Json::number_float_t n, const Json::string_t& /*text*/) { return put(Json(n)); }
    bool string(Json::string_t& s) { return put(Json(std::move(s))); }
    bool binary(Json::binary_t& b) { return put(Json::binary(std::move(b))); }

    bool start_object(std::size_t /*size*/) {
        open_.push_back(&place(Json(Json::value_t::object)));
        return true;
    }
    bool key(Json::string_t& k) {
        auto& members = open_.back()->get_ref<Json::object_t&>();
        // try_emplace leaves `k` as it was when the key is there already.
        auto [it, added] = members.try_emplace(std::move(k));
        if (!added && duplicate.empty()) duplicate = it->first;
        member_ = &it->second;
        return true;
    }
    bool end_object() {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t /*size*/) {
        Json& array = place(Json(Json::value_t::array));
        if (next_long_ < long_arrays_.size() && long_arrays_[next_long_].first == arrays_)
            array.get_ref<Json::array_t&>().reserve(long_arrays_[next_long_++].second);
        ++arrays_;
        open_.push_back(&array);
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }

    bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/, const Json::exception& e) {
        error = e.what();
        return false;
    }

private:
    bool put(Json&& v) {
        place(std::move(v));
        return true;
    }
    // A container stays where it was placed while it is open: nothing is added to its parent
    // until it closes, so the pointers on the stack stay valid.
    Json& place(Json&& v) {
        if (open_.empty()) {
            value = std::move(v);
            return value;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            auto& items = parent.get_ref<Json::array_t&>();
            items.push_back(std::move(v));
            return items.back();
        }
        *member_ = std::move(v);
        return *member_;
    }

    std::vector<Json*> open_;
    Json* member_ = nullptr;
    const std::vector<std::pair<std::size_t, std::size_t>>& long_arrays_;
    std::size_t next_long_ = 0;
    std::size_t arrays_ = 0;  // opened so far
};

}  // namespace

std::variant<Json, std::string> parse_json_strict(std::string_view text, std::size_t max_depth) {
    const TextShape shape = scan_shape(text, max_depth);
    if (shape.too_deep_at) return "recursion limit exceeded at " + *shape.too_deep_at;
    StrictBuilder builder(shape);
    try {
        if (!Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, /*strict=*/true,
                             /*ignore_comments=*/false))
            return with_valid_utf8(builder.error);
    } catch (const Json::exception& e) {
        return with_valid_utf8(e.what());
    }
    if (!builder.duplicate.empty()) return std::string("duplicate field `") + builder.duplicate + "`";
    // The parser takes a NUL between tokens for the end of the text (inside a string it is
    // refused), so a value followed by a NUL and anything at all would pass as complete.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        const auto line_start = text.rfind('\n', nul);
        const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n');
        const auto column = nul - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
        return "[json.exception.parse_error.101] parse error at line " + std::to_string(line) + ", column " +
               std::to_string(column) + ": syntax error while parsing value - NUL byte; expected end of input";
    }
    return std::move(builder.value);
}

std::string describe_json(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case Json::value_t::string: return "string " + v.dump();
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "bytes";
        case Json::value_t::discarded: return "nothing";
    }
    return "value";
}

namespace {

template <class T>
std::variant<T, std::string> to_integer(const Json& v, const char* name) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
        return "invalid value: integer `" + std::to_string(u) + "`, expected " + name;
    }
    if (v.is_number_integer()) {
        auto s = v.get<std::int64_t>();
        if (s >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
            (s < 0 || static_cast<std::uint64_t>(s) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
            return static_cast<T>(s);
        return "invalid value: integer `" + std::to_string(s) + "`, expected " + name;
    }
    return "invalid type: " + describe_json(v) + ", expected " + name;
}

}  // namespace

std::variant<std::uint32_t, std::string> json_to_u32(const Json& v) { return to_integer<std::uint32_t>(v, "u32"); }
std::variant<std::uint64_t, std::string> json_to_u64(const Json& v) { return to_integer<std::uint64_t>(v, "u64"); }
std::variant<std::int32_t, std::string> json_to_i32(const Json& v) { return to_integer<std::int32_t>(v, "i32"); }

std::variant<double, std::string> json_to_f64(const Json& v) {
    if (v.is_number()) return v.get<double>();
    return "invalid type: " + describe_json(v) + ", expected f64";
}

bool is_valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = utf8_sequence_length(p, i, s.size());
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// A path or message in the file system's bytes need not be UTF-8; a JSON string must be, and
// throwing here would cross into whichever command answers with it.
std::string json_quote(std::string_view s) {
    return Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace glimmora
