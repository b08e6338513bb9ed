// The sign-in state's operations as the commands run them: sign-out in each of its cases, a
// build with no sign-in service, and reading who is signed in without waiting.
#include "account/auth_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "account/auth_codes.h"
#include "fakes/credential_store_fake.h"
#include "fakes/fake_auth_service.h"
#include "fakes/sign_in_env.h"

using namespace glimmora;
using fakes::reply;

namespace {

constexpr const char* kTarget = fakes::kSignInTarget;
constexpr char kLogout[] = "POST /logout";

class AuthStateTest : public ::testing::Test {
protected:
    // Signed in at the fake, with flows under way.
    void sign_in() {
        fakes::SignInEnv::sign_in(fake_, st_.session);
        st_.flows.pending_signup = new_pending_flow("b@x.y", std::chrono::steady_clock::now());
    }
    std::string sign_out() {
        auto r = auth_sign_out(st_);
        return r ? "null" : r.error().display();
    }

    fakes::FakeAuthService fake_{fakes::kSignInKey};
    fakes::SignInEnv env_{fake_};
    std::shared_ptr<fakes::FakeCredentialStore> store_ = env_.store;
    AuthState st_;
};

}  // namespace

TEST_F(AuthStateTest, SignOutEndsTheSessionHereWhateverTheServiceSays) {
    const struct {
        const char* name;
        std::optional<fakes::ScriptedAnswer> answer;
        std::string want;
    } cases[] = {
        {"accepted", std::nullopt, "null"},
        {"401", reply(401), "null"},
        {"500", reply(500), kAuthLogout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sign_in();
        const std::string token = st_.session->access_token;
        if (c.answer) fake_.script(kLogout, *c.answer);
        EXPECT_EQ(sign_out(), c.want);
        EXPECT_FALSE(st_.session);
        EXPECT_FALSE(st_.flows.pending_signup);
        EXPECT_FALSE(store_->stored(kTarget).has_value());
        auto sent = fake_.requests_to(kLogout);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].target, "/auth/v1/logout?scope=local");
        EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token);
        EXPECT_EQ(sent[0].body, "");
        EXPECT_FALSE(load_current_session(st_, std::chrono::steady_clock::now()).value())
            << "signed out afterwards";
    }
}

TEST_F(AuthStateTest, SignOutWhileSignedOutOrWithAStoreThatFails) {
    // Signed out: the stored token still goes, no request.
    store_->put(kTarget, std::vector<std::uint8_t>{'r'});
    st_.flows.pending_recovery = new_pending_flow("b@x.y", std::chrono::steady_clock::now());
    EXPECT_EQ(sign_out(), "null");
    EXPECT_FALSE(store_->stored(kTarget).has_value());
    EXPECT_FALSE(st_.flows.pending_recovery);
    EXPECT_TRUE(fake_.requests().empty());

    // The store cannot remove it: nothing changes.
    sign_in();
    store_->set_failures({false, false, true});
    EXPECT_EQ(sign_out(), kAuthStorage);
    EXPECT_TRUE(st_.session);
    EXPECT_TRUE(st_.flows.pending_signup);
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(AuthStateTest, WithoutASignInServiceNothingIsReadOrSent) {
    ::unsetenv("GLIMMORA_AUTH_SERVICE_URL");
    store_->put(kTarget, std::vector<std::uint8_t>{'r'});
    auto session = auth_session(st_);
    ASSERT_TRUE(session);
    EXPECT_FALSE(session.value());
    EXPECT_EQ(sign_out(), "null");
    restore_session_at_start(st_);
    EXPECT_EQ(store_->counts().reads + store_->counts().writes + store_->counts().removes, 0);
    EXPECT_TRUE(store_->stored(kTarget).has_value()) << "the keyring is left alone";
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(AuthStateTest, WhoIsSignedInWithoutWaiting) {
    EXPECT_TRUE(std::holds_alternative<SignedOut>(try_signed_in_user(st_)));
    sign_in();
    auto who = try_signed_in_user(st_);
    ASSERT_TRUE(std::holds_alternative<std::string>(who));
    EXPECT_EQ(std::get<std::string>(who), st_.session->user_id);
    std::lock_guard<std::mutex> held(st_.mu);
    std::variant<AuthBusy, SignedOut, std::string> other;
    std::thread([&] { other = try_signed_in_user(st_); }).join();
    EXPECT_TRUE(std::holds_alternative<AuthBusy>(other));
}

// Tests swap the announcement sink while sign-in work on other threads announces: every
// announcement reaches one whole sink. The fault this guards against is a data race, which shows
// reliably only under ThreadSanitizer; without it a torn sink may crash here.
TEST(AuthChangedSink, InstallingWhileAnotherThreadAnnouncesLosesNoAnnouncement) {
    auto first = std::make_shared<std::atomic<int>>(0);
    auto second = std::make_shared<std::atomic<int>>(0);
    const std::function<void()> to_first = [first] { ++*first; };
    const std::function<void()> to_second = [second] { ++*second; };
    install_auth_changed_sink(to_first);

    constexpr int kAnnouncements = 20000;
    std::atomic<bool> done{false};
    std::thread announcer([&] {
        for (int i = 0; i < kAnnouncements; ++i) emit_auth_changed();
        done = true;
    });
    for (int i = 0; !done; ++i) install_auth_changed_sink(i % 2 ? to_first : to_second);
    announcer.join();
    install_auth_changed_sink({});

    EXPECT_EQ(*first + *second, kAnnouncements);
}
