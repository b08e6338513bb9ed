/*
 * Checks the rules of the account flows: how often a send is allowed, which address and moment a
 * pending flow accepts, how long a recovery session lasts and where a sign-up answer keeps its
 * user id. No test sleeps, because the functions take the current moment as an argument and
 * FakeClock makes it from a fixed start. A cooldown check changes the state it is given, so the
 * order of calls inside a test matters.
 */
#include <gtest/gtest.h>

#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <chrono>
#include <clocale>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "account/flows.h"

using namespace glimmora;
using namespace std::chrono_literals;

namespace {

// Monotonic time that moves only when told to.
struct FakeClock {
    // An hour past the clock's zero, so a default instant lies in the past and does not equal the
    // start.
    MonotonicInstant t0 = MonotonicInstant{} + 1h;
    MonotonicInstant at(std::chrono::milliseconds since_start) const { return t0 + since_start; }
};

// Tests ok first, so the error is read only from a refusal, and wants both the kind and the exact
// code.
bool refused_with(const VoidRes& r, const char* code) {
    return !r.ok() && r.error().kind == AppError::Kind::Msg && r.error().detail == code;
}

TokenResponse token_lasting(std::uint64_t seconds) {
    return TokenResponse{"access", "refresh", seconds, RemoteUser{"123e4567-e89b-12d3-a456-426614174000", {}}};
}

}  // namespace

// The steps share one state. Two waits run side by side, 5 s after the last accepted send to
// anyone and 60 s after the last one to the same address. At 65000 ms the 5 s since the send at
// 60000 ms are just over, so that refusal comes from the address's own entry, found despite the
// capitals.
TEST(SendCooldown, FiveSecondsForAnyAddressSixtyForTheSameOne) {
    const FakeClock clock;
    SendCooldowns cooldowns;
    struct Step {
        std::chrono::milliseconds at;
        const char* address;
        bool allowed;
    } steps[] = {
        {0ms, "a@x.y", true},
        {1000ms, "b@x.y", false},   // another address, but within 5 s of any send
        {4999ms, "c@x.y", false},
        {5000ms, "d@x.y", true},    // 5 s after the last accepted send
        {10000ms, "b@x.y", true},   // its refusal at 1 s left nothing behind
        {59999ms, "a@x.y", false},  // its own 60 s still run
        {60000ms, "a@x.y", true},
        {65000ms, "A@X.Y", false},
    };
    for (const auto& s : steps) {
        const auto got = check_send_cooldown(cooldowns, s.address, clock.at(s.at));
        if (s.allowed)
            EXPECT_TRUE(got.ok()) << s.address << " at " << s.at.count() << " ms";
        else
            EXPECT_TRUE(refused_with(got, "auth_rate_limit")) << s.address << " at " << s.at.count() << " ms";
    }
}

TEST(SendCooldown, ARefusedTestStillDropsEntriesThatRanOut) {
    const FakeClock clock;
    SendCooldowns cooldowns;
    ASSERT_TRUE(check_send_cooldown(cooldowns, "a@x.y", clock.at(0ms)).ok());
    ASSERT_TRUE(check_send_cooldown(cooldowns, "b@x.y", clock.at(58s)).ok());
    EXPECT_TRUE(refused_with(check_send_cooldown(cooldowns, "c@x.y", clock.at(60s)), "auth_rate_limit"));
    EXPECT_FALSE(cooldowns.send_cooldowns.contains("a@x.y"));
    EXPECT_TRUE(cooldowns.send_cooldowns.contains("b@x.y"));
    EXPECT_FALSE(cooldowns.send_cooldowns.contains("c@x.y"));
    // Still 58 s plus 5 s; had the refused call counted, this would be 65 s.
    EXPECT_EQ(cooldowns.next_send_allowed, clock.at(63s));
}

TEST(SendCooldown, CaseVariantsShareOneEntry) {
    const FakeClock clock;
    struct Case {
        const char* first;
        const char* second;
    } cases[] = {
        {"User@Example.com", "uSER@eXAMPLE.COM"},
        {"ÄNNE@Straße.de", "änne@straße.de"},
        {"ΣΟΦΙΑ@x.gr", "σοφια@x.gr"},
    };
    for (const auto& c : cases) {
        SendCooldowns cooldowns;
        ASSERT_TRUE(check_send_cooldown(cooldowns, c.first, clock.at(0ms)).ok()) << c.first;
        // 30 s is past the 5 s wait and within the 60 s one, so only a shared entry can cause this
        // refusal.
        EXPECT_TRUE(refused_with(check_send_cooldown(cooldowns, c.second, clock.at(30s)), "auth_rate_limit"))
            << c.second;
        EXPECT_EQ(cooldowns.send_cooldowns.size(), 1u) << c.first;
    }
}

