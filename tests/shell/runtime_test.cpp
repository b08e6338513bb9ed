// The worker pools.
#include <thread>

#include "harness.h"

namespace shelltest {
namespace {

// Counts arrivals; every task waits until all have arrived, so they finish only when the
// pool ran all of them at the same time.
struct Gathering {
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0, finished = 0, saw_everyone = 0;

    void arrive_and_wait(int everyone) {
        std::unique_lock<std::mutex> lk(mu);
        ++arrived;
        cv.notify_all();
        // The wait releases mu so that others can arrive. A task that times out still counts as
        // finished but not in saw_everyone, so a pool that is too small fails the check instead of
        // hanging.
        if (cv.wait_for(lk, kDeadline, [&] { return arrived >= everyone; })) ++saw_everyone;
        ++finished;
        cv.notify_all();
    }
    bool wait_finished(int n) {
        std::unique_lock<std::mutex> lk(mu);
        return cv.wait_for(lk, kDeadline + 5s, [&] { return finished >= n; });
    }
};

TEST(Runtime, BlockingPoolGrowsPastTheMachinesCores) {
    // hardware_concurrency may return 0, hence the floor of 2. With 4 cores n is 12, so 12 tasks
    // must block at once.
    const int n = static_cast<int>(std::max(2u, std::thread::hardware_concurrency())) + 8;
    auto g = std::make_shared<Gathering>();
    for (int i = 0; i < n; ++i) shell::spawn_blocking([g, n] { g->arrive_and_wait(n); });
    ASSERT_TRUE(g->wait_finished(n));
    EXPECT_EQ(g->saw_everyone, n);
}

TEST(Runtime, AThrowingTaskDoesNotStopThePool) {
    const int workers = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    // Throws once more than there are counted workers, so losing a thread per throw would leave
    // none for the tasks below.
    for (int i = 0; i <= workers; ++i) {
        shell::spawn([] { throw std::runtime_error("expected failure in a test task"); });
        shell::spawn_blocking([] { throw 42; });
    }
    auto g = std::make_shared<Gathering>();
    for (int i = 0; i < workers; ++i) shell::spawn([g] { g->arrive_and_wait(1); });
    for (int i = 0; i < 4; ++i) shell::spawn_blocking([g] { g->arrive_and_wait(1); });
    EXPECT_TRUE(g->wait_finished(workers + 4));
}

}  // namespace
}  // namespace shelltest
