// The fake sign-in and AI services behave as the account tests rely on: codes, rotating refresh
// tokens, sign-out, key and token checks, scripted answers and the record of what arrived.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <regex>
#include <string>
#include <thread>

#include "fakes/fake_ai_service.h"
#include "fakes/fake_auth_service.h"

namespace glimmora::fakes {
namespace {

using nlohmann::json;
// Both the fixture's service and the default argument of auth_call use this key, so a request
// passes the key check unless a test says otherwise.
const std::string kKey = "sb_publishable_test_key_for_the_fake_service00";

// gtest makes a new fixture for each test, so accounts, codes, tokens, scripts and recorded
// requests do not carry over. Requests travel over real HTTP to base_url, and the tests then
// compare the answers with state read straight from the service objects.
class FakeServicesTest : public ::testing::Test {
protected:
    // Sends a request to the sign-in service with the right key unless `key` says otherwise.
    httplib::Result auth_call(const std::string& method, const std::string& path, const std::string& body,
                              const std::string& bearer = "", const std::string* key = &kKey) {
        httplib::Client c(auth.base_url());
        httplib::Headers h;
        // A null key leaves the header out altogether, which is a different case from sending a
        // wrong one.
        if (key) h.emplace("apikey", *key);
        if (!bearer.empty()) h.emplace("Authorization", "Bearer " + bearer);
        const std::string target = "/auth/v1" + path;
        // Any method other than PUT goes out as POST, so a test that needs GET has to use a client
        // of its own.
        if (method == "PUT") return c.Put(target.c_str(), h, body, "application/json");
        return c.Post(target.c_str(), h, body, "application/json");
    }
    // A wrong status marks the test as failed but does not stop it, since ASSERT cannot be used in
    // a function that returns a value. With no answer at all the caller gets a null json.
    json sign_in(const std::string& email, const std::string& password) {
        auto r = auth_call("POST", "/token?grant_type=password", json{{"email", email}, {"password", password}}.dump());
        EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
        return r ? json::parse(r->body) : json();
    }
    // The caller supplies every header, so a test can leave out either credential.
    httplib::Result credits(const httplib::Headers& h) { return httplib::Client(ai.base_url()).Get("/v1/account/credits", h); }

    // Must stay above ai, which is built from it: members are destroyed in reverse order, so the
    // sign-in service is still there while the AI service shuts down.
    FakeAuthService auth{kKey};
    FakeAiService ai{auth};
};

TEST_F(FakeServicesTest, SignUpCodeVerifiesIntoATokenAnswerOnce) {
    auto up = auth_call("POST", "/signup", R"({"email":"Ana@Example.com","password":"correct horse"})");
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 200) << up->body;
    const json user = json::parse(up->body);
    EXPECT_FALSE(user.contains("access_token"));
    ASSERT_EQ(user["id"], auth.user_id("ana@example.com").value());
    // The shape of a version 4 UUID: the third group starts with 4, the fourth with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(user["id"].get<std::string>(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));

    auto unconfirmed = auth_call("POST", "/token?grant_type=password", R"({"email":"ana@example.com","password":"correct horse"})");
    ASSERT_TRUE(unconfirmed);
    EXPECT_EQ(unconfirmed->status, 400);
    // The password is right, so the refusal comes from the missing confirmation alone.
    EXPECT_EQ(json::parse(unconfirmed->body)["error_code"], "email_not_confirmed");

    const auto code = auth.last_code("ANA@example.com");
    ASSERT_TRUE(code);
    EXPECT_TRUE(std::regex_match(*code, std::regex("[0-9]{6}")));
    // The real code could happen to be 000000, in which case the wrong one becomes 000001.
    const std::string wrong = (*code == "000000") ? "000001" : "000000";
    auto refused = auth_call("POST", "/verify", json{{"email", "Ana@Example.com"}, {"token", wrong}, {"type", "email"}}.dump());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    // A wrong try leaves the account unconfirmed and does not use up the code, which still works
    // in the next step.
    EXPECT_FALSE(auth.confirmed("ana@example.com"));