// A key can have more characters than its address, so positions in one must not be used for the
// other.
TEST(SendCooldownKey, UsesTheFullLowerCaseMapping) {
    // Capital I with a dot above lowers to two characters: i and a combining dot above.
    EXPECT_EQ(send_cooldown_key("\u0130@X.Y"), "i\u0307@x.y");
    EXPECT_EQ(send_cooldown_key("MIXED.Case@Host.ORG"), "mixed.case@host.org");
    EXPECT_EQ(send_cooldown_key(""), "");
    // Text that is not UTF-8 still keys apart from its neighbours.
    EXPECT_EQ(send_cooldown_key("A\xFF@X.Y"), "a\xFF@x.y");
}

// Turkish lowers I to a dotless i; the key must not depend on the user's locale.
class TurkishLocale : public ::testing::Test {
protected:
    // Both locales are process-wide, so their names are saved before either changes. They are
    // copied because a later setlocale call may overwrite the string returned here.
    void SetUp() override {
        saved_icu_ = uloc_getDefault();
        if (const char* c = std::setlocale(LC_ALL, nullptr)) saved_c_ = c;
        std::setlocale(LC_ALL, "tr_TR.UTF-8");  // may be missing; ICU's default is what counts
        UErrorCode status = U_ZERO_ERROR;
        uloc_setDefault("tr_TR", &status);
        ASSERT_TRUE(U_SUCCESS(status));
    }
    // gtest runs this even when the ASSERT in SetUp fails, so the locales are put back in that
    // case too.
    void TearDown() override {
        // ICU functions do nothing when handed a status that already holds a failure, so it has to
        // start at zero.
        UErrorCode status = U_ZERO_ERROR;
        uloc_setDefault(saved_icu_.c_str(), &status);
        std::setlocale(LC_ALL, saved_c_.c_str());
    }

private:
    std::string saved_icu_;
    std::string saved_c_ = "C";
};

