// The way to the credits service: the sign-in gate and what it hands out, the order of the checks
// before anything is sent, what each answer of the service becomes, and the checkout page that
// reaches the browser only when its address passes.
#include "account/credits.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "account/auth_codes.h"
#include "app/commands.h"
#include "fakes/fake_http_service.h"
#include "fakes/credential_store_fake.h"
#include "fakes/fake_ai_service.h"
#include "fakes/fake_auth_service.h"
#include "fakes/fake_responder.h"
#include "fakes/raw_server.h"
#include "fakes/sign_in_env.h"
#include "fakes/test_app.h"
#include "platform/launch.h"
#include "shell/shell.h"

using namespace glimmora;
using fakes::reply;

namespace {

constexpr const char* kKey = fakes::kSignInKey;
constexpr const char* kTarget = fakes::kSignInTarget;
constexpr char kCheckoutHost[] = "pay.example.com";
// Routes are written as method, space, target, the form in which the fakes both script an answer
// and filter their request log.
constexpr char kBalance[] = "GET /v1/account/credits";
constexpr char kCheckout[] = "POST /v1/billing/checkout";
constexpr char kRefresh[] = "POST /token?grant_type=refresh_token";

// The user-visible texts are compared in full, so a change of wording in the product has to be
// repeated here.
constexpr char kSignInFirst[] = "请先在设置的账户页登录，再使用 AI 整理";
constexpr char kOtherOwner[] = "请登录此任务所属的账户后继续处理";
constexpr char kUnreachable[] = "无法连接额度服务，请稍后重试";
constexpr char kUnavailable[] = "额度服务暂不可用，请稍后重试";
constexpr char kBadCheckoutUrl[] = "支付链接无效";

// Whether thread `tid` of this process sleeps in the kernel (state S), e.g. waiting on a lock.
bool thread_sleeps(pid_t tid) {
    // The command name sits in parentheses and may itself hold spaces or a closing one, so the
    // search runs from the right: in "12 (a) b) S 1" the last parenthesis is followed by a space
    // and then the state, hence the offset of 2. A thread that has already ended has no stat file
    // and counts as not sleeping.
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const std::size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'S';
}

// A JSON string literal of exactly `bytes` bytes.
std::string json_text_of_size(std::size_t bytes) { return "\"" + std::string(bytes - 2, 'a') + "\""; }

// A depth of 2 gives "[[]]". The text is valid JSON with no spaces, so dumping the parsed value
// gives the same text back, and it can serve as both the body sent and the result expected.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Runs the credits code against local fakes: one issues the sign-in, the other plays the credits
// service and accepts its tokens. The environment variables steer the code to them, while the sink
// and the launcher record what would otherwise reach the windows and the browser.
class CreditsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("GLIMMORA_TEST_CHECKOUT_HOST", kCheckoutHost, 1);
        ::setenv("GLIMMORA_AI_SERVICE_URL", ai_.base_url().c_str(), 1);
        // The callbacks take copies of the shared pointers rather than the fixture itself, so what
        // they write to stays alive for as long as they are installed.
        auto events = events_;
        install_auth_changed_sink([events] { ++*events; });
        auto opened = opened_;
        auto open_fails = open_fails_;
        // The address is recorded before the failure switch is read, so a launch that fails still
        // shows which address was tried.
        previous_launcher_ = platform::install_uri_launcher([opened, open_fails](const std::string& uri) -> VoidRes {
            opened->push_back(uri);
            if (*open_fails) return AppError::io("no browser");
            return Ok{};
        });
    }
    // The sink and the launcher outlive the fixture unless they are taken out, and a later test
    // would then report into this one's counters.
    void TearDown() override {
        install_auth_changed_sink({});
        platform::install_uri_launcher(previous_launcher_);
        ::unsetenv("GLIMMORA_TEST_CHECKOUT_HOST");
        ::unsetenv("GLIMMORA_AI_SERVICE_URL");
    }

    // Signed in at the sign-in fake, whose tokens the AI fake honours.
    void sign_in(AuthState& st) { fakes::SignInEnv::sign_in(auth_, st.session); }
    void sign_in() { sign_in(st_); }
    std::string user_id() { return auth_.user_id("a@x.y").value_or(""); }

    // Success and failure both become one string, which lets a table row hold either outcome in a
    // single column. An error text can't pass for a JSON answer unless the two are spelled alike.
    static std::string text_of(const Res<Json>& r) { return r ? r.value().dump() : r.error().display(); }
    static std::string text_of(const VoidRes& r) { return r ? "ok" : r.error().display(); }

    // The order of the members matters: the service fake and the environment are built from the
    // sign-in fake, and the store is taken from the environment. Destruction runs the other way,
    // so the sign-in fake goes last.
    fakes::FakeAuthService auth_{kKey};
    fakes::FakeAiService ai_{auth_};
    fakes::SignInEnv env_{auth_};
    std::shared_ptr<fakes::FakeCredentialStore> store_ = env_.store;
    AuthState st_;
    std::shared_ptr<int> events_ = std::make_shared<int>(0);
    std::shared_ptr<std::vector<std::string>> opened_ = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<bool> open_fails_ = std::make_shared<bool>(false);
    platform::UriLauncher previous_launcher_;
};

}  // namespace

