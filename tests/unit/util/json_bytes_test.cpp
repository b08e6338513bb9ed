// Raw bytes that a JSON text from a file or a page may hold and a JSON parser may mishandle.
#include <gtest/gtest.h>

#include <string>

#include "util/json.h"

using namespace glimmora;
using namespace std::string_literals;

TEST(StrictJsonBytes, NulByteNeverEndsTheText) {
    struct Case {
        std::string text;
        const char* error_part;  // nullptr: parses
    } cases[] = {
        {"{}\0x"s, "line 1, column 3: syntax error while parsing value - NUL byte; expected end of input"},
        {"{\"theme\":\"claro\"}\0"s, "line 1, column 18: syntax error"},
        {"{\n  \"a\": 1}\n\0\xe6"s, "line 3, column 1: syntax error"},
        {"[1,\0 2]"s, "unexpected end of input"},
        {"{\"s\":\"a\0\"}"s, "control character U+0000"},
        {R"({"s":"a\u0000b"})", nullptr},  // escaped, it is a character like any other
    };
    for (const auto& c : cases) {
        auto r = parse_json_strict(c.text);
        if (!c.error_part) {
            EXPECT_TRUE(std::holds_alternative<Json>(r)) << c.text;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.text;
        EXPECT_NE(std::get<std::string>(r).find(c.error_part), std::string::npos) << std::get<std::string>(r);
    }
}

// Error texts go back to pages as JSON strings, and a JSON string must be UTF-8.
TEST(StrictJsonBytes, ErrorTextsAreUtf8WhateverTheInput) {
    const std::string texts[] = {"\xfb}", "{\"a\":\xff}", "[1, \xc0\xaf]", "\xed\xa0\x80", "{\"k\": tru\xe6}"};
    for (const auto& t : texts) {
        auto r = parse_json_strict(t);
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << t;
        const auto& e = std::get<std::string>(r);
        EXPECT_TRUE(is_valid_utf8(e)) << e;
        EXPECT_NE(e.find("\xEF\xBF\xBD"), std::string::npos) << e;  // the stray byte is shown, replaced
        EXPECT_NO_THROW((void)json_quote(e)) << e;
    }
    // Text that was valid stays as the parser wrote it.
    auto r = parse_json_strict("{\"a\": x\xc3\xb1}");
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_NE(std::get<std::string>(r).find("last read: '"), std::string::npos) << std::get<std::string>(r);
}

// Quoting never throws: bytes that are not UTF-8 (a file name of another encoding) become U+FFFD.
TEST(StrictJsonBytes, QuotingReplacesBytesThatAreNotUtf8) {
    EXPECT_EQ(json_quote("/home/a/caf\xe9.png"), "\"/home/a/caf\xef\xbf\xbd.png\"");
    EXPECT_EQ(json_quote("ok \xc3\xa9"), "\"ok \xc3\xa9\"");
}
