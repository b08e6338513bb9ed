/*
 * Exercises the handling of a token answer in two steps: read_token_response turns JSON text, or
 * an already parsed value, into a TokenResponse or a message, and check_token_response then judges
 * the values that were read. Bodies come from body_of, whose default members make an accepted
 * answer, so a case replaces just what it is about. The order of the steps matters: a body that
 * fails to read never reaches the check, and the tests keep the two failures apart.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "account/token_response.h"

using namespace glimmora;

namespace {

constexpr const char* kUuid = "123e4567-e89b-12d3-a456-426614174000";

// A token answer with its members replaced as given (each a raw JSON text, or nullptr to
// leave the member out).
struct Members {
    // Each value is pasted into the body unchanged, so a JSON string has to bring its own quotes,
    // while the number 3600 stands bare. That is how a case can put a number where text belongs,
    // or the other way round.
    const char* access = R"("acc")";
    const char* refresh = R"("ref")";
    const char* expires = "3600";
    const char* user = R"({"id":"123e4567-e89b-12d3-a456-426614174000","email":"a@b.c"})";
};

std::string body_of(const Members& m) {
    std::string out = "{";
    auto add = [&out](const char* key, const char* value) {
        if (value == nullptr) return;
        // The text starts as a lone brace, so its size is 1 until a member has been written.
        // Testing the size rather than the position keeps the commas right when access_token, the
        // first member, is left out.
        if (out.size() > 1) out += ",";
        out += std::string("\"") + key + "\":" + value;
    };
    add("access_token", m.access);
    add("refresh_token", m.refresh);
    add("expires_in", m.expires);
    add("user", m.user);
    add("token_type", R"("bearer")");  // members the reader does not know are ignored
    return out + "}";
}

// Unreadable means the reader gave a message, Refused that reading worked but the check failed,
// and Accepted that both passed.
enum class Want { Unreadable, Refused, Accepted };

}  // namespace

// For expires_in the table fixes both limits: 1 and 86400 pass, 0 and 86401 are refused. The form
// counts as well as the value, so 3600.0 and 3.6e3 are unreadable although they equal whole
// numbers. 18446744073709551615 is 2^64 - 1 and still fits 64 bits, so it is read and only then
// refused; one more cannot be read at all.
TEST(TokenResponse, ReadsStrictlyAndChecksTheValues) {
    struct Case {
        const char* name;
        std::string body;
        Want want;
    } cases[] = {
        {"a good answer", body_of({}), Want::Accepted},
        {"expires_in 86400", body_of({.expires = "86400"}), Want::Accepted},
        {"expires_in 1", body_of({.expires = "1"}), Want::Accepted},
        {"expires_in 0", body_of({.expires = "0"}), Want::Refused},
        {"expires_in 86401", body_of({.expires = "86401"}), Want::Refused},
        {"expires_in 3600.5", body_of({.expires = "3600.5"}), Want::Unreadable},
        {"expires_in 3600.0", body_of({.expires = "3600.0"}), Want::Unreadable},
        {"expires_in 3.6e3", body_of({.expires = "3.6e3"}), Want::Unreadable},
        {"expires_in negative", body_of({.expires = "-1"}), Want::Unreadable},
        {"expires_in as text", body_of({.expires = R"("3600")"}), Want::Unreadable},
        {"expires_in past 64 bits", body_of({.expires = "18446744073709551616"}), Want::Unreadable},
        {"expires_in largest 64-bit", body_of({.expires = "18446744073709551615"}), Want::Refused},
        {"empty refresh token", body_of({.refresh = R"("")"}), Want::Refused},
        {"empty access token", body_of({.access = R"("")"}), Want::Refused},
        {"refresh token null", body_of({.refresh = "null"}), Want::Unreadable},
        {"access token missing", body_of({.access = nullptr}), Want::Unreadable},
        {"refresh token missing", body_of({.refresh = nullptr}), Want::Unreadable},
        {"expires_in missing", body_of({.expires = nullptr}), Want::Unreadable},
        {"user missing", body_of({.user = nullptr}), Want::Unreadable},
        {"user not an object", body_of({.user = R"("u")"}), Want::Unreadable},
        {"user id missing", body_of({.user = R"({"email":"a@b.c"})"}), Want::Unreadable},
        {"user id a number", body_of({.user = R"({"id":7})"}), Want::Unreadable},
        {"email a number", body_of({.user = R"({"id":"123e4567e89b12d3a456426614174000","email":1})"}),
         Want::Unreadable},
        {"user id in braces", body_of({.user = R"({"id":"{123e4567-e89b-12d3-a456-426614174000}"})"}),
         Want::Accepted},
        {"user id as URN", body_of({.user = R"({"id":"urn:uuid:123E4567-E89B-12D3-A456-426614174000"})"}),
         Want::Accepted},
        {"user id without hyphens", body_of({.user = R"({"id":"123e4567e89b12d3a456426614174000"})"}),
         Want::Accepted},
        {"user id not a UUID", body_of({.user = R"({"id":"user-1"})"}), Want::Refused},
        {"user id one digit short", body_of({.user = R"({"id":"123e4567-e89b-12d3-a456-42661417400"})"}),
         Want::Refused},
        {"user id empty", body_of({.user = R"({"id":""})"}), Want::Refused},
        {"a key given twice", R"({"access_token":"a","access_token":"b","refresh_token":"r","expires_in":60,)"
                              R"("user":{"id":"123e4567e89b12d3a456426614174000"}})",
         Want::Unreadable},
        {"a user key given twice", body_of({.user = R"({"id":"123e4567e89b12d3a456426614174000","id":"x"})"}),
         Want::Unreadable},
        {"text after the value", body_of({}) + " x", Want::Unreadable},
        {"not an object", R"(["access_token"])", Want::Unreadable},
        {"empty body", "", Want::Unreadable},
    };
    for (const auto& c : cases) {
        const auto read = read_token_response(c.body);
        if (c.want == Want::Unreadable) {
            // Index 1 is the message alternative. There is no TokenResponse to check, so the loop
            // moves on.
            EXPECT_EQ(read.index(), 1u) << c.name;
            continue;
        }
        // This has to stop the test, because std::get<0> below would throw on the message
        // alternative. The std::get<1> in the failure text is evaluated only when the assertion
        // fails, so it does not throw on a good read.
        ASSERT_EQ(read.index(), 0u) << c.name << ": " << std::get<1>(read);
        const auto checked = check_token_response(std::get<0>(read));
        if (c.want == Want::Accepted) {
            EXPECT_TRUE(checked.ok()) << c.name;
        } else {
            ASSERT_FALSE(checked.ok()) << c.name;
            // Whichever value was at fault, the refusal has the same kind and detail; the case
            // name is what tells a failing row apart.
            EXPECT_EQ(checked.error().kind, AppError::Kind::Msg) << c.name;
            EXPECT_EQ(checked.error().detail, "auth_response") << c.name;
        }
    }
}

TEST(TokenResponse, KeepsTheValuesAsTheServiceWroteThem) {
    const auto read = read_token_response(
        body_of({.access = R"("acc\u00e9")", .expires = "86400",
                 .user = R"({"id":"{123E4567-e89b-12d3-a456-426614174000}","email":"Ana@Example.com","role":1})"}));
    ASSERT_EQ(read.index(), 0u) << std::get<1>(read);
    const TokenResponse& t = std::get<0>(read);
    EXPECT_EQ(t.access_token, "acc\u00e9");
    EXPECT_EQ(t.refresh_token, "ref");
    EXPECT_EQ(t.expires_in, 86400u);
    // The braces and capitals survive: an id form that the check accepts is not rewritten by the
    // reader.
    EXPECT_EQ(t.user.id, "{123E4567-e89b-12d3-a456-426614174000}");
    EXPECT_EQ(t.user.email, "Ana@Example.com");
}

// Both a missing email and an explicit null leave the optional empty, unlike a null refresh token,
// which makes the whole answer unreadable.
TEST(TokenResponse, AnAbsentOrNullEmailIsNone) {
    for (const char* user : {R"({"id":"123e4567-e89b-12d3-a456-426614174000"})",
                             R"({"id":"123e4567-e89b-12d3-a456-426614174000","email":null})"}) {
        const auto read = read_token_response(body_of({.user = user}));
        ASSERT_EQ(read.index(), 0u) << user;
        EXPECT_FALSE(std::get<0>(read).user.email.has_value()) << user;
    }
}

TEST(TokenResponse, ReadsAnAlreadyParsedValueTheSameWay) {
    auto parsed = parse_json_strict(body_of({.expires = "60"}));
    ASSERT_EQ(parsed.index(), 0u);
    // This call passes the parsed value instead of text, so callers that already hold the JSON get
    // the same fields without parsing twice.
    const auto read = read_token_response(std::get<0>(parsed));
    ASSERT_EQ(read.index(), 0u);
    EXPECT_EQ(std::get<0>(read).expires_in, 60u);
    EXPECT_EQ(std::get<0>(read).user.id, kUuid);

    // A value that is not an object comes back as a message in the variant, and its exact wording
    // is fixed here.
    const auto not_object = read_token_response(Json(nullptr));
    ASSERT_EQ(not_object.index(), 1u);
    EXPECT_EQ(std::get<1>(not_object), "invalid type: null, expected struct TokenResponse");
}
