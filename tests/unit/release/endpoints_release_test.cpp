// The sign-in addresses as the program users run reads them: this test is built from the
// source alone, without the test hooks, the way scripts/run and scripts/install build it.
#include <gtest/gtest.h>

#include <cstring>

#include "account/endpoints.h"

using namespace glimmora;

TEST(ReleaseBuild, TheEnvironmentNamesNoSignInServiceButMayNameTheAiService) {
    ServiceEndpoints built;
    built.auth_url = "https://built.example/auth/v1";
    built.auth_key = "built-key";
    built.auth_project = "built-project";
    built.ai_url = "https://ai.built.example";
    built.checkout_host = "pay.built.example";
    const EnvReader env = [](const char* name) -> const char* {
        if (std::strcmp(name, "GLIMMORA_AUTH_SERVICE_URL") == 0) return "http://127.0.0.1:9";
        if (std::strcmp(name, "GLIMMORA_TEST_AUTH_KEY") == 0) return "test-key";
        if (std::strcmp(name, "GLIMMORA_TEST_PROJECT_REF") == 0) return "test-project";
        if (std::strcmp(name, "GLIMMORA_TEST_CHECKOUT_HOST") == 0) return "pay.test.example";
        if (std::strcmp(name, "GLIMMORA_AI_SERVICE_URL") == 0) return "http://127.0.0.1:10";
        return nullptr;
    };
    const ServiceEndpoints got = current_service_endpoints(built, env);
    EXPECT_EQ(got.auth_url, built.auth_url);
    EXPECT_EQ(got.auth_key, built.auth_key);
    EXPECT_EQ(got.auth_project, built.auth_project);
    EXPECT_EQ(got.checkout_host, built.checkout_host);
    EXPECT_EQ(got.ai_url, built.ai_url);
    // The AI service's address is the one variable every build reads.
    const auto ai = ai_service_base_url(built.ai_url, env);
    ASSERT_TRUE(ai.ok());
    EXPECT_EQ(ai.value(), "http://127.0.0.1:10");
}
