// The account commands' jobs run on the blocking pool: a job that throws still answers, and
// calls that wait on the sign-in state hold no command worker from other commands.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "account/auth_codes.h"
#include "account/auth_state.h"
#include "app/commands.h"
#include "fakes/fake_responder.h"
#include "fakes/test_app.h"
#include "shell/shell.h"

using namespace glimmora;

TEST(AccountCommands, AThrowingJobAnswersItsOwnFailure) {
    auto r = std::make_shared<fakes::FakeResponder>();
    const Call c(fakes::make_invoke("auth_session", "{}", "main", r), {});
    answer_from_blocking_pool(c, []() -> Res<std::string> { throw std::runtime_error("no"); }, kAuthNetwork);
    const auto a = r->wait();
    EXPECT_EQ(a.kind, fakes::Answer::Rejected);
    EXPECT_EQ(a.text, "\"auth_network\"");
}

TEST(AccountCommands, CallsWaitingOnTheSignInStateLeaveOtherCommandsAnswering) {
    fakes::test_app();
    auto& st = shell::states().get<AuthState>();
    std::unique_lock<std::mutex> held(st.mu);
    // More waiting calls than there are command workers.
    std::vector<std::shared_ptr<fakes::FakeResponder>> waiting;
    for (int i = 0; i < 16; ++i) {
        waiting.push_back(std::make_shared<fakes::FakeResponder>());
        ASSERT_TRUE(dispatch_command(fakes::make_invoke("auth_session", "{}", "main", waiting.back())));
    }
    auto other = std::make_shared<fakes::FakeResponder>();
    ASSERT_TRUE(dispatch_command(fakes::make_invoke("cache_stats", "{}", "main", other)));
    EXPECT_EQ(other->wait().kind, fakes::Answer::Json) << "another command answered while the sign-in was busy";
    held.unlock();
    // No sign-in service in the tests' build: signed out.
    for (auto& r : waiting) EXPECT_EQ(r->wait().text, "null");
}

TEST(AccountCommands, ArgumentsAreReadBeforeAnyJobAndAnswersAreThePagesShapes) {
    fakes::test_app();
    const struct {
        const char* command;
        const char* args;
        fakes::Answer::Kind kind;
        std::string text;  // the whole answer, or a part of a rejection
    } cases[] = {
        {"auth_sign_in", R"({"email":"a@x.y"})", fakes::Answer::Rejected, "password"},
        {"auth_sign_in", R"({"email":7,"password":"p"})", fakes::Answer::Rejected, "email"},
        {"auth_verify_signup", R"({"email":"a@x.y","code":123456})", fakes::Answer::Rejected, "code"},
        {"auth_reset_password", "{}", fakes::Answer::Rejected, "password"},
        // The tests' build has no sign-in service.
        {"auth_sign_in", R"({"email":"a@x.y","password":"p"})", fakes::Answer::Rejected, "\"auth_unconfigured\""},
        {"auth_reset_password", R"({"password":"password-1"})", fakes::Answer::Rejected, "\"auth_unconfigured\""},
        {"auth_cancel_flow", "{}", fakes::Answer::Json, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        auto r = std::make_shared<fakes::FakeResponder>();
        ASSERT_TRUE(dispatch_command(fakes::make_invoke(c.command, c.args, "main", r)));
        const auto a = r->wait();
        EXPECT_EQ(a.kind, c.kind);
        if (c.kind == fakes::Answer::Rejected && c.text.front() != '"') {
            EXPECT_NE(a.text.find(c.command), std::string::npos) << a.text;
            EXPECT_NE(a.text.find(c.text), std::string::npos) << a.text;
        } else {
            EXPECT_EQ(a.text, c.text);
        }
    }
}
