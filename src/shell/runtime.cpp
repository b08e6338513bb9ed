/*
 * Runs queued tasks on detached threads through two process-wide pools, one of fixed size and one
 * that grows on demand. A push puts the task in a queue under the pool's mutex; a worker takes it
 * out under the same mutex and runs it with the mutex released, so a task may itself push more
 * work. Tasks start in queue order but may overlap and finish in any order.
 */
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "shell/internal.h"

namespace shell {
namespace {

// An exception that left a thread's function would end the whole process, so it stops here and the
// worker goes on to its next task.
void run_task(const std::function<void()>& task) {
    try {
        task();
    } catch (const std::exception& e) {
        detail::log_line(std::string("shell: task failed: ") + e.what());
    } catch (...) {
        detail::log_line("shell: task failed with an unknown exception");
    }
}

// Sized once to the machine; its threads live as long as the process.
class FixedPool {
public:
    void push(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (!started_) {
                started_ = true;
                // hardware_concurrency may answer 0 when the count is unknown; the floor of 2
                // covers that.
                unsigned n = std::max(2u, std::thread::hardware_concurrency());
                for (unsigned i = 0; i < n; ++i) std::thread([this] { work(); }).detach();
            }
            queue_.push_back(std::move(task));
        }
        cv_.notify_one();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lk(mu_);
                cv_.wait(lk, [this] { return !queue_.empty(); });
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            run_task(task);
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool started_ = false;
};

// Grows while every thread is busy, up to a cap; past the cap work waits in the queue.
// Threads idle for a while leave, so a burst of blocking work does not pin threads forever.
class GrowingPool {
public:
    static constexpr unsigned kMaxThreads = 64;

    void push(std::function<void()> task) {
        bool grow = false;
        {
            std::lock_guard<std::mutex> lk(mu_);
            queue_.push_back(std::move(task));
            // idle_ still counts a thread that was notified but has not woken, so the queue length
            // is compared with it: with two idle threads, a second queued task starts no thread, a
            // third does.
            if (queue_.size() > idle_ && threads_ < kMaxThreads) {
                ++threads_;
                grow = true;
            }
        }
        if (grow) {
            try {
                std::thread([this] { work(); }).detach();
                // No notify is needed: the new thread looks at the queue before it waits.
                return;
            } catch (const std::system_error& e) {
                // The queued task waits for a running thread instead.
                std::lock_guard<std::mutex> lk(mu_);
                --threads_;
                detail::log_line(std::string("shell: cannot start a worker: ") + e.what());
            }
        }
        cv_.notify_one();
    }

private:
    void work() {
        std::unique_lock<std::mutex> lk(mu_);
        for (;;) {
            if (queue_.empty()) {
                ++idle_;
                // The predicate is checked once more at the time-out, so a task queued at the last
                // moment is still taken.
                bool got = cv_.wait_for(lk, std::chrono::seconds(30), [this] { return !queue_.empty(); });
                --idle_;
                if (!got) {
                    --threads_;
                    return;
                }
            }
            auto task = std::move(queue_.front());
            queue_.pop_front();
            lk.unlock();
            run_task(task);
            lk.lock();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    unsigned threads_ = 0;
    unsigned idle_ = 0;
};

FixedPool& fixed_pool() {
    // Never deleted: the detached workers go on using its mutex and queue while the process exits.
    static auto* p = new FixedPool;
    return *p;
}

GrowingPool& growing_pool() {
    static auto* p = new GrowingPool;
    return *p;
}

}  // namespace

void spawn(std::function<void()> task) { fixed_pool().push(std::move(task)); }

void spawn_blocking(std::function<void()> task) { growing_pool().push(std::move(task)); }

}  // namespace shell
