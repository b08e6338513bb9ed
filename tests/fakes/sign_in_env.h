// The loopback sign-in service in force for one test: its address, key and project in the
// environment the program reads on every request, a credential store of the test's own, and a
// sign-in that skips the flows for tests about what comes after it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "account/auth_client.h"
#include "account/auth_codes.h"
#include "account/auth_session.h"
#include "fakes/credential_store_fake.h"
#include "fakes/fake_auth_service.h"

namespace glimmora::fakes {

inline constexpr char kSignInKey[] = "sb_publishable_test_key";
// Where the test project's sign-in is stored.
inline constexpr char kSignInTarget[] = "Glimmora/Supabase/testref";

class SignInEnv {
public:
    explicit SignInEnv(const FakeAuthService& fake) : store(std::make_shared<FakeCredentialStore>()) {
        platform::install_credential_store(store);
        ::setenv("GLIMMORA_AUTH_SERVICE_URL", fake.auth_url().c_str(), 1);
        ::setenv("GLIMMORA_TEST_AUTH_KEY", fake.apikey().c_str(), 1);
        ::setenv("GLIMMORA_TEST_PROJECT_REF", "testref", 1);
    }
    ~SignInEnv() {
        ::unsetenv("GLIMMORA_AUTH_SERVICE_URL");
        ::unsetenv("GLIMMORA_TEST_AUTH_KEY");
        ::unsetenv("GLIMMORA_TEST_PROJECT_REF");
    }
    SignInEnv(const SignInEnv&) = delete;
    SignInEnv& operator=(const SignInEnv&) = delete;

    // Signs `email` in at `fake` (making the account first when it has none) and stores the
    // session in `slot` and the store, as a sign-in would. Fails the test when it cannot.
    static void sign_in(FakeAuthService& fake, std::optional<AuthSession>& slot, const std::string& email = "a@x.y",
                        const std::string& password = "password-1") {
        if (!fake.user_id(email)) fake.add_user(email, password);
        auto service = auth_service();
        ASSERT_TRUE(service) << service.error().display();
        auto answer = auth_request(service.value(), "POST", "/token?grant_type=password",
                                   Json::object({{"email", email}, {"password", password}}), std::nullopt,
                                   kAuthCredentials);
        ASSERT_TRUE(answer) << answer.error().display();
        auto token = read_token_response(answer.value());
        ASSERT_TRUE(std::holds_alternative<TokenResponse>(token));
        auto stored =
            store_session(slot, service.value(), std::get<TokenResponse>(token), std::chrono::steady_clock::now());
        ASSERT_TRUE(stored) << stored.error().display();
        fake.clear_requests();
    }

    std::shared_ptr<FakeCredentialStore> store;
};

}  // namespace glimmora::fakes
