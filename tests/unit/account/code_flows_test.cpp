// The e-mail account's flows against the loopback sign-in service, on a clock the test moves:
// the sign-up road, an unconfirmed sign-in, the odd sign-up answers, the recovery road, the
// cooldowns that the flows share, and operations that arrive at once.
#include "account/code_flows.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "account/auth_codes.h"
#include "fakes/credential_store_fake.h"
#include "fakes/fake_auth_service.h"
#include "fakes/sign_in_env.h"

using namespace glimmora;
using fakes::reply;
using namespace std::chrono_literals;

namespace {

constexpr const char* kKey = fakes::kSignInKey;
constexpr const char* kTarget = fakes::kSignInTarget;
// A well-formed id for scripted answers. It belongs to no user that the fake has registered, which
// the recovery test relies on.
constexpr char kUserId[] = "0b9cf2d4-3f6e-4a57-9d8e-6c1b2a3f4e5d";

// Folds a result into one text, so that success and each error code can be compared in a single
// expectation.
std::string code_of(const VoidRes& r) { return r ? "ok" : r.error().display(); }
// For results that carry a value, the value is dropped. "ok" says nothing about what was returned.
template <class T>
std::string code_of(const Res<T>& r) {
    return r ? "ok" : r.error().display();
}

// Runs the flows against the fake with a clock that stands still until a test moves now_. Member
// order matters: env_ is built from fake_ and store_ is taken from env_, and C++ initialises
// members in the order they are declared.
class CodeFlowsTest : public ::testing::Test {
protected:
    void SetUp() override { install_auth_changed_sink([this] { ++events_; }); }
    // The sink holds a pointer to this fixture, so it has to be replaced before the fixture is
    // destroyed.
    void TearDown() override { install_auth_changed_sink({}); }
    // Past every cooldown.
    void wait_out_cooldowns() { now_ += 61s; }
    std::size_t sent(const char* route) const { return fake_.requests_to(route).size(); }
    // An empty text can mean no entry or an empty one. Tests that need to be sure of a removal ask
    // the store directly.
    std::string stored_token() const {
        auto s = store_->stored(kTarget);
        return s ? std::string(s->begin(), s->end()) : std::string();
    }

    fakes::FakeAuthService fake_{kKey};
    fakes::SignInEnv env_{fake_};
    std::shared_ptr<fakes::FakeCredentialStore> store_ = env_.store;
    AuthState st_;
    // Atomic because a sign-in may announce from another thread, as in the last test.
    std::atomic<int> events_{0};
    MonotonicInstant now_ = std::chrono::steady_clock::now();
    // Reads now_ anew on each call, so moving now_ takes effect with the next operation.
    AuthClock clock_ = [this] { return now_; };
};

}  // namespace

TEST_F(CodeFlowsTest, SignUpRoadFromTheFormToTheStoredSignIn) {
    ASSERT_EQ(code_of(auth_sign_up(st_, " New@X.y ", "password-1", clock_)), "ok");
    auto signup = fake_.requests_to("POST /signup");
    ASSERT_EQ(signup.size(), 1u);
    EXPECT_EQ(signup[0].body, R"({"email":"New@X.y","password":"password-1"})") << "trimmed, case kept, keys sorted";
    EXPECT_EQ(signup[0].header("apikey"), kKey);
    EXPECT_EQ(signup[0].header("Authorization"), "");
    const std::string first_code = *fake_.last_code("new@x.y");

    // Another address, or a code past the flow's ten minutes: refused here, nothing sent.
    EXPECT_EQ(code_of(auth_verify_signup(st_, "other@x.y", first_code, clock_)), kAuthFlow);
    // 601 s is past the flow's ten minutes and also past the wait between two sends to one
    // address, so the resend below is not held back.
    now_ += 601s;
    EXPECT_EQ(code_of(auth_verify_signup(st_, "new@x.y", first_code, clock_)), kAuthFlow);
    EXPECT_EQ(sent("POST /verify"), 0u);

    // The resend renews the expired flow; the new code signs in.
    ASSERT_EQ(code_of(auth_resend_signup(st_, "NEW@x.y", clock_)), "ok");
    auto resend = fake_.requests_to("POST /resend");
    ASSERT_EQ(resend.size(), 1u);
    EXPECT_EQ(resend[0].body, R"({"email":"NEW@x.y","type":"signup"})");
    // The renewed flow passes the local checks, so this old code does reach the service and is
    // refused there. It is the first of the two verify requests counted below.
    EXPECT_EQ(code_of(auth_verify_signup(st_, "new@x.y", first_code, clock_)), kAuthCode) << "the old code is spent";
    EXPECT_EQ(events_, 0);
    const std::string code = *fake_.last_code("new@x.y");
    auto summary = auth_verify_signup(st_, "new@x.y", code, clock_);
    ASSERT_TRUE(summary) << summary.error().display();
    EXPECT_EQ(summary.value().id, *fake_.user_id("New@X.y"));
    EXPECT_EQ(summary.value().provider, "email");
    auto verify = fake_.requests_to("POST /verify");
    ASSERT_EQ(verify.size(), 2u);
    // The type sent here is "email", while the resend for the same flow sends "signup". The two
    // are not interchangeable.
    EXPECT_EQ(verify[1].body, R"({"email":"new@x.y","token":")" + code + R"(","type":"email"})");
    EXPECT_EQ(events_, 1);
    EXPECT_TRUE(st_.session);
    EXPECT_FALSE(stored_token().empty());
    EXPECT_FALSE(st_.flows.pending_signup);
    EXPECT_EQ(code_of(auth_verify_signup(st_, "new@x.y", "123456", clock_)), kAuthFlow) << "no flow after signing in";
}

