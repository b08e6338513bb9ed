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
        {R"([{"a":1},{"b":{"c":1,"c":2}}])", "duplicate field `c`"},
        {R"({"a":1,"\u0061":2})", "duplicate field `a`"},  // the same key, spelt another way
        {R"({"a":{"x":1},"b":{"x":1},"a":2})", "duplicate field `a`"},
        {R"({"a":1,"a":2,"b":1,"b":2})", "duplicate field `a`"},  // the first one is named
        {R"({"a":1,"a":2} x)", "syntax error"},  // a broken text is reported as broken first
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

// A caller may name its own limit; a deeper one than the usual must hold past 128 levels too.
TEST(StrictJson, NestingLimitGivenByTheCaller) {
    const struct {
        std::string text;
        std::size_t limit;
        bool parses;
    } cases[] = {
        {"[[1]]", 2, true},
        {"[{\"k\":[1]}]", 2, false},
        {"1", 0, true},
        {"[]", 0, false},
        {std::string(200, '[') + std::string(200, ']'), 200, true},
        {std::string(201, '[') + std::string(201, ']'), 200, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20) + " limit " + std::to_string(c.limit));
        auto r = parse_json_strict(c.text, c.limit);
        EXPECT_EQ(std::holds_alternative<Json>(r), c.parses);
        if (!c.parses && std::holds_alternative<std::string>(r)) {
            EXPECT_EQ(std::get<std::string>(r).rfind("recursion limit exceeded", 0), 0u) << std::get<std::string>(r);
        }
    }
}

// The reader builds the value itself; it must be the value the library's own reader builds,
// numbers with the same types, containers in the same order.
TEST(StrictJson, BuildsTheSameValueAsTheLibrary) {
    const std::string text = R"({"z":[1,-2,3.5,"s\u00f1\n",true,false,null,[],{},[[{"q":[0]}]]],)"
                             R"("a":{"b":{"c":{}},"d":[{"e":1},{"e":2}]},"":"",)"
                             R"("n":[18446744073709551615,-9223372036854775808,18446744073709551616,1e2,-0]})";
    // Long arrays among short ones and inside each other, strings with commas and brackets.
    auto list = [](std::size_t n, const std::string& item) {
        std::string s = "[";
        for (std::size_t i = 0; i < n; ++i) s += (i > 0 ? "," : "") + item;
        return s + "]";
    };
    const std::string long_arrays = "[" + list(1500, "0") + "," + list(1100, R"("],[,\"")") + ",{\"a\":" +
                                    list(2000, "[-1]") + "}," + list(3, list(1200, "2.5")) + "]";
    for (const std::string& t : {text, long_arrays}) {
        auto r = parse_json_strict(t);
        ASSERT_TRUE(std::holds_alternative<Json>(r)) << std::get<std::string>(r);
        const Json& got = std::get<Json>(r);
        EXPECT_EQ(got, Json::parse(t));
        EXPECT_EQ(got.dump(), Json::parse(t).dump());
    }

    struct Case {
        const char* text;
        Json::value_t type;
    } numbers[] = {
        {"0", Json::value_t::number_unsigned},
        {"18446744073709551615", Json::value_t::number_unsigned},
        {"-1", Json::value_t::number_integer},
        {"-9223372036854775808", Json::value_t::number_integer},
        {"-0", Json::value_t::number_integer},
        {"18446744073709551616", Json::value_t::number_float},
        {"-9223372036854775809", Json::value_t::number_float},
        {"2.0", Json::value_t::number_float},
        {"1e2", Json::value_t::number_float},
    };
    for (const auto& c : numbers) {
        auto n = parse_json_strict(c.text);
        ASSERT_TRUE(std::holds_alternative<Json>(n)) << c.text;
        EXPECT_EQ(std::get<Json>(n).type(), c.type) << c.text;
    }
    // What the range readers then make of them.
    EXPECT_EQ(std::get<std::uint32_t>(json_to_u32(std::get<Json>(parse_json_strict("[4294967295]"))[0])), 4294967295u);
    EXPECT_EQ(std::get<std::string>(json_to_u32(std::get<Json>(parse_json_strict("-1")))),
              "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(std::get<std::string>(json_to_u32(std::get<Json>(parse_json_strict("2.0")))),
              "invalid type: floating point `2.0`, expected u32");
    EXPECT_EQ(std::get<std::string>(parse_json_strict("[1e999]")).rfind("[json.exception.out_of_range.406]", 0), 0u);
}

// A settings file of a megabyte made of one wide object: every member is kept.
TEST(StrictJson, AMegabyteWide) {
    std::string text = "{";
    std::size_t members = 0;
    while (text.size() < (1u << 20)) {
        if (members > 0) text += ',';
        text += "\"k" + std::to_string(members++) + "\":{}";
    }
    text += '}';
    auto r = parse_json_strict(text);
    ASSERT_TRUE(std::holds_alternative<Json>(r)) << std::get<std::string>(r);
    const Json& v = std::get<Json>(r);
    ASSERT_TRUE(v.is_object());
    EXPECT_EQ(v.size(), members);
    EXPECT_TRUE(v.at("k0").is_object());
    EXPECT_TRUE(v.at("k" + std::to_string(members - 1)).empty());

    // The same with one key met twice, at the very end.
    text.back() = ',';
    text += "\"k0\":{}}";
    auto dup = parse_json_strict(text);
    ASSERT_TRUE(std::holds_alternative<std::string>(dup));
    EXPECT_EQ(std::get<std::string>(dup), "duplicate field `k0`");

    // A megabyte of commas counts as no array of that many elements.
    auto commas = parse_json_strict("[" + std::string(1u << 20, ',') + "]");
    ASSERT_TRUE(std::holds_alternative<std::string>(commas));
    EXPECT_EQ(std::get<std::string>(commas).rfind("[json.exception.parse_error.101] parse error at line 1, column 2", 0), 0u)
        << std::get<std::string>(commas);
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