    // Kept as a string so that the identical request can be sent a second time below.
    const std::string verify = json{{"email", "Ana@Example.com"}, {"token", *code}, {"type", "email"}}.dump();
    auto ok = auth_call("POST", "/verify", verify);
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->status, 200) << ok->body;
    const json tokens = json::parse(ok->body);
    EXPECT_FALSE(tokens["access_token"].get<std::string>().empty());
    EXPECT_FALSE(tokens["refresh_token"].get<std::string>().empty());
    EXPECT_EQ(tokens["expires_in"], 3600);
    EXPECT_EQ(tokens["user"]["id"], user["id"]);
    EXPECT_EQ(tokens["user"]["email"], "ana@example.com");
    // Asks the service to turn the token back into its user, which shows that the token is
    // honoured and not just present.
    EXPECT_EQ(auth.user_for_access_token(tokens["access_token"]), user["id"].get<std::string>());

    auto again = auth_call("POST", "/verify", verify);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 403) << "a code is good for one verification";
    // The same password that was refused before confirmation now signs in, to the same id.
    EXPECT_EQ(sign_in("ana@example.com", "correct horse")["user"]["id"], user["id"]);
}

// One session goes through three pairs of tokens: first, rotated and next. Trying the spent
// refresh token again is refused but does not end the session, since the refresh with the rotated
// one still succeeds afterwards.
TEST_F(FakeServicesTest, RefreshRotatesTheTokenAndRefusesTheOldOne) {
    // An account made this way can sign in at once, without a code.
    auth.add_user("bo@example.com", "password1");
    // Set before signing in, because the lifetime is checked in that answer.
    auth.set_expires_in(120);
    const json first = sign_in("bo@example.com", "password1");
    EXPECT_EQ(first["expires_in"], 120);
    auto refresh = [&](const json& token) {
        return auth_call("POST", "/token?grant_type=refresh_token", json{{"refresh_token", token}}.dump());
    };
    auto second = refresh(first["refresh_token"]);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->status, 200) << second->body;
    const json rotated = json::parse(second->body);
    EXPECT_NE(rotated["refresh_token"], first["refresh_token"]);
    EXPECT_NE(rotated["access_token"], first["access_token"]);

    auto reused = refresh(first["refresh_token"]);
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->status, 400);
    auto next = refresh(rotated["refresh_token"]);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);

    // Signing out ends the session: its refresh token and every access token it issued.
    auto out = auth_call("POST", "/logout?scope=local", "", json::parse(next->body)["access_token"]);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 204);
    // The sign-out was sent with the newest access token, while this one is two refreshes old;
    // both belong to the same session.
    EXPECT_FALSE(auth.user_for_access_token(first["access_token"]));
    // This refresh token has not been used before, so the refusal comes from the sign-out and not
    // from reuse.
    auto after = refresh(json::parse(next->body)["refresh_token"]);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 400);
}

// The recovery code opens a session of its own, whose access token sets the new password and then
// signs out every session. The earlier sign-in plays a second device: it survives the password
// change and ends with the global sign-out.
TEST_F(FakeServicesTest, RecoveryCodeAuthorisesANewPasswordAndGlobalSignOut) {
    auth.add_user("cy@example.com", "old password");
    const json other_device = sign_in("cy@example.com", "old password");
    auto sent = auth_call("POST", "/recover", R"({"email":"cy@example.com"})");
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->status, 200);
    // The type names the kind of code, recovery here and email after a sign-up. Reading last_code
    // without a check relies on the recovery request having succeeded just before.
    auto verified = auth_call(
        "POST", "/verify", json{{"email", "cy@example.com"}, {"token", *auth.last_code("cy@example.com")}, {"type", "recovery"}}.dump());
    ASSERT_TRUE(verified);
    ASSERT_EQ(verified->status, 200) << verified->body;
    const std::string recovery_token = json::parse(verified->body)["access_token"];

    // A null error_code marks the row that is expected to succeed.
    struct Case {
        const char* password;
        int status;
        const char* error_code;
    };
    // The accepted password has to come last: same_password can be provoked only while the old
    // password is still in force.
    for (const Case& c : {Case{"old password", 422, "same_password"}, Case{"short", 422, "weak_password"},
                          Case{"new password", 200, nullptr}}) {
        auto r = auth_call("PUT", "/user", json{{"password", c.password}}.dump(), recovery_token);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << c.password;
        if (c.error_code) EXPECT_EQ(json::parse(r->body)["error_code"], c.error_code) << c.password;
        else EXPECT_EQ(json::parse(r->body)["id"], auth.user_id("cy@example.com").value());
    }
    EXPECT_EQ(auth.password("cy@example.com"), "new password");

    // The first sign-in and the recovery verification make two sessions; changing the password
    // ended neither.
    EXPECT_EQ(auth.live_sessions("cy@example.com"), 2);
    auto out = auth_call("POST", "/logout?scope=global", "{}", recovery_token);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 204);
    EXPECT_EQ(auth.live_sessions("cy@example.com"), 0);
    EXPECT_FALSE(auth.user_for_access_token(other_device["access_token"]));
}

