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
