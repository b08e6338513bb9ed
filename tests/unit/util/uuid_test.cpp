/*
 * Feeds parse_uuid accepted spellings of one UUID, a list of near misses, and the output of
 * uuid_v4_hex and uuid_v4_hyphenated. Accepted text must give the same 16 bytes, and refused text
 * an empty result. Generated text is not known beforehand, so there only the success of the parse
 * is checked.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "util/uuid.h"

using namespace glimmora;

namespace {

// The bytes stand in the order the digits are written, with no group swapped: "123e4567" gives 12
// 3e 45 67.
constexpr std::array<std::uint8_t, 16> kBytes = {0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x12, 0xd3,
                                                 0xa4, 0x56, 0x42, 0x66, 0x14, 0x17, 0x40, 0x00};

}  // namespace

// Letter case may even be mixed within one string.
TEST(ParseUuid, TheFourTextFormsGiveTheSameBytes) {
    const char* forms[] = {
        "123e4567e89b12d3a456426614174000",
        "123e4567-e89b-12d3-a456-426614174000",
        "{123e4567-e89b-12d3-a456-426614174000}",
        "urn:uuid:123e4567-e89b-12d3-a456-426614174000",
        "123E4567-E89B-12D3-A456-426614174000",
        "{123E4567-e89b-12D3-a456-426614174000}",
    };
    for (const char* f : forms) {
        const auto got = parse_uuid(f);
        ASSERT_TRUE(got.has_value()) << f;
        EXPECT_EQ(*got, kBytes) << f;
    }
}

// Several rows have an accepted length, so counting characters is not enough. "urn:uid:" with one
// extra digit is 45 long, just like the valid urn form, and the row ending in "-0" has 36
// characters with a hyphen in a digit's place.
TEST(ParseUuid, RefusesEverythingElse) {
    const char* bad[] = {
        "",
        "123e4567e89b12d3a45642661417400",     // 31 digits
        "123e4567e89b12d3a4564266141740000",   // 33 digits
        "123e4567e89b12d3a45642661417400g",    // not a digit
        "123e4567-e89b-12d3-a456-42661417400",  // one digit short
        "123e4567e-89b-12d3-a456-426614174000",  // hyphen out of place
        "123e4567-e89b-12d3-a456_426614174000",  // another separator
        "123e4567+e89b-12d3-a456-426614174000",
        "{123e4567-e89b-12d3-a456-426614174000",
        "(123e4567-e89b-12d3-a456-426614174000)",
        "{123e4567e89b12d3a456426614174000}",  // braces need the hyphens
        "urn:uuid:123e4567e89b12d3a456426614174000",
        "URN:UUID:123e4567-e89b-12d3-a456-426614174000",
        "urn:uid:123e4567-e89b-12d3-a456-4266141740000",
        " 123e4567-e89b-12d3-a456-426614174000",
        "123e4567-e89b-12d3-a456-426614174000 ",
        "123e4567-e89b-12d3-a456-4266141740-0",
        "+23e4567e89b12d3a456426614174000",
    };
    // The quotes make a leading or trailing space visible in a failure message.
    for (const char* b : bad) EXPECT_FALSE(parse_uuid(b).has_value()) << '"' << b << '"';
}

TEST(ParseUuid, ReadsWhatTheGeneratorWrites) {
    const auto hex = uuid_v4_hex();
    const auto hyphenated = uuid_v4_hyphenated();
    // Both results are asserted before value is called on them.
    ASSERT_TRUE(hex.ok());
    ASSERT_TRUE(hyphenated.ok());
    EXPECT_TRUE(parse_uuid(hex.value()).has_value());
    EXPECT_TRUE(parse_uuid(hyphenated.value()).has_value());
}
