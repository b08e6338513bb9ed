/*
 * Pins down the input rules for email addresses, passwords and one-time codes with one table per
 * validator. Each row runs through the validator, and a refusal goes to expect_refused, which
 * requires the Msg kind and the field's own error code. The email validator returns the address it
 * accepted, so its value is compared too; for the other two only acceptance counts. The rows sit
 * on both sides of each limit and mix one-byte with multi-byte characters, which shows whether a
 * limit counts bytes or characters.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "account/validators.h"

using namespace glimmora;

namespace {

// Repeats a whole string, not a single char, so a multi-byte character can be counted out: seven
// euro signs of three bytes each make 21 bytes.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// An address of exactly `bytes` bytes.
std::string address_of(std::size_t bytes) { return std::string(bytes - 6, 'a') + "@b.com"; }

void expect_refused(const AppError& e, const char* code, const std::string& what) {
    EXPECT_EQ(e.kind, AppError::Kind::Msg) << what;
    EXPECT_EQ(e.detail, code) << what;
}

}  // namespace

// The length limit is 254 bytes and applies after trimming: two spaces, 254 bytes and a three-byte
// ideographic space are 259 bytes on entry and still pass. Beyond that the shape rule is loose:
// something before the at sign, one at sign only, and a full stop anywhere behind it, so even
// "a@." is accepted.
TEST(ValidateEmail, AcceptsTheTrimmedAddressWithItsCaseAndRefusesTheRest) {
    struct Case {
        std::string name, in;
        std::optional<std::string> want;  // none: refused
    } cases[] = {
        {"plain", "user@example.com", "user@example.com"},
        {"case kept, spaces trimmed", "  User@Example.COM \t", "User@Example.COM"},
        {"Unicode spaces trimmed", "\u3000\u00A0a@b.c\u2029", "a@b.c"},
        {"254 bytes", address_of(254), address_of(254)},
        {"255 bytes", address_of(255), std::nullopt},
        {"254 bytes once trimmed", "  " + address_of(254) + "\u3000", address_of(254)},
        {"inner space", "us er@example.com", std::nullopt},
        {"inner tab", "user@exa\tmple.com", std::nullopt},
        {"inner no-break space", "user\u00A0@example.com", std::nullopt},
        {"inner ideographic space", "user@example.\u3000com", std::nullopt},
        {"at sign first", "@a.b", std::nullopt},
        {"second at sign behind the first", "a@b@c.d", std::nullopt},
        {"no full stop behind the at sign", "a@b", std::nullopt},
        {"full stop only before the at sign", "a.b@c", std::nullopt},
        {"no at sign", "a.b", std::nullopt},
        {"empty", "", std::nullopt},
        {"only white space", " \u3000 ", std::nullopt},
        {"full stop right behind the at sign", "a@.b", "a@.b"},
        {"full stop at the end", "a@b.", "a@b."},
        {"only a full stop behind the at sign", "a@.", "a@."},
        {"non-ASCII letters kept", "Ünïcode@例え.jp", "Ünïcode@例え.jp"},
        {"zero width space is not white space", "a\u200B@b.c", "a\u200B@b.c"},
    };
    for (const auto& c : cases) {
        const auto got = validate_email(c.in);
        if (!c.want) {
            // Stops the test if the address was accepted, since the next line needs an error to
            // look at.
            ASSERT_FALSE(got.ok()) << c.name;
            expect_refused(got.error(), "auth_email", c.name);
        } else {
            ASSERT_TRUE(got.ok()) << c.name;
            EXPECT_EQ(got.value(), *c.want) << c.name;
        }
    }
}

// Lenient mode asks for 1 to 128 characters and strict mode for 8 to 128. Characters are what is
// counted: 128 four-byte characters are 512 bytes and pass, while 7 three-byte characters are 21
// bytes and still miss the strict minimum. Spaces count like other characters.
TEST(ValidatePassword, CountsCharactersNotBytesAndAppliesTheStrictMinimum) {
    struct Case {
        std::string name, password;
        bool lenient, strict;
    } cases[] = {
        {"empty", "", false, false},
        {"one character", "x", true, false},
        {"7 characters", "abcdefg", true, false},
        {"8 characters", "abcdefgh", true, true},
        {"7 three-byte characters (21 bytes)", repeat("\u20AC", 7), true, false},
        {"spaces only", "   ", true, false},
        {"8 spaces, not trimmed", "        ", true, true},
        {"128 characters", std::string(128, 'p'), true, true},
        {"129 characters", std::string(129, 'p'), false, false},
        {"128 three-byte characters", repeat("\u20AC", 128), true, true},
        {"129 three-byte characters", repeat("\u20AC", 129), false, false},
        {"128 four-byte characters", repeat("\U0001F600", 128), true, true},
        {"129 four-byte characters", repeat("\U0001F600", 129), false, false},
    };
    for (const auto& c : cases) {
        // Each password runs in both modes, so a row also shows that the upper limit is the same
        // in each.
        for (const bool strict : {false, true}) {
            const auto got = validate_password(c.password, strict);
            const bool want = strict ? c.strict : c.lenient;
            const std::string what = c.name + (strict ? " (strict)" : " (lenient)");
            EXPECT_EQ(got.ok(), want) << what;
            if (!got.ok()) expect_refused(got.error(), "auth_password", what);
        }
    }
}

// Nothing is trimmed or converted: one space at either end refuses a code that would otherwise
// fit. Six Arabic-Indic or full-width digits are refused as well, although they are digits in
// Unicode, because only ASCII 0 to 9 count. Leading zeros are kept as typed.
TEST(CheckOtpCode, TakesSixToTenAsciiDigitsAsTyped) {
    struct Case {
        const char* code;
        bool ok;
    } cases[] = {
        {"012345", true},
        {"0123456789", true},
        {"00000000", true},
        {"01234", false},
        {"01234567890", false},
        {"", false},
        {" 123456", false},
        {"123456 ", false},
        {"123 456", false},
        {"12345a", false},
        {"-12345", false},
        {"\u0661\u0662\u0663\u0664\u0665\u0666", false},  // Arabic-Indic digits
        {"\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16", false},  // full-width digits
    };
    for (const auto& c : cases) {
        const auto got = check_otp_code(c.code);
        EXPECT_EQ(got.ok(), c.ok) << '"' << c.code << '"';
        if (!got.ok()) expect_refused(got.error(), "auth_code", c.code);
    }
}
