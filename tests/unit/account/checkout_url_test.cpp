/*
 * Tests the gate that a checkout address has to pass before it is handed on. check_checkout_url
 * takes an address and the configured host and either accepts or refuses it, and
 * checkout_url_from_answer takes the address out of a service's JSON answer and applies the same
 * kind of test. The cases are pure calls on strings and JSON, with no shared state and no order
 * between them. Refusals carry one common message, so a failing row is identified by the address
 * printed with it.
 */
#include <gtest/gtest.h>

#include <string>

#include "account/checkout_url.h"

using namespace glimmora;

namespace {

constexpr const char* kHost = "pay.example";
const std::string kInvalid = "支付链接无效";

// A valid address of exactly `bytes` bytes.
std::string address_of_length(std::size_t bytes) {
    // The fixed part is 25 bytes long, so 2048 needs 2023 letters. A length below 25 would make
    // the unsigned subtraction wrap around.
    std::string url = "https://pay.example/test/";
    url.append(bytes - url.size(), 'a');
    return url;
}

}  // namespace

TEST(CheckoutUrl, AcceptsOnlyTheProvidersTestPagesReadAlikeByEveryUrlReader) {
    struct Case {
        std::string url;
        bool ok;
    } cases[] = {
        {"https://pay.example/test/", true},
        {"https://www.pay.example/test/c/cs_test_a1?x=1&y=%2F#fid%3D2", true},
        {"https://PAY.Example/test/x", true},
        {"https://WWW.pay.example/test/x", true},
        {"https://pay.example:443/test/x", true},
        {"https://pay.example/test/.well-known/...", true},
        {address_of_length(2048), true},
        {address_of_length(2049), false},
        // Ports: only the scheme's own, written plainly.
        {"https://pay.example:8443/test/", false},
        {"https://pay.example:/test/", false},
        {"https://pay.example:0443/test/", false},
        // User information, also where it would hide the real host.
        {"https://user@pay.example/test/", false},
        {"https://user:pw@pay.example/test/", false},
        {"https://pay.example@evil.example/test/", false},
        {"https://pay%2Eexample/test/", false},
        // The path.
        {"https://pay.example/test", false},
        {"https://pay.example/tests/", false},
        {"https://pay.example/live/test/", false},
        {"https://pay.example", false},
        {"https://pay.example?/test/", false},
        {"https://pay.example#/test/", false},
        {"https://pay.example//test/", false},
        {"https://pay.example/test/../live", false},
        {"https://pay.example/test/%2E%2e/x", false},
        {"https://pay.example/test/.%2E", false},
        {"https://pay.example/test/./x", false},
        {"https://pay.example/test/x/.", false},
        // Scheme and host.
        {"HTTPS://pay.example/test/", false},
        {"http://pay.example/test/", false},
        {"https:///pay.example/test/", false},
        {"https://other.example/test/", false},
        {"https://pay.example.evil/test/", false},
        {"https://evilpay.example/test/", false},
        {"https://www.www.pay.example/test/", false},
        {"https://pay.example./test/", false},
        {"https://[::1]/test/", false},
        // Characters one reader drops, turns or refuses and the other keeps.
        {"https://pay.example/test/a b", false},
        {" https://pay.example/test/", false},
        {"https://pay.example/test/\n", false},
        {"https://pay.exam\nple/test/", false},
        {"https://pay.example/te\tst/", false},
        {"https://pay.example\\test/", false},
        {"https:\\\\pay.example/test/", false},
        {"https://pay.example/test/caf\u00e9", false},
        {"https://pay.example/test/\u00a0", false},
        {"https://pay.example/test/%zz", false},
        {"https://pay.example/test/%2", false},
        {"https://pay.example/test/<x>", false},
        {"https://pay.example/test/#a#b", false},
    };
    for (const auto& c : cases) {
        auto got = check_checkout_url(c.url, kHost);
        EXPECT_EQ(got.ok(), c.ok) << c.url;
        // The error may be read only after a refusal, so accepted rows skip this check.
        if (!got.ok()) {
            EXPECT_EQ(got.error().display(), kInvalid) << c.url;
        }
    }
}

TEST(CheckoutUrl, NoConfiguredHostAcceptsNothing) {
    // The same address passes when the host is configured, so the empty host alone is the reason
    // for the refusal.
    auto got = check_checkout_url("https://pay.example/test/", "");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().display(), kInvalid);
}

TEST(CheckoutUrl, AnswerGivesTheAddressExactlyAsReceived) {
    // Capitals in the host, the default port and %41 are all things a URL library might rewrite.
    // Equality with the input shows that none was normalised.
    const std::string as_sent = "https://WWW.Pay.example:443/test/c/cs_test?q=%41";
    auto got = checkout_url_from_answer(Json{{"checkout_url", as_sent}, {"other", 1}}, kHost);
    ASSERT_TRUE(got.ok()) << got.error().display();
    EXPECT_EQ(got.value(), as_sent);

    // The first five answers lack a string under checkout_url. The last has one, but its path is
    // not the test path.
    for (const Json& answer : {Json{{"url", as_sent}}, Json{{"checkout_url", 5}}, Json{{"checkout_url", nullptr}},
                               Json(nullptr), Json::array({as_sent}), Json{{"checkout_url", "https://pay.example/live/"}}}) {
        auto bad = checkout_url_from_answer(answer, kHost);
        ASSERT_FALSE(bad.ok()) << answer.dump();
        EXPECT_EQ(bad.error().display(), kInvalid) << answer.dump();
    }
}
