/*
 * Pins down how a rectangle is read from JSON and written back. Reading answers a variant that
 * holds either the rectangle or a message text, so the tests check which one is present before
 * taking it out. The error table fixes the exact wording, and the last test sends written output
 * through the reader again.
 */
#include "capture/rect.h"

#include <gtest/gtest.h>

namespace glimmora {
namespace {

struct RectCase {
    const char* json;
    Rect want;
};

TEST(ReadRect, AcceptsObjectsAndArrays) {
    // The array form takes its values in the order x, y, width, height. The last row sits on the
    // limits of the signed and unsigned 32-bit ranges.
    const RectCase cases[] = {
        {R"({"x":1,"y":-2,"width":3,"height":4})", {1, -2, 3, 4}},
        {R"({"height":4,"note":"ignored","width":3,"y":2,"x":1})", {1, 2, 3, 4}},
        {R"([-2147483648, 2147483647, 4294967295, 0])", {INT32_MIN, INT32_MAX, UINT32_MAX, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto got = read_rect(nlohmann::json::parse(c.json));
        // The streamed message is evaluated only on failure, so std::get does not throw when a
        // rectangle is present.
        ASSERT_TRUE(std::holds_alternative<Rect>(got)) << std::get<std::string>(got);
        EXPECT_EQ(std::get<Rect>(got), c.want);
    }
}

struct ErrorCase {
    const char* json;
    const char* message;
};

TEST(ReadRect, AnswersTheReadersMessages) {
    // A number of the right kind but out of range is an invalid value, as 4294967296 is one above
    // the unsigned limit. A wrong kind is an invalid type, and 1.0 counts as floating point even
    // though it is whole. When several fields are missing, x is named first.
    const ErrorCase cases[] = {
        {R"({"x":1,"y":2,"height":4})", "missing field `width`"},
        {R"({})", "missing field `x`"},
        {R"({"x":"1","y":2,"width":3,"height":4})", R"(invalid type: string "1", expected i32)"},
        {R"({"x":1,"y":2,"width":-3,"height":4})", "invalid value: integer `-3`, expected u32"},
        {R"({"x":2147483648,"y":2,"width":3,"height":4})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"x":1,"y":2,"width":4294967296,"height":4})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"x":1,"y":2,"width":3,"height":1.5})", "invalid type: floating point `1.5`, expected u32"},
        {R"([1.0, 2, 3, 4])", "invalid type: floating point `1.0`, expected i32"},
        {R"({"x":null,"y":2,"width":3,"height":4})", "invalid type: null, expected i32"},
        {R"({"x":1,"y":true,"width":3,"height":4})", "invalid type: boolean `true`, expected i32"},
        {R"([1, 2, 3])", "invalid length 3, expected struct Rect with 4 elements"},
        {R"([1, 2, 3, 4, 5])", "invalid length 5, expected fewer elements in array"},
        {R"([1, 2, [3], 4])", "invalid type: sequence, expected u32"},
        {R"("1,2,3,4")", R"(invalid type: string "1,2,3,4", expected struct Rect)"},
        {R"(7)", "invalid type: integer `7`, expected struct Rect"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto got = read_rect(nlohmann::json::parse(c.json));
        ASSERT_TRUE(std::holds_alternative<std::string>(got));
        EXPECT_EQ(std::get<std::string>(got), c.message);
    }
}

TEST(RectJson, WritesTheFourKeysInOrder) {
    EXPECT_EQ(rect_json({-5, 6, 7, 8}).dump(), R"({"x":-5,"y":6,"width":7,"height":8})");
    // Going through text makes the reader see numbers as the parser types them, not as rect_json
    // stored them.
    auto back = read_rect(nlohmann::json::parse(rect_json({INT32_MIN, 0, UINT32_MAX, 1}).dump()));
    ASSERT_TRUE(std::holds_alternative<Rect>(back));
    EXPECT_EQ(std::get<Rect>(back), (Rect{INT32_MIN, 0, UINT32_MAX, 1}));
}

}  // namespace
}  // namespace glimmora