TEST_F(TurkishLocale, CapitalIKeysAsPlainI) {
    // The locale really is Turkish for ICU: its default mapping gives the dotless i.
    const UChar capital_i[] = {u'I'};
    UChar lowered[4] = {};
    UErrorCode status = U_ZERO_ERROR;
    // A null locale means ICU's default, the one SetUp changed; an empty string would mean the
    // root locale.
    const int32_t n = u_strToLower(lowered, 4, capital_i, 1, nullptr, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    ASSERT_EQ(n, 1);
    ASSERT_EQ(lowered[0], u'\u0131');

    EXPECT_EQ(send_cooldown_key("I@x.y"), "i@x.y");
    const FakeClock clock;
    SendCooldowns cooldowns;
    ASSERT_TRUE(check_send_cooldown(cooldowns, "I@x.y", clock.at(0ms)).ok());
    EXPECT_TRUE(cooldowns.send_cooldowns.contains("i@x.y"));
    EXPECT_TRUE(refused_with(check_send_cooldown(cooldowns, "i@x.y", clock.at(10s)), "auth_rate_limit"));
}

// A flow lasts 600 s and its deadline is already too late: 599999 ms passes and 600000 ms does
// not. Turning check_deadline off drops the time test alone, so a different address is still
// refused.
TEST(PendingFlow, MatchesItsAddressUntilItsDeadline) {
    const FakeClock clock;
    const std::optional<PendingFlow> slot = new_pending_flow("User@Example.com", clock.at(0ms));
    struct Case {
        const char* name;
        const char* address;
        std::chrono::milliseconds at;
        bool check_deadline;
        bool ok;
    } cases[] = {
        {"same address", "User@Example.com", 0ms, true, true},
        {"ASCII case differs", "uSER@example.COM", 0ms, true, true},
        {"other address", "other@example.com", 0ms, true, false},
        {"longer address", "User@Example.comm", 0ms, true, false},
        {"prefix of the address", "User@Example.co", 0ms, true, false},
        {"surrounding space is not trimmed here", " User@Example.com", 0ms, true, false},
        {"just before the deadline", "User@Example.com", 599999ms, true, true},
        {"at the deadline", "User@Example.com", 600000ms, true, false},
        {"deadline passed (601 s)", "user@example.com", 601000ms, true, false},
        {"deadline passed, not checked", "user@example.com", 601000ms, false, true},
        {"other address, deadline not checked", "other@example.com", 0ms, false, false},
    };
    for (const auto& c : cases) {
        const auto got = match_pending_flow(slot, c.address, c.check_deadline, clock.at(c.at));
        if (c.ok)
            EXPECT_TRUE(got.ok()) << c.name;
        else
            EXPECT_TRUE(refused_with(got, "auth_flow")) << c.name;
    }
    // Matching ignores ASCII case, but the slot keeps the address as it was given.
    EXPECT_EQ(slot->address, "User@Example.com");
}

// The accented letters differ only in case and still do not match here, unlike in the cooldown
// key, which lowers them fully.
TEST(PendingFlow, OnlyAsciiLettersMatchWithoutCaseAndAnEmptySlotNever) {
    const FakeClock clock;
    const std::optional<PendingFlow> slot = new_pending_flow("\u00E9@x.y", clock.at(0ms));
    EXPECT_TRUE(match_pending_flow(slot, "\u00E9@x.y", true, clock.at(0ms)).ok());
    EXPECT_TRUE(refused_with(match_pending_flow(slot, "\u00C9@x.y", true, clock.at(0ms)), "auth_flow"));
    // The deadline is not checked, so the empty slot alone causes the refusal.
    EXPECT_TRUE(refused_with(match_pending_flow(std::nullopt, "\u00E9@x.y", false, clock.at(0ms)), "auth_flow"));
}

// The lifetime is the smaller of expires_in and 600 s. The largest 64-bit value is included
// because adding it to an instant before capping it would overflow.
TEST(RecoverySession, LastsTheTokensLifetimeButAtMostTenMinutes) {
    const FakeClock clock;
    struct Case {
        std::uint64_t expires_in;
        std::chrono::seconds lasts;
    } cases[] = {
        {3600, 600s},
        {601, 600s},
        {600, 600s},
        {120, 120s},
        {1, 1s},
        {std::numeric_limits<std::uint64_t>::max(), 600s},
    };
    for (const auto& c : cases) {
        const RecoverySession s = new_recovery_session(token_lasting(c.expires_in), clock.at(0ms));
        EXPECT_EQ(s.access_token, "access");
        EXPECT_EQ(s.user_id, "123e4567-e89b-12d3-a456-426614174000");
        // With 120 s the session is valid at 119999 ms and over at 120000 ms.
        EXPECT_TRUE(recovery_session_valid(s, clock.at(c.lasts - 1ms))) << c.expires_in;
        EXPECT_FALSE(recovery_session_valid(s, clock.at(c.lasts))) << c.expires_in;
    }
}

TEST(ClearAuthFlows, EmptiesTheFlowsAndKeepsTheCooldowns) {
    const FakeClock clock;
    AuthFlows flows;
    flows.pending_signup = new_pending_flow("a@x.y", clock.at(0ms));
    flows.pending_recovery = new_pending_flow("b@x.y", clock.at(0ms));
    flows.recovery_session = new_recovery_session(token_lasting(600), clock.at(0ms));
    ASSERT_TRUE(check_send_cooldown(flows.cooldowns, "a@x.y", clock.at(0ms)).ok());

    clear_auth_flows(flows);
    EXPECT_FALSE(flows.pending_signup.has_value());
    EXPECT_FALSE(flows.pending_recovery.has_value());
    EXPECT_FALSE(flows.recovery_session.has_value());
    EXPECT_TRUE(refused_with(check_send_cooldown(flows.cooldowns, "c@x.y", clock.at(1s)), "auth_rate_limit"));
    EXPECT_TRUE(refused_with(check_send_cooldown(flows.cooldowns, "a@x.y", clock.at(10s)), "auth_rate_limit"));
}

// A top-level id wins whenever the key is there, even when it is null; user is looked at only when
// it is absent. Json(nullptr) therefore means an id that is null, and nullopt means no id was
// found.
TEST(SignupUserId, TakesTheTopIdThenTheUsersWhateverItsType) {
    struct Case {
        const char* answer;
        std::optional<Json> want;
    } cases[] = {
        {R"({"id":"u1","user":{"id":"u2"}})", Json("u1")},
        {R"({"id":5})", Json(5)},
        {R"({"id":null,"user":{"id":"u2"}})", Json(nullptr)},
        {R"({"user":{"id":"u2"}})", Json("u2")},
        {R"({"user":{"id":{"x":1}}})", Json::parse(R"({"x":1})")},
        {R"({"user":{}})", std::nullopt},
        {R"({"user":"u2"})", std::nullopt},
        {R"({"user":null})", std::nullopt},
        {R"({})", std::nullopt},
        {R"(["id"])", std::nullopt},
        {R"("id")", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json_strict(c.answer);
        // Index 0 is the parsed value, so a row with malformed text stops here instead of making
        // std::get throw.
        ASSERT_EQ(parsed.index(), 0u) << c.answer;
        EXPECT_EQ(signup_user_id(std::get<0>(parsed)), c.want) << c.answer;
    }
}
