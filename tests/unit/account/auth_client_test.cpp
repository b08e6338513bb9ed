// One request to the sign-in service: how each answer becomes a value or one code, and what is
// sent.
#include "account/auth_client.h"

#include <gtest/gtest.h>

#include <string>

#include "account/auth_codes.h"
#include "fakes/fake_auth_service.h"

using namespace glimmora;
using fakes::reply;

namespace {

constexpr char kKey[] = "sb_publishable_test_key";

// The service is returned by value, so a test can change one copy, as the timeout test does with
// total_timeout, without touching later calls. The limits are finite so that an unexpected hang
// ends as a failed expectation after at most 5 seconds.
AuthService service_of(const fakes::FakeAuthService& fake) {
    AuthService s;
    s.base_url = fake.auth_url();
    s.key = kKey;
    s.connect_timeout = std::chrono::milliseconds(2000);
    s.total_timeout = std::chrono::milliseconds(5000);
    return s;
}

// The answer's JSON text, or the code it failed with.
std::string outcome(const Res<Json>& r) { return r ? r.value().dump() : "error " + r.error().display(); }

}  // namespace

TEST(AuthRequest, AnswersBecomeValuesOrCodes) {
    // Two bytes are left for the quotes that make this a JSON string. Adding one more x gives
    // limit + 1 bytes and must be refused. The padded error body wraps the same text in more than
    // two extra bytes, so it is over the limit too and its weak_password must go unread.
    const std::string big(kAuthAnswerLimit - 2, 'x');  // with its quotes, exactly the limit
    // The rows fix an order of precedence. Status 429 and the 5xx statuses decide the code
    // whatever the body says, then a recognised error_code decides, and what remains gets the
    // fallback passed by the caller. So weak_password gives auth_password_policy under 422 but
    // auth_rate_limit under 429.
    const struct {
        const char* name;
        fakes::ScriptedAnswer answer;
        std::string want;
    } cases[] = {
        {"200 with JSON", reply(200, R"({"id":"u1","n":[1,2]})"), R"({"id":"u1","n":[1,2]})"},
        {"204 is null", reply(204), "null"},
        {"empty 200", reply(200, ""), "error auth_response"},
        {"200 that is not JSON", reply(200, "<html>"), "error auth_response"},
        {"200 of exactly the limit", reply(200, "\"" + big + "\""), "\"" + big + "\""},
        {"200 one byte past the limit", reply(200, "\"" + big + "x\""), "error auth_response"},
        {"429 wins over the error code", reply(429, R"({"error_code":"weak_password"})"), "error auth_rate_limit"},
        {"503", reply(503, R"({"error_code":"weak_password"})"), "error auth_network"},
        {"500 without a body", reply(500), "error auth_network"},
        {"weak password", reply(422, R"({"error_code":"weak_password"})"), "error auth_password_policy"},
        {"same password", reply(422, R"({"error_code":"same_password"})"), "error auth_password_same"},
        {"unconfirmed", reply(400, R"({"error_code":"email_not_confirmed","msg":"x"})"), "error auth_unconfirmed"},
        {"request rate", reply(400, R"({"error_code":"over_request_rate_limit"})"), "error auth_rate_limit"},
        {"e-mail rate", reply(400, R"({"error_code":"over_email_send_rate_limit"})"), "error auth_rate_limit"},
        {"codes compare with their case", reply(400, R"({"error_code":"Weak_Password"})"), "error auth_send"},
        {"an error code that is not text", reply(400, R"({"error_code":7})"), "error auth_send"},
        {"another error code", reply(400, R"({"error_code":"validation_failed"})"), "error auth_send"},
        {"422 without a body", reply(422), "error auth_send"},
        {"an error body that is not JSON", reply(400, "bad"), "error auth_send"},
        {"an error body past the limit counts as none",
         reply(400, R"({"error_code":"weak_password","pad":")" + big + "\"}"), "error auth_send"},
        {"302 is not followed", reply(302, "", {{"Location", "/auth/v1/elsewhere"}}), "error auth_send"},
    };
    // One fake serves all rows, so each row has to clear the request log and script its own answer
    // before it sends.
    fakes::FakeAuthService fake(kKey);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clear_requests();
        fake.script("POST /signup", c.answer);
        // kAuthSend is the fallback for this call. It shows up as auth_send in the rows whose
        // answer carries no usable error code.
        EXPECT_EQ(outcome(auth_request(service_of(fake), "POST", "/signup", Json::object(), std::nullopt, kAuthSend)),
                  c.want);
        EXPECT_EQ(fake.requests().size(), 1u) << "one request, and a redirect is never followed";
    }
}