TEST_F(CodeFlowsTest, ABadlyFormedCodeIsRefusedUnsent) {
    ASSERT_EQ(code_of(auth_sign_up(st_, "a@x.y", "password-1", clock_)), "ok");
    // A code is not trimmed, unlike an address. Five characters are too few and eleven too many,
    // and the last entry uses full-width digits, which look like 123456 but are not ASCII.
    for (const char* code : {" 123456", "12345", "12345678901", "12345a", "１２３４５６"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(code_of(auth_verify_signup(st_, "a@x.y", code, clock_)), kAuthCode);
    }
    EXPECT_EQ(sent("POST /verify"), 0u);
    EXPECT_TRUE(st_.flows.pending_signup) << "a typing slip keeps the flow";
    // A leading zero is a digit like any other.
    EXPECT_EQ(code_of(auth_verify_signup(st_, "a@x.y", "012345", clock_)), kAuthCode);
    EXPECT_EQ(sent("POST /verify"), 1u) << "a well-formed wrong code goes to the service";
}

TEST_F(CodeFlowsTest, AnUnconfirmedSignInOpensAFlowThatTheResendFinds) {
    fake_.add_user("late@x.y", "password-1", /*confirmed=*/false);
    // The flow is planted directly, which avoids a recovery request and the cooldown it would
    // leave behind.
    st_.flows.pending_recovery = new_pending_flow("late@x.y", now_);
    // An error that still changes state: the recovery flow goes and a sign-up flow opens, so the
    // user can go on to enter a code.
    EXPECT_EQ(code_of(auth_sign_in(st_, "late@x.y", "password-1", clock_)), kAuthUnconfirmed);
    EXPECT_FALSE(st_.flows.pending_recovery) << "the earlier flow is given up";
    ASSERT_TRUE(st_.flows.pending_signup);
    EXPECT_EQ(events_, 0);

    // No sign-up ran here, and the address comes back in other letters.
    ASSERT_EQ(code_of(auth_resend_signup(st_, "LATE@x.y", clock_)), "ok");
    EXPECT_EQ(st_.flows.pending_signup->address, "LATE@x.y");
    ASSERT_TRUE(auth_verify_signup(st_, "late@x.y", *fake_.last_code("late@x.y"), clock_));
    EXPECT_TRUE(fake_.confirmed("late@x.y"));

    // Other refusals of the sign-in change nothing.
    st_.flows.pending_recovery = new_pending_flow("late@x.y", now_);
    EXPECT_EQ(code_of(auth_sign_in(st_, "late@x.y", "wrong-password", clock_)), kAuthCredentials);
    EXPECT_TRUE(st_.flows.pending_recovery);
}

TEST_F(CodeFlowsTest, SignInChecksInputFirstThenSignsIn) {
    fake_.add_user("a@x.y", "pw");
    // The domain has no dot, which is enough to refuse the address before anything is sent.
    EXPECT_EQ(code_of(auth_sign_in(st_, "a@x", "pw", clock_)), kAuthEmail);
    EXPECT_EQ(code_of(auth_sign_in(st_, "a@x.y", "", clock_)), kAuthPassword);
    EXPECT_TRUE(fake_.requests().empty());

    // A flow for a different address, to show that a successful sign-in clears it as well.
    st_.flows.pending_signup = new_pending_flow("b@x.y", now_);
    auto summary = auth_sign_in(st_, "  a@x.y", "pw", clock_);  // lenient: a short password is tried
    ASSERT_TRUE(summary) << summary.error().display();
    EXPECT_EQ(summary.value().address, "a@x.y");
    EXPECT_EQ(fake_.requests_to("POST /token?grant_type=password")[0].body, R"({"email":"a@x.y","password":"pw"})");
    EXPECT_FALSE(st_.flows.pending_signup);
    EXPECT_EQ(events_, 1);
    EXPECT_FALSE(stored_token().empty());

    // A keyring that refuses the token: the sign-in fails and nothing is half signed in.
    store_->set_failures({false, true, false});
    EXPECT_EQ(code_of(auth_sign_in(st_, "a@x.y", "pw", clock_)), kAuthStorage);
    EXPECT_FALSE(st_.session);
    EXPECT_EQ(events_, 1);
}

TEST_F(CodeFlowsTest, SignUpAnswersThatAreRefusedOrAccepted) {
    // What counts is whether a member is there and, for one of them, its value. An access_token
    // counts even when null, while a null session counts as absent. An id at the top is used
    // before the one under user, even when it is unusable, as in the row with the number 1.
    const struct {
        const char* name;
        std::string body;
        std::string want;
    } cases[] = {
        {"signed in without confirming", R"({"access_token":"t","user":{"id":")" + std::string(kUserId) + R"("}})",
         kAuthConfirmationRequired},
        {"a null access token still counts", R"({"id":")" + std::string(kUserId) + R"(","access_token":null})",
         kAuthConfirmationRequired},
        {"a session member", R"({"user":{"id":")" + std::string(kUserId) + R"("},"session":{}})",
         kAuthConfirmationRequired},
        {"a null session is none", R"({"user":{"id":")" + std::string(kUserId) + R"("},"session":null})", "ok"},
        {"the user at the top", R"({"id":")" + std::string(kUserId) + R"("})", "ok"},
        {"the id in braces", R"({"id":"{)" + std::string(kUserId) + R"(}"})", "ok"},
        {"no id", R"({"user":{}})", kAuthResponse},
        {"an id that is no UUID", R"({"id":"user-1"})", kAuthResponse},
        {"a numeric id", R"({"id":7})", kAuthResponse},
        {"a top-level id wins over the user's", R"({"id":1,"user":{"id":")" + std::string(kUserId) + R"("}})",
         kAuthResponse},
        {"not an object", "[]", kAuthResponse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row records a send for the same address, so without this step the second row would
        // be refused by the cooldown and not by its answer.
        wait_out_cooldowns();
        st_.flows.pending_recovery = new_pending_flow("r@x.y", now_);
        fake_.script("POST /signup", reply(200, c.body));
        EXPECT_EQ(code_of(auth_sign_up(st_, "a@x.y", "password-1", clock_)), c.want);
        EXPECT_FALSE(st_.flows.pending_recovery) << "flows are cleared once the send is accepted";
        // The sign-up flow opens only for an acceptable answer, although the recovery flow has
        // been given up in either case.
        EXPECT_EQ(st_.flows.pending_signup.has_value(), c.want == "ok");
        EXPECT_FALSE(st_.session);
        EXPECT_EQ(store_->counts().writes, 0);
        // Asked again at the same instant. Even a row whose answer was refused has used up the
        // send, so the cooldown answers and no request is made.
        EXPECT_EQ(code_of(auth_sign_up(st_, "a@x.y", "password-1", clock_)), kAuthRateLimit)
            << "the send stays recorded";
    }
}

TEST_F(CodeFlowsTest, SignUpChecksAndCooldownsInOrder) {
    // The password has seven characters, one short of the minimum.
    EXPECT_EQ(code_of(auth_sign_up(st_, "a@x.y", "short-7", clock_)), kAuthPassword) << "strict: 8 or more";
    EXPECT_EQ(code_of(auth_sign_up(st_, "a@b@c.d", "password-1", clock_)), kAuthEmail);
    EXPECT_TRUE(fake_.requests().empty());

    // A recovery for one address keeps a sign-up for another waiting 5 seconds.
    fake_.add_user("r@x.y", "password-1");
    ASSERT_EQ(code_of(auth_send_recovery(st_, "r@x.y", clock_)), "ok");
    // After 4 s the sign-up is refused and after 5 s it passes, so the wait ends exactly at 5. The
    // refused attempt in between does not start the wait again.
    now_ += 4s;
    EXPECT_EQ(code_of(auth_sign_up(st_, "a@x.y", "password-1", clock_)), kAuthRateLimit);
    now_ += 1s;
    ASSERT_EQ(code_of(auth_sign_up(st_, "a@x.y", "password-1", clock_)), "ok");

    // Cancelling ends the flow but not the cooldown.
    auth_cancel_flow(st_);
    EXPECT_EQ(code_of(auth_verify_signup(st_, "a@x.y", *fake_.last_code("a@x.y"), clock_)), kAuthFlow);
    // 30 s after the accepted sign-up. The 5 s between addresses are long over, so this refusal
    // comes from the longer wait for the same address.
    now_ += 30s;
    EXPECT_EQ(code_of(auth_sign_up(st_, "a@x.y", "password-1", clock_)), kAuthRateLimit);
    EXPECT_EQ(code_of(auth_resend_signup(st_, "a@x.y", clock_)), kAuthFlow) << "no flow to resend";
    EXPECT_EQ(sent("POST /signup"), 1u);

    // A failed send stays recorded.
    now_ += 31s;
    fake_.script("POST /signup", reply(503));
    EXPECT_EQ(code_of(auth_sign_up(st_, "a@x.y", "password-1", clock_)), kAuthNetwork);
    now_ += 6s;
    EXPECT_EQ(code_of(auth_sign_up(st_, "A@X.Y", "password-1", clock_)), kAuthRateLimit);
}

TEST_F(CodeFlowsTest, RecoveryRoadToANewPassword) {
    fake_.add_user("r@x.y", "old-password");
    // Signed in elsewhere, and on this device.
    ASSERT_TRUE(auth_sign_in(st_, "r@x.y", "old-password", clock_));
    ASSERT_EQ(fake_.live_sessions("r@x.y"), 1);
    // The sign-in above has announced itself. Counting from zero lets the end of the test show
    // that the reset adds nothing.
    events_ = 0;

    // Seven characters and no recovery session, so both checks would fail. The code shows that the
    // password is looked at first.
    EXPECT_EQ(code_of(auth_reset_password(st_, "seven-7", clock_)), kAuthPassword) << "before the session test";
    EXPECT_EQ(code_of(auth_reset_password(st_, "new-password", clock_)), kAuthRecovery);
    EXPECT_EQ(code_of(auth_verify_recovery(st_, "r@x.y", "123456", clock_)), kAuthFlow) << "nothing requested";

    ASSERT_EQ(code_of(auth_send_recovery(st_, " r@x.y ", clock_)), "ok");
    EXPECT_EQ(fake_.requests_to("POST /recover")[0].body, R"({"email":"r@x.y"})");
    // The code is accepted with the address in capitals, since a flow is matched without regard to
    // case.
    ASSERT_EQ(code_of(auth_verify_recovery(st_, "R@X.Y", *fake_.last_code("r@x.y"), clock_)), "ok");
    EXPECT_NE(fake_.requests_to("POST /verify")[0].body.find(R"("type":"recovery")"), std::string::npos);
    ASSERT_TRUE(st_.flows.recovery_session);
    EXPECT_TRUE(st_.session) << "a recovery does not sign in or out";
    EXPECT_EQ(code_of(auth_verify_recovery(st_, "r@x.y", "123456", clock_)), kAuthFlow) << "the code flow is spent";

    // An answer naming another user changes nothing.
    fake_.script("PUT /user", reply(200, R"({"id":")" + std::string(kUserId) + R"("})"));
    EXPECT_EQ(code_of(auth_reset_password(st_, "new-password", clock_)), kAuthResponse);
    ASSERT_TRUE(st_.flows.recovery_session);
    // The service's own refusals keep the session for another try.
    EXPECT_EQ(code_of(auth_reset_password(st_, "old-password", clock_)), kAuthPasswordSame);
    ASSERT_TRUE(st_.flows.recovery_session);

    // Copied now, because a successful reset clears the recovery session and the header is
    // compared afterwards.
    const std::string recovery_token = st_.flows.recovery_session->access_token;
    auto cleared = auth_reset_password(st_, "new-password", clock_);
    ASSERT_TRUE(cleared) << cleared.error().display();
    // The value tells whether the sign-out at the service also worked. It is false in the next
    // test, where that request fails although the password has been changed.
    EXPECT_TRUE(cleared.value());
    EXPECT_EQ(fake_.password("r@x.y"), "new-password");
    auto put = fake_.requests_to("PUT /user");
    // The two refused attempts above are in the log as well, so the successful request is the last
    // one.
    EXPECT_EQ(put.back().body, R"({"password":"new-password"})");
    EXPECT_EQ(put.back().header("Authorization"), "Bearer " + recovery_token);
    auto logout = fake_.requests_to("POST /logout");
    ASSERT_EQ(logout.size(), 1u);
    // The scope is global here, so the sessions of this user at the service end too, which is why
    // live_sessions drops to 0.
    EXPECT_EQ(logout[0].target, "/auth/v1/logout?scope=global");
    EXPECT_EQ(logout[0].body, "{}");
    EXPECT_EQ(fake_.live_sessions("r@x.y"), 0);
    EXPECT_FALSE(st_.session);
    EXPECT_FALSE(st_.flows.recovery_session);
    EXPECT_FALSE(store_->stored(kTarget).has_value());
    EXPECT_EQ(events_, 0) << "the reset announces nothing";
    EXPECT_TRUE(auth_sign_in(st_, "r@x.y", "new-password", clock_));
}

TEST_F(CodeFlowsTest, AResetWhoseGlobalSignOutFailsStillSignsOutHere) {
    fake_.add_user("r@x.y", "old-password");
    ASSERT_TRUE(auth_sign_in(st_, "r@x.y", "old-password", clock_));
    ASSERT_EQ(code_of(auth_send_recovery(st_, "r@x.y", clock_)), "ok");
    ASSERT_EQ(code_of(auth_verify_recovery(st_, "r@x.y", *fake_.last_code("r@x.y"), clock_)), "ok");
    // Only the logout is made to fail. The password change before it is handled by the fake as
    // usual.
    fake_.script("POST /logout", reply(500));
    auto cleared = auth_reset_password(st_, "new-password", clock_);
    ASSERT_TRUE(cleared) << cleared.error().display();
    // Still a success, but with the value false. The local session and the stored token go all the
    // same, as the next lines check.
    EXPECT_FALSE(cleared.value());
    EXPECT_FALSE(st_.session);
    EXPECT_FALSE(store_->stored(kTarget).has_value());

    // A recovery session past its ten minutes cannot change the password.
    now_ += 61s;
    ASSERT_EQ(code_of(auth_send_recovery(st_, "r@x.y", clock_)), "ok");
    ASSERT_EQ(code_of(auth_verify_recovery(st_, "r@x.y", *fake_.last_code("r@x.y"), clock_)), "ok");
    // Exactly 600 s after the verification already counts as expired.
    now_ += 600s;
    EXPECT_EQ(code_of(auth_reset_password(st_, "another-password", clock_)), kAuthRecovery);
    EXPECT_EQ(fake_.password("r@x.y"), "new-password");
}

TEST_F(CodeFlowsTest, WithoutASignInServiceNothingIsSentOrKept) {
    ::unsetenv("GLIMMORA_AUTH_SERVICE_URL");
    // The inputs in these calls are well formed, so the missing service is the only thing the
    // first three can complain about.
    EXPECT_EQ(code_of(auth_sign_in(st_, "a@x.y", "pw", clock_)), kAuthUnconfigured);
    EXPECT_EQ(code_of(auth_sign_up(st_, "a@x.y", "password-1", clock_)), kAuthUnconfigured);
    EXPECT_EQ(code_of(auth_send_recovery(st_, "a@x.y", clock_)), kAuthUnconfigured);
    // There is no recovery session either, yet the answer is the missing service and not
    // kAuthRecovery, so the service is looked up first.
    EXPECT_EQ(code_of(auth_reset_password(st_, "password-1", clock_)), kAuthUnconfigured);
    // A send refused for want of a service leaves no cooldown, unlike one that was tried and
    // failed.
    EXPECT_TRUE(st_.flows.cooldowns.send_cooldowns.empty());
    EXPECT_TRUE(fake_.requests().empty());
    EXPECT_EQ(store_->counts().reads + store_->counts().writes + store_->counts().removes, 0);
}

TEST_F(CodeFlowsTest, OperationsArrivingAtOnceRunOneAfterTheOther) {
    fake_.add_user("a@x.y", "password-1");
    // The delay holds the sign-in open long enough for the session question to arrive in the
    // middle of it.
    fake_.script("POST /token?grant_type=password", fakes::stall(300ms));
    auto sign_in = std::async(std::launch::async, [&] { return auth_sign_in(st_, "a@x.y", "password-1"); });
    // Once the sign-in holds the state, the session question waits for its answer.
    while (fake_.requests_to("POST /token?grant_type=password").empty()) std::this_thread::yield();
    // Asked before the sign-in had taken hold, this could rightly answer that nobody is signed in.
    // Waiting until the fake has seen the request rules that out.
    auto session = auth_session(st_);
    ASSERT_TRUE(sign_in.get());
    ASSERT_TRUE(session);
    ASSERT_TRUE(session.value()) << "the session question saw the finished sign-in";
    EXPECT_EQ(session.value()->address, "a@x.y");
}
