// The signed-in session: stored tokens, reuse while fresh, the refresh and what each of its
// answers does to the session and to the stored token.
#include "account/auth_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "account/auth_codes.h"
#include "fakes/credential_store_fake.h"
#include "fakes/fake_auth_service.h"

using namespace glimmora;
using fakes::reply;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr char kKey[] = "sb_publishable_test_key";
constexpr char kRefresh[] = "POST /token?grant_type=refresh_token";
constexpr char kUserId[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Each test gets its own fake, an empty store and an empty slot, so it begins signed out. Time is
// passed in as an argument, counted from t0_, and no test has to sleep to reach an expiry.
class AuthSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The installed store and store_ are the same object. This lets a test look at what the
        // code wrote, plant entries and switch on failures.
        store_ = std::make_shared<fakes::FakeCredentialStore>();
        platform::install_credential_store(store_);
        service_.base_url = fake_.auth_url();
        service_.key = kKey;
        service_.project = "testref";
        service_.total_timeout = std::chrono::milliseconds(5000);
    }

    // A token answer the check accepts.
    static TokenResponse token(std::string refresh = "refresh-1", std::uint64_t expires_in = 3600) {
        return TokenResponse{"access-1", std::move(refresh), expires_in, RemoteUser{kUserId, "A@x.y"}};
    }
    // Gives empty bytes both for a missing entry and for an entry that is empty. Use
    // anything_stored() where the difference matters.
    Bytes stored() { return store_->stored(credential_target(service_)).value_or(Bytes{}); }
    bool anything_stored() { return store_->stored(credential_target(service_)).has_value(); }
    // Writes straight to the store, past the checks in store_session, which is how an oversized or
    // non-UTF-8 token can get there.
    void put(const std::string& text) { store_->put(credential_target(service_), Bytes(text.begin(), text.end())); }
    static std::string text(const Bytes& b) { return {b.begin(), b.end()}; }

    // Signed in at the fake: the session in the slot, its refresh token stored.
    void sign_in(MonotonicInstant now) {
        fake_.add_user("a@x.y", "password-1");
        // The tokens come from the fake and not from token(), because the refresh test sends the
        // stored one back to the same fake without scripting an answer.
        auto answer = auth_request(service_, "POST", "/token?grant_type=password",
                                   Json::object({{"email", "a@x.y"}, {"password", "password-1"}}), std::nullopt,
                                   kAuthCredentials);
        // A fatal failure in a helper ends the helper, not the test that called it, so a test may
        // run on with an empty slot after this fails.
        ASSERT_TRUE(answer) << answer.error().display();
        auto t = read_token_response(answer.value());
        ASSERT_TRUE(std::holds_alternative<TokenResponse>(t));
        ASSERT_TRUE(store_session(slot_, service_, std::get<TokenResponse>(t), now));
    }

    fakes::FakeAuthService fake_{kKey};
    std::shared_ptr<fakes::FakeCredentialStore> store_;
    AuthService service_;
    std::optional<AuthSession> slot_;
    const MonotonicInstant t0_ = std::chrono::steady_clock::now();
};

}  // namespace

TEST(AccountSummaryJson, KeysInTheirOrder) {
    // The order is fixed as id, address, provider, which is not alphabetical, so a serializer that
    // sorts its keys would break it. An empty address is still written.
    EXPECT_EQ(account_summary_json({"u-1", "", "email"}), R"({"id":"u-1","address":"","provider":"email"})");
}

TEST_F(AuthSessionTest, StoringChecksTheAnswerThenWritesTheToken) {
    // Kept: the session and exactly the token's bytes, up to 2560 of them.
    const std::string longest(kMaxRefreshTokenBytes, 'r');
    auto summary = store_session(slot_, service_, token(longest), t0_);
    ASSERT_TRUE(summary) << summary.error().display();
    EXPECT_EQ(summary.value(), (AccountSummary{kUserId, "A@x.y", "email"}));
    EXPECT_EQ(text(stored()), longest);
    ASSERT_TRUE(slot_);
    // The expiry is the instant passed in plus the lifetime from the answer, here t0_ + 3600 s.
    EXPECT_EQ(slot_->expiry, t0_ + std::chrono::seconds(3600));

    // An answer that fails the check changes nothing.
    auto refused = store_session(slot_, service_, token("other", 0), t0_);
    EXPECT_EQ(refused.error().display(), kAuthResponse);
    EXPECT_TRUE(slot_);
    EXPECT_EQ(text(stored()), longest);

    // No address is an empty one.
    TokenResponse no_mail = token();
    no_mail.user.email.reset();
    // This call also replaces the long token with the default refresh-1, the value the next case
    // expects to find still stored.
    EXPECT_EQ(store_session(slot_, service_, no_mail, t0_).value().address, "");

    // A token too long to store, or a store that fails: signed out in memory, the stored one stays.
    auto too_long = store_session(slot_, service_, token(longest + "r"), t0_);
    EXPECT_EQ(too_long.error().display(), kAuthStorage);
    EXPECT_FALSE(slot_);
    EXPECT_EQ(text(stored()), "refresh-1");
    // Signs in again, so that the failing write below has a session to drop and an older token to
    // leave alone.
    ASSERT_TRUE(store_session(slot_, service_, token("refresh-2"), t0_));
    // The second flag makes writes fail. The first stands for reads and the third for removals.
    store_->set_failures({false, true, false});
    auto unwritable = store_session(slot_, service_, token("refresh-3"), t0_);
    EXPECT_EQ(unwritable.error().display(), kAuthStorage);
    EXPECT_FALSE(slot_);
    EXPECT_EQ(text(stored()), "refresh-2");
}