// Both requests are sent before anything is inspected, and the log keeps their order: sent[0] is
// the sign-in without a token, sent[1] the password change with one.
TEST(AuthRequest, WhatIsSent) {
    fakes::FakeAuthService fake(kKey);
    // The keys go in as password, email, data, and z before a inside data, so the expected body
    // can show that the order of insertion does not matter.
    Json body = Json::object();
    body["password"] = "pässword";
    body["email"] = "A@x.y";
    body["data"] = Json::object({{"z", 1}, {"a", true}});
    (void)auth_request(service_of(fake), "POST", "/token?grant_type=password", body, std::nullopt, kAuthCredentials);
    (void)auth_request(service_of(fake), "PUT", "/user", Json::object({{"password", "n3w-password"}}),
                       std::string("access-token-1"), kAuthReset);
    const auto sent = fake.requests();
    // This must be fatal, because the lines below index both entries.
    ASSERT_EQ(sent.size(), 2u);
    // The path of the base URL comes before the route, and the query string stays part of the
    // target.
    EXPECT_EQ(sent[0].target, "/auth/v1/token?grant_type=password");
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("apikey"), kKey);
    EXPECT_EQ(sent[0].header("Accept"), "*/*");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(sent[0].has_header("Authorization"));
    EXPECT_EQ(sent[0].body, R"({"data":{"a":true,"z":1},"email":"A@x.y","password":"pässword"})");
    EXPECT_EQ(sent[1].method, "PUT");
    // The caller passes the bare token and the client adds the Bearer prefix. With std::nullopt,
    // as in the first request, the header is left out altogether.
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer access-token-1");
}

// Four different failures share the code auth_network, so the code alone cannot tell whether
// anything was sent. The request count at the end settles that.
TEST(AuthRequest, NothingAnsweredIsANetworkFailure) {
    fakes::FakeAuthService fake(kKey);
    AuthService s = service_of(fake);

    // Nobody listens on the port any more.
    AuthService gone = s;
    {
        // This second fake lives only to the end of the block. Its address is kept in gone, and
        // the request is made after the fake has been destroyed.
        fakes::FakeAuthService other(kKey);
        gone.base_url = other.auth_url();
    }
    EXPECT_EQ(outcome(auth_request(gone, "POST", "/recover", Json::object(), std::nullopt, kAuthSend)),
              "error auth_network");

    // No answer within the time allowed.
    s.total_timeout = std::chrono::milliseconds(300);
    // The stall is a hundred times longer than the 300 ms allowed in s, so the timeout has to end
    // the wait. The later calls build a new service and have the usual 5 seconds again.
    fake.script("POST /recover", fakes::stall(std::chrono::seconds(30)));
    EXPECT_EQ(outcome(auth_request(s, "POST", "/recover", Json::object(), std::nullopt, kAuthSend)),
              "error auth_network");

    // A value that could forge a header is never sent.
    EXPECT_EQ(outcome(auth_request(service_of(fake), "POST", "/recover", Json::object(), std::string("t\r\nX-Evil: 1"),
                                   kAuthSend)),
              "error auth_network");
    // Text that is not UTF-8 cannot be written as JSON.
    EXPECT_EQ(outcome(auth_request(service_of(fake), "POST", "/recover", Json::object({{"email", "\xff"}}),
                                   std::nullopt, kAuthSend)),
              "error auth_network");
    // The first request went to the other fake's port, and the bad token and the bad text are
    // refused before sending, which leaves one.
    EXPECT_EQ(fake.requests_to("POST /recover").size(), 1u) << "only the stalled request reached the service";
}

TEST(AuthRequest, AConfiguredServiceOrNone) {
    // The tests run with no service built in: only a loopback test service makes one.
    ::unsetenv("GLIMMORA_AUTH_SERVICE_URL");
    auto none = auth_service();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), kAuthUnconfigured);

    // The address is handed over with a trailing slash, and base_url is expected back without it.
    // Otherwise joining it with a route such as /otp would double the slash.
    fakes::FakeAuthService fake(kKey);
    ::setenv("GLIMMORA_AUTH_SERVICE_URL", (fake.auth_url() + "/").c_str(), 1);
    ::setenv("GLIMMORA_TEST_AUTH_KEY", kKey, 1);
    ::setenv("GLIMMORA_TEST_PROJECT_REF", "testref", 1);
    auto in_force = auth_service();
    ::unsetenv("GLIMMORA_AUTH_SERVICE_URL");
    ::unsetenv("GLIMMORA_TEST_AUTH_KEY");
    ::unsetenv("GLIMMORA_TEST_PROJECT_REF");
    // The variables are already unset here. A failing ASSERT leaves the test at once, and settings
    // still in place would reach the tests that run after it in the same process.
    ASSERT_TRUE(in_force) << in_force.error().display();
    EXPECT_EQ(in_force.value().base_url, fake.auth_url());
    EXPECT_EQ(in_force.value().key, kKey);
    fake.script("POST /otp", reply(200, "{}"));
    // The service read earlier still works with the variables gone, since it carries its own
    // address and key.
    EXPECT_EQ(outcome(auth_request(in_force.value(), "POST", "/otp", Json::object(), std::nullopt, kAuthSend)), "{}");
}