// Signed out, the user is told to sign in whatever else is wrong with the request, and the windows
// hear of it once; signed in, the address and then the pack are checked before anything is sent.
TEST_F(CreditsTest, TheSignInGateComesFirstThenTheAddressThenThePack) {
    // Rows with two faults show which check wins. Signed out with a bad address gives the sign-in
    // text, and an unsupported pack with a bad address gives the address text.
    const struct {
        const char* name;
        bool signed_in;
        CreditsMode mode;
        const char* ai_url;  // nullptr: the AI fake
        std::string want;
        int events;
    } cases[] = {
        {"signed out, balance", false, CreditsMode::balance(), nullptr, kSignInFirst, 1},
        {"signed out, pack 200", false, CreditsMode::checkout(200), nullptr, kSignInFirst, 1},
        {"signed out, address invalid", false, CreditsMode::balance(), "ftp://ai.example", kSignInFirst, 1},
        {"pack 200", true, CreditsMode::checkout(200), nullptr, "Unsupported image credit pack", 0},
        {"pack 0", true, CreditsMode::checkout(0), nullptr, "Unsupported image credit pack", 0},
        {"pack 200, address invalid", true, CreditsMode::checkout(200), "http://ai.example:8080",
         "AI 服务配置无效", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state and an emptied store keep the rows independent. Signing in leaves a
        // credential in the store, from which a signed-out row could otherwise load a session.
        AuthState st;
        store_->put(kTarget, std::nullopt);
        if (c.signed_in) sign_in(st);
        if (c.ai_url) ::setenv("GLIMMORA_AI_SERVICE_URL", c.ai_url, 1);
        *events_ = 0;
        // The event counter is zeroed after the sign-in and right before this call, so the count
        // belongs to the call alone.
        EXPECT_EQ(text_of(credits_request(st, c.mode)), c.want);
        EXPECT_EQ(*events_, c.events);
        // The log is not cleared between rows, so one stray request fails its own row and those
        // after it.
        EXPECT_TRUE(ai_.requests().empty()) << "nothing sent";
        ::setenv("GLIMMORA_AI_SERVICE_URL", ai_.base_url().c_str(), 1);
    }
}

TEST_F(CreditsTest, AFailedLoadPassesUnchangedAndAnnouncesNothing) {
    // With a stored credential there is something to load, so the gate has to try a refresh, which
    // the scripted 500 then fails. The result must be the network error and not the sign-in text,
    // because the user has not been signed out.
    store_->put(kTarget, std::vector<std::uint8_t>{'r', 't'});
    auth_.script(kRefresh, reply(500));
    EXPECT_EQ(text_of(credits_request(st_, CreditsMode::balance())), kAuthNetwork);
    EXPECT_EQ(*events_, 0);
    EXPECT_TRUE(ai_.requests().empty());
}

TEST_F(CreditsTest, TheGateHandsOutTheSignedInUserAndChecksTheOwner) {
    sign_in();
    const std::string id = user_id();
    // The owner is compared exactly, letter case included. The last row needs an id with at least
    // one letter in it, or the upper-case form would equal the original and pass.
    std::string upper = id;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const struct {
        const char* name;
        std::optional<std::string> owner;
        bool passes;
    } cases[] = {
        {"no owner", std::nullopt, true},
        {"the same owner", id, true},
        {"another owner", "0f8fad5b-d9cb-469f-a165-70867728950e", false},
        {"the same id in other letters", upper, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = require_signed_in(st_, c.owner);
        if (c.passes) {
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_EQ(r.value().user_id, id);
            EXPECT_EQ(r.value().access_token, st_.session->access_token);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().display(), kOtherOwner);
        }
    }
    // A refused owner is not a lost sign-in, so the windows hear nothing of it.
    EXPECT_EQ(*events_, 0);
    EXPECT_TRUE(auth_.requests().empty()) << "a fresh session is reused";
}

// A caller that waits on the lock while its session runs out gets a refreshed token, not the
// expired one: the time counts from when the lock is held, not from the call.
TEST_F(CreditsTest, TheGateReadsTheTimeOnceItHoldsTheLock) {
    sign_in();
    const std::string old_token = st_.session->access_token;
    const MonotonicInstant start = std::chrono::steady_clock::now();
    // One second past the expiry is enough to make the session count as run out, without any real
    // waiting.
    const MonotonicInstant expired = st_.session->expiry + std::chrono::seconds(1);
    std::atomic<bool> advanced{false};
    // A gate that read the clock before taking the lock would get the start time, find the session
    // still good and return the old token, which the checks at the end would catch.
    const AuthClock clock = [&] { return advanced ? expired : start; };

    std::atomic<pid_t> tid{0};
    // The placeholder error is overwritten by the thread. The result is read only after the join,
    // so it needs no lock of its own.
    Res<ServiceCredentials> got = AppError::msg("not run");
    // The lock is taken before the thread starts, so the caller can't get through the gate before
    // the clock has moved.
    std::unique_lock<std::mutex> held(st_.mu);
    std::thread caller([&] {
        // The thread publishes its id before the call, which lets the test watch for the moment it
        // goes to sleep.
        tid = ::gettid();
        got = require_signed_in(st_, std::nullopt, clock);
    });
    // The limit runs on the real clock, so a gate that never waits makes the test fail after 20
    // seconds instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(tid != 0 && thread_sleeps(tid)) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    const bool waited = tid != 0 && thread_sleeps(tid);
    // The time moves before the lock is released. In the other order the caller could take the
    // lock and still read the start time.
    advanced = true;
    held.unlock();
    caller.join();
    // This assertion must stay after the unlock and the join: returning early with a joinable
    // std::thread would end the whole process.
    ASSERT_TRUE(waited) << "the caller never waited on the lock";

    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(auth_.requests_to(kRefresh).size(), 1u);
    EXPECT_NE(got.value().access_token, old_token);
    EXPECT_EQ(got.value().access_token, st_.session->access_token);
}

TEST_F(CreditsTest, RequestsCarryTheCredentials) {
    sign_in();
    fakes::Credits credits;
    credits.permanent = 120;
    credits.free_remaining = 3;
    credits.purchases.push_back({100, "2026-03-01T10:00:00Z", 990});
    ai_.set_credits(user_id(), credits);
    auto balance = credits_request(st_, CreditsMode::balance());
    ASSERT_TRUE(balance) << balance.error().display();
    // The limit of 20 is the fake's own default, as the test sets none. Both sides are parsed
    // values, so the order of members plays no part.
    EXPECT_EQ(balance.value(), Json::parse(R"({"permanent":120,"free_remaining":3,"free_limit":20,)"
                                           R"("purchases":[{"quantity":100,"created_at":"2026-03-01T10:00:00Z","amount":990}]})"));

    ai_.set_checkout_url("https://pay.example.com/test/session-1");
    auto checkout = credits_request(st_, CreditsMode::checkout(1000));
    ASSERT_TRUE(checkout) << checkout.error().display();
    EXPECT_EQ(checkout.value()["checkout_url"], "https://pay.example.com/test/session-1");

    // The log keeps the order of sending, so the balance request is first and the checkout second.
    const auto sent = ai_.requests();
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& r : sent) {
        EXPECT_EQ(r.header("Authorization"), "Bearer " + st_.session->access_token);
        EXPECT_EQ(r.header("X-Client-Id"), user_id());
    }
    EXPECT_EQ(sent[0].target, "/v1/account/credits");
    EXPECT_EQ(sent[0].body, "");
    EXPECT_EQ(sent[1].target, "/v1/billing/checkout");
    EXPECT_EQ(sent[1].header("Content-Type"), "application/json");
    // The quantity has to travel as a JSON number; the text "1000" would not compare equal.
    EXPECT_EQ(Json::parse(sent[1].body), Json::parse(R"({"quantity":1000})"));
}

