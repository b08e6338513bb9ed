#include <gtest/gtest.h>

#include "util/json.h"

using namespace glimmora;

TEST(StrictJson, RejectsWhatTheLenientReaderWouldAccept) {
    struct Case {
        const char* text;
        const char* error_part;  // nullptr: parses
    } cases[] = {
        {R"({"a":1,"b":2})", nullptr},
        {R"({"a":1,"a":2})", "duplicate field `a`"},
        {R"({"o":{"k":1,"k":1}})", "duplicate field `k`"},
        {R"([{"k":1},{"k":1}])", nullptr},  // the same key in sibling objects is fine
        {R"({"a":1} x)", "parse error"},
        {"{\"a\":1}  \n ", nullptr},
        {"", "parse error"},
        {"{\"s\":\"\xff\"}", "parse error"},
    };
    for (const auto& c : cases) {
        auto r = parse_json_strict(c.text);
        if (!c.error_part) {
            EXPECT_TRUE(std::holds_alternative<Json>(r)) << c.text;
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.text;
            EXPECT_NE(std::get<std::string>(r).find(c.error_part), std::string::npos) << std::get<std::string>(r);
        }
    }
}

// A value nested without end costs memory and stack wherever it is copied, written or compared;
// the reader refuses it before building anything, however the brackets are dressed.
TEST(StrictJson, NestingIsBounded) {
    auto nested = [](std::size_t depth, const std::string& open, const std::string& inner, const std::string& close) {
        std::string out;
        for (std::size_t i = 0; i < depth; ++i) out += open;
        out += inner;
        for (std::size_t i = 0; i < depth; ++i) out += close;
        return out;
    };
    struct Case {
        const char* name;
        std::string text;
        const char* error;  // nullptr: parses
    } cases[] = {
        {"128 arrays", nested(128, "[", "", "]"), nullptr},
        {"129 arrays", nested(129, "[", "", "]"), "recursion limit exceeded at line 1 column 129"},
        {"128 objects", nested(128, "{\"k\":", "1", "}"), nullptr},
        {"arrays and objects mixed past the limit", nested(65, "[{\"k\":", "[]", "}]"),
         "recursion limit exceeded at line 1 column"},
        {"brackets inside strings do not count", "[\"" + std::string(1000, '[') + "\\\"[\"]", nullptr},
        {"the line of the bracket past the limit", std::string(5, '\n') + nested(200, "[", "", "]"),
         "recursion limit exceeded at line 6 column 129"},
        // A megabyte of openers, as a planted file may hold: refused, and at once.
        {"a megabyte of openers", std::string(1u << 20, '['), "recursion limit exceeded at line 1 column 129"},
        {"a balanced half million", nested(500000, "[", "", "]"), "recursion limit exceeded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse_json_strict(c.text);
        if (!c.error) {
            EXPECT_TRUE(std::holds_alternative<Json>(r)) << std::get<std::string>(r);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(r));
            EXPECT_EQ(std::get<std::string>(r).rfind(c.error, 0), 0u) << std::get<std::string>(r);
        }
    }
}

TEST(StrictJson, IntegersKeepTheirExactRanges) {
    auto u32 = [](const char* t) { return json_to_u32(Json::parse(t)); };
    EXPECT_EQ(std::get<std::uint32_t>(u32("4294967295")), 4294967295u);
    EXPECT_EQ(std::get<std::uint32_t>(u32("0")), 0u);
    for (const char* bad : {"-1", "4294967296", "2.5", "2.0", "\"3\"", "null", "true"})
        EXPECT_TRUE(std::holds_alternative<std::string>(u32(bad))) << bad;
    EXPECT_EQ(std::get<std::string>(u32("-1")), "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(std::get<std::string>(u32("\"3\"")), "invalid type: string \"3\", expected u32");
    EXPECT_EQ(std::get<std::uint64_t>(json_to_u64(Json::parse("18446744073709551615"))), UINT64_MAX);
    EXPECT_TRUE(std::holds_alternative<std::string>(json_to_u64(Json::parse("-1"))));
    EXPECT_EQ(std::get<std::int32_t>(json_to_i32(Json::parse("-2147483648"))), INT32_MIN);
    EXPECT_TRUE(std::holds_alternative<std::string>(json_to_i32(Json::parse("2147483648"))));
}

TEST(Utf8, ValidationTable) {
    EXPECT_TRUE(is_valid_utf8("ñandú 你好 😀"));
    EXPECT_TRUE(is_valid_utf8(""));
    for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\x80"})
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}
