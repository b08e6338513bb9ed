// One strict JSON reader for the core's files and page commands: duplicate keys are rejected
// (the usual reader silently keeps the last one), trailing text is an error, and integers are
// read with their exact ranges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace glimmora {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Deeper nesting than any file or page call of ours uses. The parser itself keeps its nesting
// on the heap, but a value nested a million levels deep still costs tens of bytes per level to
// build, and copying, writing or comparing it recurses once per level on the thread's stack.
inline constexpr std::size_t kJsonMaxDepth = 128;

// Parses one JSON text; only white space may follow the value, and arrays and objects nest at
// most `max_depth` levels. The error is a readable message ("duplicate field `theme`", the
// parser's own text for syntax errors).
std::variant<Json, std::string> parse_json_strict(std::string_view text, std::size_t max_depth = kJsonMaxDepth);

// Describes a JSON value the way the readers' messages quote it ("string \"a\"", "integer `-1`",
// "floating point `2.5`", "boolean `true`", "null", "map", "sequence").
std::string describe_json(const Json& v);

// Exact-range readers; the error text follows "invalid type: ..., expected u32" style.
std::variant<std::uint32_t, std::string> json_to_u32(const Json& v);
std::variant<std::uint64_t, std::string> json_to_u64(const Json& v);
std::variant<std::int32_t, std::string> json_to_i32(const Json& v);
std::variant<double, std::string> json_to_f64(const Json& v);

// Whether the bytes are valid UTF-8 (overlong forms and surrogates rejected).
bool is_valid_utf8(std::string_view s);

// A JSON string literal of `s` (UTF-8 kept; bytes that are not UTF-8 become U+FFFD).
std::string json_quote(std::string_view s);

}  // namespace glimmora