// One body serves all eight routes, because the key has to be refused whatever else the request
// holds. The wrong key is the right one with a character added, so a check that compared just the
// beginning would fail here.
TEST_F(FakeServicesTest, EveryRouteRefusesAMissingOrWrongKey) {
    const std::string wrong = kKey + "x";
    // The cast gives both list elements the same type, without which the braced list could not be
    // deduced.
    for (const std::string* key : {static_cast<const std::string*>(nullptr), &wrong}) {
        for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
                 {"POST", "/signup"}, {"POST", "/token?grant_type=password"}, {"POST", "/token?grant_type=refresh_token"},
                 {"POST", "/verify"}, {"POST", "/resend"}, {"POST", "/recover"}, {"PUT", "/user"},
                 {"POST", "/logout?scope=local"}}) {
            auto r = auth_call(method, path, R"({"email":"dee@example.com","password":"password1","type":"signup"})", "", key);
            ASSERT_TRUE(r) << path;
            EXPECT_EQ(r->status, 401) << path;
            // With exceptions turned off, a body that is not JSON parses to a discarded value, for
            // which contains is false. A bad body therefore fails this check instead of throwing.
            EXPECT_TRUE(json::parse(r->body, nullptr, false).contains("message")) << path << ": " << r->body;
        }
    }
    // The refused requests included a complete sign-up as well as resend and recovery for this
    // address, so neither an account nor a code may exist now.
    EXPECT_FALSE(auth.user_id("dee@example.com")) << "a refused sign-up made an account";
    EXPECT_FALSE(auth.last_code("dee@example.com"));
}

// Scripts for one route queue up in order: the 429 serves two calls, the 302 serves one because no
// count is given, and the fourth call gets the real answer.
TEST_F(FakeServicesTest, ScriptedAnswersServeTheirCallsThenTheRouteAnswersAsBefore) {
    auth.add_user("ed@example.com", "password1");
    // A route is named by its method and its path without /auth/v1. The grant_type stays in the
    // name, since the two token grants count as separate routes.
    auth.script("POST /token?grant_type=password", reply(429, R"({"error_code":"over_request_rate_limit"})", {{"Retry-After", "3"}}),
                2);
    auth.script("POST /token?grant_type=password", reply(302, "", {{"Location", "https://example.com/"}}));
    const std::string body = R"({"email":"ed@example.com","password":"password1"})";
    for (int i = 0; i < 2; ++i) {
        auto r = auth_call("POST", "/token?grant_type=password", body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 429);
        EXPECT_EQ(r->body, R"({"error_code":"over_request_rate_limit"})");
        EXPECT_EQ(r->get_header_value("Retry-After"), "3");
    }
    // The client does not follow redirects unless told to, so the 302 itself arrives here.
    auto moved = auth_call("POST", "/token?grant_type=password", body);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->status, 302);
    EXPECT_EQ(moved->get_header_value("Location"), "https://example.com/");
    auto normal = auth_call("POST", "/token?grant_type=password", body);
    ASSERT_TRUE(normal);
    EXPECT_EQ(normal->status, 200);
    EXPECT_EQ(auth.requests_to("POST /token?grant_type=password").size(), 4u) << "scripted calls are recorded too";
}

