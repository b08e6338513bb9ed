#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#include "shell/internal.h"

namespace shell {
namespace {

enum class LoopState { NotStarted, Running, Ended };

// Leaked on purpose: detached workers may still post while static destructors run.
struct LoopGlobals {
    std::mutex mu;
    LoopState state = LoopState::NotStarted;
    std::atomic<int> pending{0};
    std::atomic<bool> main_known{false};
    std::thread::id main_id;
    // Main thread only.
    bool exiting = false;
    int exit_code = 0;
};

LoopGlobals& loop() {
    static auto* g = new LoopGlobals;
    return *g;
}

struct Posted {
    std::function<void()> fn;
};

gboolean run_posted(gpointer data) {
    auto* p = static_cast<Posted*>(data);
    try {
        p->fn();
    } catch (const std::exception& e) {
        detail::log_line(std::string("shell: main-thread task failed: ") + e.what());
    } catch (...) {
        detail::log_line("shell: main-thread task failed with an unknown exception");
    }
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
    delete static_cast<Posted*>(data);
    loop().pending.fetch_sub(1, std::memory_order_acq_rel);
}

void finish_exit(int code) {
    auto& g = loop();
    g.exiting = true;
    g.exit_code = code;
    auto& hooks = detail::app().hooks;
    if (hooks.on_run_event) hooks.on_run_event(RunEvent{RunEvent::Kind::Exit, code, nullptr});
    if (gtk_main_level() > 0) gtk_main_quit();
}

void handle_exit_request(std::optional<int> code) {
    if (loop().exiting) return;
    bool prevent = false;
    auto& hooks = detail::app().hooks;
    if (hooks.on_run_event) hooks.on_run_event(RunEvent{RunEvent::Kind::ExitRequested, code, &prevent});
    if (prevent && code != kRestartExitCode) return;
    finish_exit(code.value_or(0));
}

// Runs what was queued before the loop ended, so no waiter is left without its answer.
void end_loop() {
    auto& g = loop();
    {
        std::lock_guard<std::mutex> lk(g.mu);
        g.state = LoopState::Ended;
    }
    for (int i = 0; i < 10000 && g.pending.load(std::memory_order_acquire) > 0; ++i)
        g_main_context_iteration(nullptr, FALSE);
    detail::stop_instance_listener();
    g_main_context_release(g_main_context_default());
}

}  // namespace

namespace detail {

AppState& app() {
    static auto* a = new AppState;
    return *a;
}

void log_line(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Always queued, also on the main thread: callers rely on the function running after
// the current handler has returned.
bool post_main_raw(std::function<void()> fn) {
    auto& g = loop();
    std::lock_guard<std::mutex> lk(g.mu);
    if (g.state == LoopState::Ended) return false;
    g.pending.fetch_add(1, std::memory_order_acq_rel);
    GSource* src = g_idle_source_new();
    g_source_set_priority(src, G_PRIORITY_DEFAULT);
    g_source_set_callback(src, run_posted, new Posted{std::move(fn)}, free_posted);
    g_source_attach(src, g_main_context_default());
    g_source_unref(src);
    return true;
}

bool loop_running() {
    auto& g = loop();
    std::lock_guard<std::mutex> lk(g.mu);
    return g.state == LoopState::Running;
}

void on_last_window_closed() { handle_exit_request(std::nullopt); }

}  // namespace detail

bool is_main_thread() {
    auto& g = loop();
    return g.main_known.load(std::memory_order_acquire) && std::this_thread::get_id() == g.main_id;
}

bool has_main_thread() { return loop().main_known.load(std::memory_order_acquire); }

bool post_main(std::function<void()> fn) { return detail::post_main_raw(std::move(fn)); }

bool request_exit(int code) {
    {
        auto& g = loop();
        std::lock_guard<std::mutex> lk(g.mu);
        if (g.state != LoopState::Running) return false;
    }
    return post_main([code] { handle_exit_request(code); });
}

void exit_now(int code) {
    detail::stop_instance_listener();
    std::fflush(nullptr);
    _exit(code);
}

int run(Config config, Hooks hooks, int argc, char** argv) {
    auto& g = loop();
    // WebKit and our X11 calls (input shapes, window ids) need the X11 backend even on a
    // Wayland session.
    setenv("GDK_BACKEND", "x11", 1);
    detail::prepare_web_environment();
    detail::keep_gl_out_of_this_process();
    g.main_id = std::this_thread::get_id();
    g.main_known.store(true, std::memory_order_release);
    // gtk_init would end the process itself; the caller decides how a failed start ends.
    if (!gtk_init_check(&argc, &argv)) {
        const char* display = std::getenv("DISPLAY");
        detail::log_line(std::string("shell: cannot open the display ") + (display ? display : "(none)"));
        return 1;
    }
    auto& a = detail::app();
    a.config = std::move(config);
    a.hooks = std::move(hooks);
    // Said where the user looks too: nobody reads the standard error of a program started from
    // the desktop.
    auto start_failed = [&a](const std::string& line) {
        detail::log_line(line);
        end_loop();
        if (a.hooks.on_start_failure) a.hooks.on_start_failure(line);
        return 1;
    };
    // Held for the whole run so that g_main_context_* never runs a foreign thread's work
    // inline, also before gtk_main starts and while setup runs.
    g_main_context_acquire(g_main_context_default());
    detail::settle_gl_environment();

    if (!a.config.single_instance_dir.empty()) {
        std::vector<std::string> args(argv, argv + argc);
        auto handed = hand_off_to_running_instance(a.config, args);
        if (handed.outcome == HandOff::Outcome::Delivered) {
            end_loop();
            return 0;
        }
        if (handed.outcome == HandOff::Outcome::Undeliverable) return start_failed(handed.reason);
        if (handed.outcome == HandOff::Outcome::GuardFailed) detail::log_line(handed.reason);
        // The guard fails closed: without the guard and its listener no second full instance runs.
        std::vector<std::string> dirs{a.config.single_instance_dir};
        dirs.insert(dirs.end(), a.config.more_instance_dirs.begin(), a.config.more_instance_dirs.end());
        for (const auto& dir : dirs)
            if (handed.outcome == HandOff::Outcome::GuardFailed || !detail::start_instance_listener(dir))
                return start_failed("shell: the single-instance guard could not start in " + dir);
    }
    {
        std::lock_guard<std::mutex> lk(g.mu);
        g.state = LoopState::Running;
    }

    // Over the static pixels, which outlive every window: nothing is copied.
    if (a.config.default_icon_rgba && a.config.default_icon_width > 0 && a.config.default_icon_height > 0) {
        GdkPixbuf* icon = gdk_pixbuf_new_from_data(a.config.default_icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                                   a.config.default_icon_width, a.config.default_icon_height,
                                                   a.config.default_icon_width * 4, nullptr, nullptr);
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }

    for (const auto& b : a.config.windows) {
        auto w = build_window(b);
        if (!w) return start_failed(w.error().message);
    }
    if (a.hooks.setup) {
        std::optional<std::string> failure;
        try {
            auto s = a.hooks.setup();
            if (!s) failure = s.error().message;
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "setup failed";
        }
        if (failure) return start_failed(*failure);
    }
    if (!g.exiting) gtk_main();
    end_loop();
    return g.exit_code;
}

}  // namespace shell
