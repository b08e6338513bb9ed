// One sign-in request to the loopback stand-in service, a fresh connection each time: the
// median and the worst of 200, as the account's flows pay them on top of the real service.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "account/auth_client.h"
#include "account/auth_codes.h"
#include "fakes/fake_auth_service.h"

using namespace glimmora;

int main() {
    fakes::FakeAuthService fake("bench-key");
    AuthService service;
    service.base_url = fake.auth_url();
    service.key = "bench-key";
    std::vector<double> ms;
    int failed = 0;
    for (int i = 0; i < 200; ++i) {
        fake.script("POST /recover", fakes::reply(200, "{}"));
        const auto start = std::chrono::steady_clock::now();
        auto r = auth_request(service, "POST", "/recover", Json::object({{"email", "bench@example.com"}}), std::nullopt,
                              kAuthSend);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!r) ++failed;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("auth_request to the loopback service, 200 requests: median %.2f ms, worst %.2f ms, failed %d\n",
                ms[ms.size() / 2], ms.back(), failed);
    return failed == 0 ? 0 : 1;
}