// Destroying the service must cut short an answer scripted to take an hour. This service is held
// by a unique_ptr, apart from the fixture's, so that the test decides when it ends.
TEST_F(FakeServicesTest, AStalledAnswerEndsWhenTheServiceStops) {
    auto stalled = std::make_unique<FakeAuthService>(kKey);
    stalled->script("POST /recover", stall(std::chrono::hours(1)));
    // Copied out first, so the client thread never touches the service object that is about to be
    // destroyed.
    const std::string url = stalled->base_url();
    auto pending = std::async(std::launch::async, [url] {
        httplib::Client c(url);
        // As long as the stall itself; a shorter time-out would let the client give up first and
        // hide a service that does not stop.
        c.set_read_timeout(std::chrono::hours(1));
        return c.Post("/auth/v1/recover", {{"apikey", kKey}}, R"({"email":"fay@example.com"})", "application/json");
    });
    while (stalled->requests_to("POST /recover").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop above has seen the request arrive, so the service is destroyed with a call in
    // progress and not before one.
    stalled.reset();  // hangs here, until the test run's time-out, if the stall outlives the service
    // Waits for the client thread; what the client gets when it is cut off is not checked.
    pending.get();
}

// The AI service wants a token the sign-in service honours at that moment, together with the id of
// the user it belongs to. The rows pin a status to each failing: 401 for the token, 400 for a
// missing id and 403 for someone else's.
TEST_F(FakeServicesTest, CreditsAndCheckoutWantAnHonouredBearerAndItsClientId) {
    const std::string id = auth.add_user("gus@example.com", "password1");
    const std::string token = sign_in("gus@example.com", "password1")["access_token"];
    // The numbers all differ, so two swapped fields would show in the comparison below.
    ai.set_credits(id, {.permanent = 120, .free_remaining = 5, .free_limit = 20,
                        .purchases = {{.quantity = 500, .created_at = "2026-03-01T10:00:00Z", .amount = 1349}}});

    struct Case {
        const char* what;
        httplib::Headers headers;
        int status;
    };
    for (const Case& c : {Case{"no credentials", {{"X-Client-Id", id}}, 401},
                          Case{"a token never issued", {{"Authorization", "Bearer forged"}, {"X-Client-Id", id}}, 401},
                          Case{"no client id", {{"Authorization", "Bearer " + token}}, 400},
                          Case{"another client id", {{"Authorization", "Bearer " + token}, {"X-Client-Id", "someone"}}, 403},
                          Case{"both", {{"Authorization", "Bearer " + token}, {"X-Client-Id", id}}, 200}}) {
        auto r = credits(c.headers);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    }
    const httplib::Headers good{{"Authorization", "Bearer " + token}, {"X-Client-Id", id}};
    auto balance = credits(good);
    ASSERT_TRUE(balance);
    // Comparing parsed values ignores spacing and key order but still catches a missing or an
    // extra field.
    EXPECT_EQ(json::parse(balance->body),
              json::parse(R"({"permanent":120,"free_remaining":5,"free_limit":20,
                              "purchases":[{"quantity":500,"created_at":"2026-03-01T10:00:00Z","amount":1349}]})"));

    httplib::Client c(ai.base_url());
    // Sent before set_checkout_url on purpose: good credentials and an accepted quantity still
    // give 503 without a payment page.
    auto unset = c.Post("/v1/billing/checkout", good, R"({"quantity":500})", "application/json");
    ASSERT_TRUE(unset);
    EXPECT_EQ(unset->status, 503) << "no payment page set up yet";
    ai.set_checkout_url("https://pay.example.com/test/cs_1");
    // The page is set by now, so the 400 comes from the quantity: 200 is refused where 500 is
    // accepted.
    auto odd = c.Post("/v1/billing/checkout", good, R"({"quantity":200})", "application/json");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->status, 400);
    auto paid = c.Post("/v1/billing/checkout", good, R"({"quantity":500})", "application/json");
    ASSERT_TRUE(paid);
    ASSERT_EQ(paid->status, 200);
    EXPECT_EQ(json::parse(paid->body)["checkout_url"], "https://pay.example.com/test/cs_1");

    // The sign-out goes to the sign-in service alone, so the AI service has to ask about the token
    // again rather than remember its earlier answer.
    auto out = auth_call("POST", "/logout?scope=local", "", token);
    ASSERT_TRUE(out);
    auto after = credits(good);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 401) << "a signed-out token is no longer honoured";
}