TEST_F(AuthSessionTest, AFreshSessionIsReusedAndADueOneRefreshed) {
    sign_in(t0_);
    const std::string first = text(stored());
    // Drops the password sign-in from the log, so that the counts below cover load_session alone.
    fake_.clear_requests();

    // 61 seconds left: reused, nothing read or sent.
    const int reads = store_->counts().reads;
    // At t0_ + 3539 s the session has 61 s left and still counts as fresh.
    auto reused = load_session(slot_, service_, t0_ + std::chrono::seconds(3600 - 61));
    ASSERT_TRUE(reused && reused.value());
    EXPECT_EQ(reused.value()->id, slot_->user_id);
    EXPECT_EQ(store_->counts().reads, reads);
    EXPECT_TRUE(fake_.requests().empty());

    // 60 seconds left: refreshed once, the rotated token stored, then reused.
    const auto later = t0_ + std::chrono::seconds(3600 - 60);
    auto refreshed = load_session(slot_, service_, later);
    ASSERT_TRUE(refreshed && refreshed.value()) << (refreshed ? "" : refreshed.error().display());
    ASSERT_EQ(fake_.requests_to(kRefresh).size(), 1u);
    EXPECT_EQ(fake_.requests_to(kRefresh)[0].body, R"({"refresh_token":")" + first + R"("})");
    EXPECT_FALSE(fake_.requests_to(kRefresh)[0].has_header("Authorization"));
    EXPECT_NE(text(stored()), first);
    // The new lifetime runs from the moment of the refresh, so the session now ends at t0_ + 7140
    // s.
    EXPECT_EQ(slot_->expiry, later + std::chrono::seconds(3600));
    // Ten seconds on, 3590 s remain, so the count of refreshes must stay at one.
    ASSERT_TRUE(load_session(slot_, service_, later + std::chrono::seconds(10)));
    EXPECT_EQ(fake_.requests_to(kRefresh).size(), 1u);
}

TEST_F(AuthSessionTest, NothingUsableStoredAnswersWithoutARequest) {
    auto none = load_session(slot_, service_, t0_);
    // The result has two layers. A failed outer result is an error, while a good one holding
    // nothing means that nobody is signed in.
    ASSERT_TRUE(none);
    EXPECT_FALSE(none.value());

    // Here an entry exists but cannot be used. That is reported as a storage error and not as
    // being signed out, even when the entry is empty.
    const struct {
        const char* name;
        std::string blob;
    } unusable[] = {
        {"empty", ""},
        {"2561 bytes", std::string(kMaxRefreshTokenBytes + 1, 'r')},
        {"not UTF-8", "refresh-\xff"},
    };
    for (const auto& c : unusable) {
        SCOPED_TRACE(c.name);
        put(c.blob);
        auto r = load_session(slot_, service_, t0_);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), kAuthStorage);
        EXPECT_EQ(text(stored()), c.blob) << "left in place";
    }
    // The token is a good one this time, so only the failing read can cause the error.
    put("refresh-1");
    store_->set_failures({true, false, false});
    EXPECT_EQ(load_session(slot_, service_, t0_).error().display(), kAuthStorage);
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(AuthSessionTest, EachRefreshAnswerDecidesTheSessionAndTheStoredToken) {
    // 400, 401 and 403 mean the token itself is refused: the session ends and the token is
    // removed. The other rows are errors that keep both, so a later call can try the same token
    // again.
    const struct {
        const char* name;
        fakes::ScriptedAnswer answer;
        std::string want;  // "none", or the code
        bool kept;         // the stored token is still there
    } cases[] = {
        {"400", reply(400, R"({"error_code":"refresh_token_not_found"})"), "none", false},
        {"401", reply(401), "none", false},
        {"403", reply(403), "none", false},
        {"402", reply(402), kAuthExpired, true},
        {"404", reply(404), kAuthExpired, true},
        {"302", reply(302, "", {{"Location", "/elsewhere"}}), kAuthExpired, true},
        {"429", reply(429), kAuthRateLimit, true},
        {"503", reply(503), kAuthNetwork, true},
        {"200 not JSON", reply(200, "<html>"), kAuthResponse, true},
        {"200 failing the check", reply(200, R"({"access_token":"a","refresh_token":"r","expires_in":0,"user":{"id":")" +
                                                 std::string(kUserId) + R"("}})"),
         kAuthResponse, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed for each row, since a refused token in the row before has been removed from the
        // store.
        put("refresh-1");
        slot_ = AuthSession{kUserId, "A@x.y", "email", "access-1", t0_};  // due
        fake_.script(kRefresh, c.answer);
        auto r = load_session(slot_, service_, t0_);
        // The text "none" is a marker of this table for a good result without a user. It is not an
        // error code.
        if (c.want == "none") {
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_FALSE(r.value());
            EXPECT_FALSE(slot_);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().display(), c.want);
            EXPECT_TRUE(slot_) << "an error leaves the session as it was";
        }
        EXPECT_EQ(anything_stored(), c.kept);
    }
    // A refused token whose removal fails.
    put("refresh-1");
    // The slot still holds the due session of the last row, because that row ended in an error.
    // The third flag now makes the removal fail, and the result turns from "none" into a storage
    // error.
    store_->set_failures({false, false, true});
    fake_.script(kRefresh, reply(401));
    EXPECT_EQ(load_session(slot_, service_, t0_).error().display(), kAuthStorage);
}
