// A window list the test writes.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/window_list.h"

namespace glimmora::testing {

// Answers window queries with a copy of the list the test has set, counting each query.
class FakeWindowLister : public platform::WindowLister {
public:
    // Hold it to touch `windows` or `calls` while another thread may call list(), which locks it
    // itself.
    std::mutex mu;
    std::vector<platform::WindowCandidate> windows;  // topmost first
    int calls = 0;

    std::vector<platform::WindowCandidate> list() override {
        std::lock_guard<std::mutex> g(mu);
        ++calls;
        return windows;
    }
};

// Returns the very object it installs, so the test can change `windows` later.
inline std::shared_ptr<FakeWindowLister> install_fake_window_lister() {
    auto l = std::make_shared<FakeWindowLister>();
    platform::install_window_lister(l);
    return l;
}

}  // namespace glimmora::testing