// Several rows sit on a limit: a body of 65,536 bytes (two quotes and 65,534 letters) passes and
// one byte more is refused, just as 128 levels of nesting pass and 129 do not. The 201 row returns
// the address "x" untouched, because the address is judged in open_credit_checkout and not in
// credits_request.
TEST_F(CreditsTest, WhatEachAnswerBecomes) {
    sign_in();
    // The redirect points back to the balance route itself, so a client that followed it would
    // show up as a second request in the log.
    const std::string balance_url = ai_.base_url() + "/v1/account/credits";
    const struct {
        const char* name;
        CreditsMode mode;
        fakes::ScriptedAnswer answer;
        std::string want;  // the JSON answer, or the error's text
    } cases[] = {
        {"401", CreditsMode::balance(), reply(401), "登录已失效，请重新登录"},
        {"401 checkout", CreditsMode::checkout(50), reply(401), "登录已失效，请重新登录"},
        {"503 checkout", CreditsMode::checkout(300), reply(503), "测试支付尚未配置完成"},
        {"503 balance", CreditsMode::balance(), reply(503), kUnavailable},
        {"302 not followed", CreditsMode::balance(), reply(302, "", {{"Location", balance_url}}), kUnavailable},
        {"500", CreditsMode::balance(), reply(500, "{}"), kUnavailable},
        {"404 checkout", CreditsMode::checkout(500), reply(404), kUnavailable},
        {"null", CreditsMode::balance(), reply(200, "null"), "null"},
        {"201", CreditsMode::checkout(100), reply(201, R"({"checkout_url":"x"})"), R"({"checkout_url":"x"})"},
        {"65,536 bytes", CreditsMode::balance(), reply(200, json_text_of_size(65536)), json_text_of_size(65536)},
        {"65,537 bytes", CreditsMode::balance(), reply(200, json_text_of_size(65537)), "额度响应过大"},
        {"not JSON", CreditsMode::balance(), reply(200, "<html>"), "额度响应无效"},
        {"empty", CreditsMode::checkout(100), reply(200, ""), "额度响应无效"},
        {"JSON and more", CreditsMode::balance(), reply(200, "{} {}"), "额度响应无效"},
        {"128 levels", CreditsMode::balance(), reply(200, nested_arrays(128)), nested_arrays(128)},
        {"129 levels", CreditsMode::balance(), reply(200, nested_arrays(129)), "额度响应无效"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ai_.clear_requests();
        const char* route = c.mode.kind == CreditsMode::Kind::Balance ? kBalance : kCheckout;
        // A scripted answer serves one request, so each row has to script its own.
        ai_.script(route, c.answer);
        EXPECT_EQ(text_of(credits_request(st_, c.mode)), c.want);
        EXPECT_EQ(ai_.requests().size(), 1u) << "sent once, nothing followed";
        EXPECT_TRUE(st_.session) << "the session is left as it was";
    }
    // Even after the 401 rows the stored credential remains and nothing is announced; the caller
    // only gets the text asking for a new sign-in.
    EXPECT_TRUE(store_->stored(kTarget).has_value());
    EXPECT_EQ(*events_, 0);
}

TEST_F(CreditsTest, RequestsThatGetNoWholeAnswer) {
    sign_in();
    // Nobody listening.
    ::setenv("GLIMMORA_AI_SERVICE_URL", fakes::closed_loopback_url().c_str(), 1);
    EXPECT_EQ(text_of(credits_request(st_, CreditsMode::balance())), kUnreachable);

    // The status arrives, then the body stops short: read failures are the I/O error, while a
    // refusal is decided by its status alone.
    const struct {
        const char* name;
        std::string bytes;
        std::string want;  // the whole text, or with a reason after it
        // The reason after the I/O prefix depends on the system and the HTTP library, so those
        // rows check that some reason is there, not what it says.
        bool reason_follows;
    } cut_short[] = {
        {"200", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"a\":",
         "error de entrada/salida: ", true},
        {"503", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100\r\n\r\n{", kUnavailable, false},
    };
    // Both answers promise 100 bytes and then stop, after 5 bytes for the 200 and after 1 for the
    // 503. Only the 200 needs its body, so only there does the missing rest change the outcome.
    for (const auto& c : cut_short) {
        SCOPED_TRACE(c.name);
        fakes::RawServer server(c.bytes);
        ::setenv("GLIMMORA_AI_SERVICE_URL", server.base_url().c_str(), 1);
        const std::string got = text_of(credits_request(st_, CreditsMode::balance()));
        if (c.reason_follows) {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test.
            EXPECT_EQ(got.rfind(c.want, 0), 0u) << got;
            EXPECT_GT(got.size(), c.want.size()) << got;
        } else {
            EXPECT_EQ(got, c.want);
        }
    }

    // A token that would end its header line is refused unsent.
    ::setenv("GLIMMORA_AI_SERVICE_URL", ai_.base_url().c_str(), 1);
    // The session's expiry is left alone, so the gate hands out the altered token as it stands.
    // The text is the same as for a failed connection, and the empty log shows that nothing was
    // sent.
    st_.session->access_token += "\r\nX-Other: 1";
    EXPECT_EQ(text_of(credits_request(st_, CreditsMode::balance())), kUnreachable);
    EXPECT_TRUE(ai_.requests().empty());
}

TEST_F(CreditsTest, TheCheckoutPageOpensOnlyWhenItsAddressPasses) {
    sign_in();
    const struct {
        const char* name;
        std::string body;  // the checkout answer
        std::string want;
        bool opened;
    } cases[] = {
        {"plain", R"({"checkout_url":"https://pay.example.com/test/cs_1?x=1#f"})", "ok", true},
        // The received text is opened, not a tidied-up form of it.
        {"as received", R"({"checkout_url":"https://WWW.Pay.Example.com:443/test/cs_1"})", "ok", true},
        {"path /test/ alone", R"({"checkout_url":"https://pay.example.com/test/"})", "ok", true},
        {"no member", R"({"url":"https://pay.example.com/test/cs_1"})", kBadCheckoutUrl, false},
        {"not a string", R"({"checkout_url":7})", kBadCheckoutUrl, false},
        {"not an object", R"(["https://pay.example.com/test/cs_1"])", kBadCheckoutUrl, false},
        {"http", R"({"checkout_url":"http://pay.example.com/test/cs_1"})", kBadCheckoutUrl, false},
        {"port", R"({"checkout_url":"https://pay.example.com:8443/test/cs_1"})", kBadCheckoutUrl, false},
        {"user", R"({"checkout_url":"https://u@pay.example.com/test/cs_1"})", kBadCheckoutUrl, false},
        {"short path", R"({"checkout_url":"https://pay.example.com/test"})", kBadCheckoutUrl, false},
        {"other path", R"({"checkout_url":"https://pay.example.com/live/cs_1"})", kBadCheckoutUrl, false},
        {"other host", R"({"checkout_url":"https://pay.example.org/test/cs_1"})", kBadCheckoutUrl, false},
        {"space", R"({"checkout_url":"https://pay.example.com/test/cs 1"})", kBadCheckoutUrl, false},
        {"line break", R"({"checkout_url":"https://pay.example.com/test/cs_1\n"})", kBadCheckoutUrl, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        opened_->clear();
        ai_.script(kCheckout, reply(200, c.body));
        EXPECT_EQ(text_of(open_credit_checkout(st_, 100)), c.want);
        if (c.opened) {
            ASSERT_EQ(opened_->size(), 1u);
            // The expected address is read from the scripted body, so any normalising on the way
            // to the launcher would show as a difference.
            EXPECT_EQ(opened_->front(), Json::parse(c.body)["checkout_url"].get<std::string>());
        } else {
            EXPECT_TRUE(opened_->empty());
        }
    }

    // The browser cannot be started.
    opened_->clear();
    *open_fails_ = true;
    ai_.set_checkout_url("https://pay.example.com/test/cs_2");
    // The launcher's own reason, "no browser", does not reach the user; a fixed text takes its
    // place.
    EXPECT_EQ(text_of(open_credit_checkout(st_, 50)), "Unable to open checkout");
    EXPECT_EQ(*opened_, std::vector<std::string>{"https://pay.example.com/test/cs_2"});

    // A failed request opens nothing.
    opened_->clear();
    EXPECT_EQ(text_of(open_credit_checkout(st_, 200)), "Unsupported image credit pack");
    ai_.script(kCheckout, reply(503));
    EXPECT_EQ(text_of(open_credit_checkout(st_, 50)), "测试支付尚未配置完成");
    // The list is not cleared between the two failures, so this covers both. The launcher is still
    // set to fail, but it records before failing, so an attempt would be seen.
    EXPECT_TRUE(opened_->empty());
}

// The page commands as the pages call them: the balance comes back as compact JSON, the checkout
// answers null, and the argument is read before anything runs.
TEST_F(CreditsTest, TheCommands) {
    fakes::test_app();
    // The commands work on the application's own state, not on the fixture's, so the sign-in has
    // to go there.
    AuthState& st = shell::states().get<AuthState>();
    sign_in(st);
    ai_.set_checkout_url("https://pay.example.com/test/cs_3");
    // This answer is used up by the first balance row, whose result shows the spaces removed and
    // the members sorted by name. The second row then gets the fake's default balance.
    ai_.script(kBalance, reply(200, "{ \"permanent\" : 5,\n \"free_remaining\": [ 1, 2 ] }"));
    // An empty text means that only the kind of answer is checked. A quantity of 200 is a readable
    // number and reaches the pack check, which has a known text, whereas -1, 1.5 and "100" already
    // fail when the argument is read.
    const struct {
        const char* command;
        std::string args;
        fakes::Answer::Kind kind;
        std::string text;
    } cases[] = {
        {"account_credits", "{}", fakes::Answer::Json, R"({"free_remaining":[1,2],"permanent":5})"},
        {"account_credits", "{}", fakes::Answer::Json,
         R"({"free_limit":20,"free_remaining":20,"permanent":0,"purchases":[]})"},
        {"open_credit_checkout", R"({"quantity":100})", fakes::Answer::Json, "null"},
        {"open_credit_checkout", R"({"quantity":200})", fakes::Answer::Rejected,
         "\"Unsupported image credit pack\""},
        {"open_credit_checkout", R"({"quantity":-1})", fakes::Answer::Rejected, ""},
        {"open_credit_checkout", R"({"quantity":1.5})", fakes::Answer::Rejected, ""},
        {"open_credit_checkout", R"({"quantity":"100"})", fakes::Answer::Rejected, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        auto r = std::make_shared<fakes::FakeResponder>();
        ASSERT_TRUE(dispatch_command(fakes::make_invoke(c.command, c.args, "main", r)));
        const auto a = r->wait();
        EXPECT_EQ(a.kind, c.kind);
        if (!c.text.empty()) {
            EXPECT_EQ(a.text, c.text);
        }
    }
    // Of the five checkout rows only the one for 100 may open a page and send a request.
    EXPECT_EQ(*opened_, std::vector<std::string>{"https://pay.example.com/test/cs_3"});
    EXPECT_EQ(ai_.requests_to(kCheckout).size(), 1u) << "refused quantities are never sent";

    // Signed out: the balance tells the page to sign in.
    st.session.reset();
    // Clearing the session alone would not sign the user out, since the gate can load one from the
    // stored credential.
    store_->put(kTarget, std::nullopt);
    auto r = std::make_shared<fakes::FakeResponder>();
    ASSERT_TRUE(dispatch_command(fakes::make_invoke("account_credits", "{}", "main", r)));
    EXPECT_EQ(r->wait().text, app_error_to_json(AppError::msg(kSignInFirst)));
}
