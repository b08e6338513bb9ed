/*
 * Checks how the sign-in and AI service addresses are settled from built-in values and environment
 * variables. The table tests hand the functions a lookup over a private map, so each row starts
 * from an empty environment; the last test sets real process variables and removes them at its
 * end. Standard error is captured around each table call, because a refused address is judged by
 * what is returned and by the number of lines printed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "account/endpoints.h"

using namespace glimmora;

namespace {

// An environment of its own, so a case never depends on the process's.
struct FakeEnvironment {
    // A name missing from this map reads as unset, which is not the same as a name whose value is
    // blank.
    std::map<std::string, std::string> vars;
    // The lambda holds a pointer to this object and returns pointers into the map's strings. The
    // reader must not outlive the FakeEnvironment, and vars is filled before the call that reads
    // it.
    EnvReader reader() const {
        return [this](const char* name) -> const char* {
            auto it = vars.find(name);
            return it == vars.end() ? nullptr : it->second.c_str();
        };
    }
};

// Counts newline characters, so text after the last newline adds nothing: "a\nb" gives 1. A
// warning has to end its line to be counted.
int line_count(const std::string& s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

// Each sign-in value here differs from its counterpart among the test values, so a built value
// that slips through a replacement shows up as a mismatch.
const ServiceEndpoints kBuilt{"https://abcdefghijklmnopqrst.example.co/auth/v1", "built-key", "abcdefghijklmnopqrst",
                              "https://ai.example.com", "pay.example"};

}  // namespace

TEST(AiServiceBaseUrl, AcceptsHttpsAndLoopbackWithPortOnly) {
    // An address that was given but is unacceptable and no address from either source are separate
    // refusals. The rows tell them apart by the exact text, so rewording a message means changing
    // it here too.
    const std::string invalid = "AI 服务配置无效";
    const std::string unconfigured = "AI 整理尚未配置";
    struct Case {
        std::optional<std::string> env;  // GLIMMORA_AI_SERVICE_URL; nullopt: unset
        std::string built;
        std::string want;  // the address, or the error text
        bool ok;
    } cases[] = {
        // The host of this one is other.example: a token would leave in clear text.
        {"http://localhost:@other.example", "", invalid, false},
        {"http://127.0.0.1:@other.example/", "", invalid, false},
        {"http://localhost:8080", "", "http://localhost:8080", true},
        {"http://localhost:8080/", "", "http://localhost:8080", true},
        {"http://127.0.0.1:8080/v1//", "", "http://127.0.0.1:8080/v1", true},
        {"http://127.0.0.1:99999", "", "http://127.0.0.1:99999", true},
        {"http://127.0.0.1:123456", "", invalid, false},
        {"http://localhost:80x", "", invalid, false},
        {"http://localhost:8080?x=1", "", invalid, false},
        {"http://localhost", "", invalid, false},
        {"http://localhost:", "", invalid, false},
        {"http://localhost.example.com:8080", "", invalid, false},
        {"http://ai.example.com:8080", "", invalid, false},
        {"HTTPS://ai.example.com", "", invalid, false},
        {"ftp://ai.example.com", "", invalid, false},
        {"///", "", invalid, false},
        {"  https://env.example.com//  ", "https://ai.example.com", "https://env.example.com", true},
        {"https://env.example.com/v2", "", "https://env.example.com/v2", true},
        // The environment wins over the built address, whichever is https.
        {"http://localhost:9000", "https://ai.example.com", "http://localhost:9000", true},
        // Blank or non-UTF-8 counts as not given.
        {" \t\u3000", "https://ai.example.com/", "https://ai.example.com", true},
        {"\xFF", "https://ai.example.com", "https://ai.example.com", true},
        {std::nullopt, " https://ai.example.com ", "https://ai.example.com", true},
        {std::nullopt, "", unconfigured, false},
        {"   ", "", unconfigured, false},
        {std::nullopt, "http://ai.example.com", invalid, false},
    };
    for (const auto& c : cases) {
        FakeEnvironment env;
        // Set only when the row has a value, so nullopt reaches the code as a null pointer and
        // blanks reach it as a real string.
        if (c.env) env.vars["GLIMMORA_AI_SERVICE_URL"] = *c.env;
        const std::string label = c.env.value_or("(unset)") + " / built " + c.built;
        // gtest allows one capture of standard error at a time, so nothing may return between this
        // line and GetCapturedStderr.
        testing::internal::CaptureStderr();
        auto got = ai_service_base_url(c.built, env.reader());
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(got.ok(), c.ok) << label;
        // One comparison serves both outcomes, since want holds the address or the message; the
        // accessor follows got, so neither is called in the wrong state.
        EXPECT_EQ(got.ok() ? got.value() : got.error().display(), c.want) << label;
        // A refused environment value is said once on standard error, without its text (it
        // may carry credentials).
        const bool env_refused = !c.ok && c.want == invalid && c.env.has_value();
        EXPECT_EQ(line_count(err), env_refused ? 1 : 0) << label << ": " << err;
        EXPECT_EQ(err.find("example"), std::string::npos) << label << ": " << err;
    }
}

// The address variable switches address, key, project and checkout host together. Blank or unset
// keeps all the built values even when test values are present; a refused address empties all
// four, so neither the test key nor the built one is used. The AI address comes through as built
// in every row.
TEST(CurrentServiceEndpoints, LoopbackTestServiceReplacesEveryBuiltSignInValue) {
    struct Case {
        std::optional<std::string> url;  // GLIMMORA_AUTH_SERVICE_URL
        bool with_test_values;
        ServiceEndpoints want;
        // Tied to a refused address alone; missing test values give empty fields without a
        // warning.
        bool warns;
    } cases[] = {
        {std::nullopt, true, kBuilt, false},
        {"  ", true, kBuilt, false},
        {"  http://127.0.0.1:5400/  ", true,
         {"http://127.0.0.1:5400", "test-key", "testproject", kBuilt.ai_url, "pay.test"}, false},
        {"http://localhost:5400/auth/v1/", true,
         {"http://localhost:5400/auth/v1", "test-key", "testproject", kBuilt.ai_url, "pay.test"}, false},
        // One trailing "/" goes, not more.
        {"http://localhost:5400//", true,
         {"http://localhost:5400/", "test-key", "testproject", kBuilt.ai_url, "pay.test"}, false},
        // Unset test values stay empty rather than falling back to the built project.
        {"http://localhost:5400", false, {"http://localhost:5400", "", "", kBuilt.ai_url, ""}, false},
        // Anything but loopback with a port: nothing in force, said on standard error.
        {"https://abcdefghijklmnopqrst.example.co/auth/v1", true, {"", "", "", kBuilt.ai_url, ""}, true},
        {"http://auth.example.com:5400", true, {"", "", "", kBuilt.ai_url, ""}, true},
        {"http://localhost", true, {"", "", "", kBuilt.ai_url, ""}, true},
        {"http://localhost:/auth/v1", true, {"", "", "", kBuilt.ai_url, ""}, true},
        {"http://localhost:80x", true, {"", "", "", kBuilt.ai_url, ""}, true},
        {"http://localhost:@other.example", true, {"", "", "", kBuilt.ai_url, ""}, true},
        {"http://127.0.0.1:123456", true, {"", "", "", kBuilt.ai_url, ""}, true},
        {"http://127.0.0.1.example.com:5400", true, {"", "", "", kBuilt.ai_url, ""}, true},
    };
    for (const auto& c : cases) {
        FakeEnvironment env;
        if (c.url) env.vars["GLIMMORA_AUTH_SERVICE_URL"] = *c.url;
        if (c.with_test_values) {
            // The blank and the newline are there to be trimmed, since the rows expect plain
            // test-key.
            env.vars["GLIMMORA_TEST_AUTH_KEY"] = " test-key\n";
            env.vars["GLIMMORA_TEST_PROJECT_REF"] = "testproject";
            env.vars["GLIMMORA_TEST_CHECKOUT_HOST"] = "pay.test";
        }
        const std::string label = c.url.value_or("(unset)");
        testing::internal::CaptureStderr();
        const ServiceEndpoints got = current_service_endpoints(kBuilt, env.reader());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got.auth_url, c.want.auth_url) << label;
        EXPECT_EQ(got.auth_key, c.want.auth_key) << label;
        EXPECT_EQ(got.auth_project, c.want.auth_project) << label;
        EXPECT_EQ(got.ai_url, c.want.ai_url) << label;
        EXPECT_EQ(got.checkout_host, c.want.checkout_host) << label;
        EXPECT_EQ(line_count(err), c.warns ? 1 : 0) << label << ": " << err;
    }
}

TEST(CurrentServiceEndpoints, SignInIsConfiguredOnlyWithServiceKeyAndProject) {
    EXPECT_TRUE(kBuilt.auth_configured());
    // Pointers to members let one loop empty a single field in a fresh copy, which shows that each
    // of the three is enough on its own to turn sign-in off.
    for (auto drop : {&ServiceEndpoints::auth_url, &ServiceEndpoints::auth_key, &ServiceEndpoints::auth_project}) {
        ServiceEndpoints e = kBuilt;
        e.*drop = "";
        EXPECT_FALSE(e.auth_configured());
    }
}

// The program's own entry points read the process environment afresh on every call.
TEST(CurrentServiceEndpoints, ProcessEnvironmentIsReadOnEveryCall) {
    // The last argument, 1, overwrites a value the process may have been started with.
    ASSERT_EQ(setenv("GLIMMORA_AUTH_SERVICE_URL", "http://127.0.0.1:5401", 1), 0);
    ASSERT_EQ(setenv("GLIMMORA_TEST_PROJECT_REF", "firstproject", 1), 0);
    ASSERT_EQ(setenv("GLIMMORA_AI_SERVICE_URL", "http://localhost:5402/", 1), 0);
    EXPECT_EQ(current_service_endpoints().auth_url, "http://127.0.0.1:5401");
    EXPECT_EQ(current_service_endpoints().auth_project, "firstproject");
    auto ai = ai_service_base_url();
    ASSERT_TRUE(ai.ok()) << ai.error().display();
    EXPECT_EQ(ai.value(), "http://localhost:5402");

    // Every second value differs from its first, so an answer remembered from the first round
    // would fail below.
    ASSERT_EQ(setenv("GLIMMORA_AUTH_SERVICE_URL", "http://localhost:5403/", 1), 0);
    ASSERT_EQ(setenv("GLIMMORA_TEST_PROJECT_REF", "secondproject", 1), 0);
    ASSERT_EQ(setenv("GLIMMORA_AI_SERVICE_URL", "https://ai.example.org", 1), 0);
    EXPECT_EQ(current_service_endpoints().auth_url, "http://localhost:5403");
    EXPECT_EQ(current_service_endpoints().auth_project, "secondproject");
    ai = ai_service_base_url();
    ASSERT_TRUE(ai.ok()) << ai.error().display();
    EXPECT_EQ(ai.value(), "https://ai.example.org");

    // These variables are process-wide and would be seen by later tests, so they are removed here.
    for (const char* name : {"GLIMMORA_AUTH_SERVICE_URL", "GLIMMORA_TEST_PROJECT_REF", "GLIMMORA_AI_SERVICE_URL"})
        unsetenv(name);
    // Compared with built_service_endpoints rather than a literal, because the build decides that
    // value.
    EXPECT_EQ(current_service_endpoints().auth_url, built_service_endpoints().auth_url);
}
