// GTK work of the platform (clipboard, hot keys, tray) must run on the thread that runs the
// GLib main loop. That thread is the shell's main thread, or, before the shell runs (tests,
// start-up), whichever thread owns the default main context.
#pragma once

#include <glib.h>


#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "shell/shell.h"

namespace glimmora::platform::linux_main {

inline bool on_main_thread() {
    return shell::is_main_thread() || g_main_context_is_owner(g_main_context_default());
}

// Runs fn on the main thread and waits up to `timeout` for it. nullopt when the main thread
// does not take the job in time; such a job is then dropped, never run late, so a caller
// that reported a failure has not changed anything behind its own back.
template <class T>
std::optional<T> call_on_main(std::function<T()> fn, std::chrono::milliseconds timeout) {
    if (on_main_thread()) return fn();

    enum class Phase { Queued, Running, Done, Dropped };
    struct Job {
        std::mutex mu;
        std::condition_variable cv;
        Phase phase = Phase::Queued;
        std::optional<T> result;
    };
    auto job = std::make_shared<Job>();
    const bool posted = shell::post_main([job, fn = std::move(fn)] {
        {
            std::lock_guard<std::mutex> g(job->mu);
            if (job->phase != Phase::Queued) return;
            job->phase = Phase::Running;
        }
        std::optional<T> r;
        try {
            r = fn();
        } catch (...) {
        }
        std::lock_guard<std::mutex> g(job->mu);
        job->result = std::move(r);
        job->phase = Phase::Done;
        job->cv.notify_all();
    });
    if (!posted) return std::nullopt;

    std::unique_lock<std::mutex> lk(job->mu);
    if (!job->cv.wait_for(lk, timeout, [&] { return job->phase == Phase::Done; })) {
        if (job->phase == Phase::Queued) {
            job->phase = Phase::Dropped;
            return std::nullopt;
        }
        // Already started: its effect happens, so its answer is the truthful one.
        job->cv.wait(lk, [&] { return job->phase == Phase::Done; });
    }
    return std::move(job->result);
}

}  // namespace glimmora::platform::linux_main