// The record holds what the client sent, whatever the service made of it. route is the short name
// that scripts and requests_to use, while target is the full path with its query, so x=1 appears
// in target and not in route.
TEST_F(FakeServicesTest, RequestsAreRecordedAsTheyArrived) {
    // The byte FF never occurs in UTF-8, and the spacing is irregular, so a body that was parsed
    // and written out again would not compare equal.
    const std::string raw = "{\"email\": \"hal@example.com\",\n \"password\":\"\xff\"}";
    auth_call("POST", "/signup", raw);
    auth_call("POST", "/token?grant_type=refresh_token&x=1", R"({"refresh_token":"nope"})");
    httplib::Client(auth.base_url()).Get("/auth/v1/settings", {{"apikey", kKey}});

    const auto seen = auth.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].route, "POST /signup");
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/auth/v1/signup");
    EXPECT_EQ(seen[0].body, raw);
    // Header names are looked up without regard to case; the client sent this one as apikey.
    EXPECT_EQ(seen[0].header("APIKEY"), kKey);
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    // httplib's server can add this entry to a request's headers by itself, so the record has to
    // leave it out.
    EXPECT_FALSE(seen[0].has_header("REMOTE_ADDR")) << "only what the client sent";
    EXPECT_EQ(seen[1].route, "POST /token?grant_type=refresh_token");
    EXPECT_EQ(seen[1].target, "/auth/v1/token?grant_type=refresh_token&x=1");
    EXPECT_EQ(seen[2].route, "GET /settings") << "a request outside the service is recorded as well";
    EXPECT_TRUE(ai.requests().empty());
    auth.clear_requests();
    EXPECT_TRUE(auth.requests().empty());
}

