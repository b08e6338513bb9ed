/*
 * Runs two tables of UTF-8 strings through trim_white_space and contains_white_space and compares
 * each result with the row's wanted string or flag. Next to the real spaces, both tables hold
 * characters whose bytes nearly match one, and malformed bytes, so a test on lead bytes alone
 * would fail. The two tests share no state.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/text.h"

using namespace glimmora;

// U+200A is E2 80 8A and must go, while U+200B is E2 80 8B and must stay. In the last row the
// stray bytes stand at both ends, which makes the spaces beside them inner ones.
TEST(TrimWhiteSpace, UnicodeSpacesGoAtBothEndsAndNothingElse) {
    struct Case {
        const char* name;
        std::string in, want;
    } cases[] = {
        {"ASCII", " \t\r\n\v\fa b\t ", "a b"},
        {"no-break, em, ideographic", "\u00A0\u2003a\u3000\u00A0", "a"},
        {"the ends of the U+2000 block", "\u2000a\u200A", "a"},
        {"next line, line and paragraph separators", "\u0085\u2028a\u2029", "a"},
        {"zero width space is not white space", "\u200Ba\u200B", "\u200Ba\u200B"},
        {"U+200B's neighbours by byte", "a\u200C", "a\u200C"},
        {"inside stays", "a\u3000b", "a\u3000b"},
        {"only white space", " \u3000\t", ""},
        {"bytes that are not UTF-8 are kept", "\xFF a \xE2\x80", "\xFF a \xE2\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.want) << c.name;
}

// U+1680 is E1 9A 80 and counts, U+1681 is E1 9A 81 and does not, so the last byte decides. The
// final row ends in E2 80 with no third byte.
TEST(ContainsWhiteSpace, FindsEveryUnicodeSpaceAnywhere) {
    struct Case {
        const char* name;
        std::string in;
        bool want;
    } cases[] = {
        {"plain address", "user@example.com", false},
        {"empty", "", false},
        {"inner space", "a b", true},
        {"inner tab", "a\tb", true},
        {"vertical tab and form feed", "a\v\fb", true},
        {"no-break space", "a\u00A0b", true},
        {"narrow no-break space", "a\u202Fb", true},
        {"ogham space mark", "a\u1680b", true},
        {"U+2000 and U+200A", "a\u2000b\u200A", true},
        {"next line at the end", "ab\u0085", true},
        {"ideographic space at the start", "\u3000ab", true},
        {"medium mathematical space", "a\u205Fb", true},
        {"zero width space is not white space", "a\u200Bb", false},
        {"U+200B's neighbours by byte", "a\u200C\u200Fb", false},
        {"other characters sharing a lead byte", "\u00E9\u1681\u3001\u2030", false},
        {"bytes that are not UTF-8", "\xFF\xE2\x80", false},
    };
    for (const auto& c : cases) EXPECT_EQ(contains_white_space(c.in), c.want) << c.name;
}