#ifdef GLIMMORA_FAKE_SERVICES
// The program that end-to-end scripts run: announces both addresses, hands out codes over HTTP and
// ends when its input closes.
// Also the AI server's jobs, as end-to-end scripts drive them: a job that stays "processing" for
// the polls given, completed on demand, and every job request listed with its form's parts.
TEST(FakeServicesProgram, ServesUntilItsInputCloses) {
    // Element 0 of each pipe is the read end and element 1 the write end; in feeds the program's
    // standard input and out collects its standard output.
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        // If the child kept this copy of the write end, its input would never reach end of file
        // when the parent closes its own.
        close(in[1]);
        close(out[0]);
        // Five polls are more than the single one made before complete-jobs, so the completed
        // status below cannot come from polling alone.
        execl(GLIMMORA_FAKE_SERVICES, GLIMMORA_FAKE_SERVICES, "--apikey", kKey.c_str(), "--job-polls", "5",
              static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and buffers copied from the
        // test process.
        _exit(127);
    }
    close(in[0]);
    // With this write end still open in the parent, fgets would wait for ever on a program that
    // died silently; closed, it gets end of file.
    close(out[1]);
    FILE* lines = fdopen(out[0], "r");
    char auth_line[256] = {}, ai_line[256] = {};
    // Blocks until the program has announced itself, so no sleep is needed. Output to a pipe is
    // normally buffered, so the program has to flush these lines.
    ASSERT_TRUE(std::fgets(auth_line, sizeof auth_line, lines));
    ASSERT_TRUE(std::fgets(ai_line, sizeof ai_line, lines));
    std::smatch m_auth, m_ai;
    // std::smatch keeps iterators into the matched text, so the strings have to live as long as
    // the matches.
    const std::string auth_text = auth_line, ai_text = ai_line;
    // fgets keeps the newline, hence the one in the pattern. The group leaves out /auth/v1,
    // because the same client also calls paths under /__test.
    ASSERT_TRUE(std::regex_match(auth_text, m_auth, std::regex("auth (http://127\\.0\\.0\\.1:[0-9]+)/auth/v1\n")));
    ASSERT_TRUE(std::regex_match(ai_text, m_ai, std::regex("ai http://127\\.0\\.0\\.1:[0-9]+\n")));

    httplib::Client c(m_auth[1].str());
    auto up = c.Post("/auth/v1/signup", {{"apikey", kKey}}, R"({"email":"ivy@example.com","password":"password1"})",
                     "application/json");
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 200);
    auto code = c.Get("/__test/code?email=Ivy%40example.com");
    ASSERT_TRUE(code);
    ASSERT_EQ(code->status, 200);
    auto verified = c.Post("/auth/v1/verify", {{"apikey", kKey}},
                           json{{"email", "ivy@example.com"}, {"token", code->body}, {"type", "email"}}.dump(), "application/json");
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->status, 200) << verified->body;
    auto none = c.Get("/__test/code?email=nobody%40example.com");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 404);

    const json session = json::parse(verified->body);
    // Cuts the three characters of "ai " from the front and the newline from the end, four in all.
    httplib::Client ai(ai_text.substr(3, ai_text.size() - 4));
    const httplib::Headers who = {{"Authorization", "Bearer " + session["access_token"].get<std::string>()},
                                  {"X-Client-Id", session["user"]["id"].get<std::string>()}};
    // The order matters further down: file is at index 3 and prompt_profile at index 4. Only file
    // is given a filename.
    const httplib::MultipartFormDataItems form = {{"output_ratio", "auto", "", ""},
                                                  {"output_language", "es", "", ""},
                                                  {"request_id", "r-1", "", ""},
                                                  {"file", "png bytes", "1.png", "image/png"},
                                                  {"prompt_profile", "single_minimal_v1", "", ""}};
    auto submitted = ai.Post("/v1/jobs", who, form);
    ASSERT_TRUE(submitted);
    ASSERT_EQ(submitted->status, 200) << submitted->body;
    EXPECT_EQ(json::parse(submitted->body)["status"], "queued");
    auto running = ai.Get("/v1/jobs/job-1", who);
    ASSERT_TRUE(running);
    EXPECT_EQ(json::parse(running->body)["status"], "processing");
    ASSERT_TRUE(ai.Post("/__test/complete-jobs"));
    auto done = ai.Get("/v1/jobs/job-1", who);
    ASSERT_TRUE(done);
    const json job = json::parse(done->body);
    ASSERT_EQ(job["status"], "completed");
    auto picture = ai.Get(job["result_url"].get<std::string>(), who);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->body, FakeAiService::kSamplePng);
    auto listed = ai.Get("/__test/job-requests");
    ASSERT_TRUE(listed);
    const json requests = json::parse(listed->body);
    // The submission, two polls and the picture make four; calls under /__test are not listed.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0]["route"], "POST /v1/jobs");
    EXPECT_EQ(requests[0]["parts"][3], json({{"name", "file"}, {"filename", "1.png"}}));
    EXPECT_EQ(requests[0]["parts"][4], json({{"name", "prompt_profile"}, {"filename", nullptr}}));
    EXPECT_EQ(requests[1]["target"], "/v1/jobs/job-1");
    EXPECT_EQ(requests[3]["route"], "GET /v1/results/:name");

    // The child closed its copy, so this was the last write end and the program now reads end of
    // file.
    close(in[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);  // hangs until the run's time-out if the input is not watched
    // WEXITSTATUS has a meaning only after a normal exit, so a program ended by a signal fails on
    // the first half.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::fclose(lines);
}
#endif

}  // namespace
}  // namespace glimmora::fakes
