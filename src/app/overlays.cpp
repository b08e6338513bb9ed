#include "app/overlays.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "app/capture_actions.h"
#include "app/commands.h"
#include "app/neighbours.h"
#include "app/opening_keys.h"
#include "app/page_watch.h"
#include "app/parking.h"
#include "app/state.h"
#include "app/timing.h"
#include "app/tray.h"
#include "app/windows.h"
#include "capture/bmp.h"
#include "capture/collection.h"
#include "capture/curtain_picture.h"
#include "encode/png.h"
#include "platform/curtain.h"
#include "platform/screen_grab.h"
#include "platform/window_list.h"
#include "util/log.h"
#include "util/thread.h"

namespace glimmora {

namespace {

// Bumped by every restore: a hide job that runs after its waiter gave up must not hide
// overlays that were brought back in the meantime.
std::atomic<std::uint64_t> g_hide_epoch{0};

std::optional<std::uint32_t> overlay_index(const std::string& label) {
    static const std::string prefix = "overlay-";
    if (label.rfind(prefix, 0) != 0 || label.size() == prefix.size() || label.size() > prefix.size() + 10)
        return std::nullopt;
    std::uint64_t n = 0;
    for (std::size_t i = prefix.size(); i < label.size(); ++i) {
        if (label[i] < '0' || label[i] > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(label[i] - '0');
    }
    if (n > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

std::vector<std::string> overlay_labels() {
    std::vector<std::string> out;
    for (auto& l : shell::window_labels())
        if (l.rfind("overlay-", 0) == 0) out.push_back(l);
    return out;
}

bool holds(const MonitorInfo& m, const std::optional<platform::Point>& p) { return p && m.contains(p->x, p->y); }

// The keyboard hold of an opening lives on the main thread, with the platform's key events.
void on_main(std::function<void()> fn) {
    if (shell::is_main_thread())
        fn();
    else
        (void)shell::post_main(std::move(fn));
}

bool generation_is(std::uint64_t generation) { return current_overlay_generation() == generation; }

#ifdef GLIMMORA_TEST_HOOKS
// Tests that must see what stands in for slow pages hold back the pages' ready reports and the
// fallback until they release them, whatever the machine's speed: with the folder
// GLIMMORA_TEST_HOLD_OVERLAYS set, the file `ready-<n>` there releases the ready reports of the
// run's n-th capture and `fallback-<n>` its fallback.
struct HeldCaptures {
    std::mutex mu;
    std::map<std::uint64_t, unsigned> ordinal_of;  // by generation
    unsigned count = 0;
};

HeldCaptures& held_captures() {
    static HeldCaptures h;
    return h;
}

void note_held_capture(std::uint64_t generation) {
    if (!std::getenv("GLIMMORA_TEST_HOLD_OVERLAYS")) return;
    auto& h = held_captures();
    std::lock_guard<std::mutex> g(h.mu);
    h.ordinal_of[generation] = ++h.count;
}

// Runs `step` on the main thread once the test releases it; whether the hook holds it.
bool hold_for_test(const char* what, std::uint64_t generation, std::function<void()> step) {
    const char* folder = std::getenv("GLIMMORA_TEST_HOLD_OVERLAYS");
    if (!folder) return false;
    unsigned n = 0;
    {
        auto& h = held_captures();
        std::lock_guard<std::mutex> g(h.mu);
        if (auto it = h.ordinal_of.find(generation); it != h.ordinal_of.end()) n = it->second;
    }
    const std::string name = std::string(what) + "-" + std::to_string(n);
    const std::string path = std::string(folder) + "/" + name;
    shell::spawn_blocking([path, name, step = std::move(step)] {
        while (::access(path.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        shell::post_main([name, step] {
            step();
            log_timing("soltado-" + name);
        });
    });
    return true;
}
#endif

}  // namespace

PendingOverlays& pending_overlays() {
    static PendingOverlays p;
    return p;
}

std::uint64_t current_overlay_generation() {
    auto& p = pending_overlays();
    std::lock_guard<std::mutex> g(p.mu);
    return p.generation;
}

bool overlay_awaited(std::uint64_t generation, std::uint32_t monitor_id) {
    auto& p = pending_overlays();
    std::lock_guard<std::mutex> g(p.mu);
    return p.generation == generation && std::find(p.shown.begin(), p.shown.end(), monitor_id) == p.shown.end();
}

std::string overlay_label(std::uint32_t monitor_id) { return "overlay-" + std::to_string(monitor_id); }

std::size_t cursor_monitor_index(const std::vector<MonitorInfo>& monitors, const std::optional<platform::Point>& cursor) {
    for (std::size_t i = 0; i < monitors.size(); ++i)
        if (holds(monitors[i], cursor)) return i;
    for (std::size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].is_primary) return i;
    return 0;
}

bool overlay_focus_candidate(const PendingOverlay& removed, const std::vector<PendingOverlay>& remaining,
                             const std::optional<platform::Point>& cursor) {
    if (!cursor || remaining.empty()) return true;
    for (const auto& e : remaining)
        if (holds(e.monitor, cursor)) return holds(removed.monitor, cursor);
    return true;
}

// ------------------------------------------------------------------------------- windows

Res<shell::Window> build_overlay_window(const std::string& label, std::uint32_t monitor_index) {
    auto b = floating_window_builder(label, "overlay.html?monitor=" + std::to_string(monitor_index));
    b.shadow = false;
    // Apart from the other pages, which stay responsive while a capture paints. The monitors'
    // overlays share one process: a second one costs tens of megabytes, sharing costs a capture
    // a few milliseconds while one page's picture waits for the other's.
    b.web_process = "overlays";
    // Override-redirect: no window manager may move, resize or decorate the overlay.
    b.kind = shell::WindowKind::Popup;
    // Parked outside the desktop between captures, and painted there ahead of the hot key.
    b.keep_contents_off_screen = true;
    auto w = shell::build_window(b);
    if (!w) return AppError::shell(w.error().message);
    return w.value();
}

namespace {

// The overlay is on the monitor and above the curtain once the server has its requests; the
// curtain then goes without a change on the screen, and a press made on it goes to the page, with
// the keys kept for that page, in their place among that press and its release. The overlay takes
// the keyboard when the user's last press was on it, or, before any, when it is the one to.
void place_overlay_input(const std::string& label, const MonitorInfo& m, bool focus) {
    if (!shell::is_main_thread()) {
        // Overlays brought back by a command's task: the capture's keys live on the main thread.
        (void)shell::post_main([label, m, focus] { place_overlay_input(label, m, focus); });
        return;
    }
    shell::sync_display();
    const auto press = platform::curtains().take_down(m.id);
    if (press && timing_log_on())
        log_timing("telon-quitado-" + std::to_string(m.id) + " pulsado@" + std::to_string(press->press.time) +
                   (press->release ? " soltado@" + std::to_string(press->release->time) : " sin soltar"));
    auto placement = opening_keys().placed(label, press ? std::optional(press->press) : std::nullopt, focus);
    if (press || !placement.keys.empty())
        (void)shell::emit_to(label, kEarlyInputEvent, early_input_json(press, placement.keys, m.x, m.y).dump());
    if (!placement.focus) return;
    shell::Window w(label);
    (void)w.set_focus();
    force_foreground(w);
}

}  // namespace

void place_overlay(const std::string& label, const MonitorInfo& m, bool focus) {
    auto w = shell::get_window(label);
    if (!w) return;
    (void)w->set_position({m.x, m.y});
    (void)w->show();
    (void)w->raise();
    if (auto s = w->size(); !s || s.value().width != m.width || s.value().height != m.height)
        (void)w->set_size({m.width, m.height});
    place_overlay_input(label, m, focus);
}

// ------------------------------------------------------------------------------- payload

Res<std::string> build_overlay_payload(std::uint32_t index) {
    auto& st = app_state();
    // Only the copies are taken under the read lock: the rest lists X windows and takes other
    // locks, which must not hold up the freeze worker's write.
    std::optional<MonitorInfo> monitor;
    std::size_t frozen_count = 0;
    {
        std::shared_lock frozen(st.frozen_mu);
        frozen_count = st.frozen.size();
        for (const auto& f : st.frozen)
            if (f.monitor.id == index) {
                monitor = f.monitor;
                break;
            }
    }
    if (!monitor) return AppError::msg("el monitor " + std::to_string(index) + " no tiene captura congelada");

    OrderedJson j = OrderedJson::object();
    j["monitor"] = monitor_info_json(*monitor);
    j["generation"] = current_overlay_generation();

    OrderedJson windows = OrderedJson::array();
    const int own_pid = static_cast<int>(::getpid());
    for (const auto& c : platform::list_top_level_windows()) {
        if (c.pid == own_pid || c.iconic) continue;
        if (c.width < 40 || c.height < 40) continue;
        OrderedJson rect = OrderedJson::object();
        rect["x"] = c.x;
        rect["y"] = c.y;
        rect["width"] = c.width;
        rect["height"] = c.height;
        OrderedJson w = OrderedJson::object();
        w["title"] = c.title;
        w["rect"] = std::move(rect);
        windows.push_back(std::move(w));
    }
    j["windows"] = std::move(windows);
    j["settings"] = settings_to_json(st.settings_copy());
    j["screenNumber"] = static_cast<std::uint64_t>(index) + 1;
    std::size_t count = frozen_count;
    if (auto mons = list_monitors()) count = mons.value().size();
    j["screenCount"] = std::max<std::size_t>(count, 1);
    {
        std::shared_lock g(st.last_region_mu);
        j["lastRegion"] = st.last_region ? OrderedJson(rect_json(*st.last_region)) : OrderedJson(nullptr);
    }
    return j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// ------------------------------------------------------------------------------- opening

void prepare_overlays(std::uint64_t generation, const std::vector<MonitorInfo>& monitors) {
    // A capture cancelled while its screens were being frozen gets no overlay: an entry added
    // after the parking would be shown by its page's ready report.
    if (!generation_is(generation)) return;
    for (const auto& m : monitors) {
        const auto label = overlay_label(m.id);
        auto existing = shell::get_window(label);
        std::optional<shell::Window> w = existing;
        if (existing) {
            if (auto payload = build_overlay_payload(m.id))
                (void)shell::emit_to(label, "pavolkin://overlay-show", payload.value());
            log_timing("emitido-" + std::to_string(m.id));
        } else {
            auto built = build_overlay_window(label, m.id);
            if (!built) {
                log_line("no se ha podido preparar el overlay: " + built.error().display());
                continue;
            }
            w = built.value();
        }
        if (auto r = w->set_size({m.width, m.height}); !r) {
            log_line("no se ha podido preparar el overlay: " + AppError::shell(r.error().message).display());
            continue;
        }
        auto& p = pending_overlays();
        std::lock_guard<std::mutex> g(p.mu);
        if (p.generation != generation) return;
        p.entries.push_back({label, m.id, m});
    }
}

void warm_overlays(std::uint64_t generation, const std::vector<MonitorInfo>& monitors) {
    for (const auto& m : monitors) {
        OrderedJson payload = OrderedJson::object();
        payload["monitorId"] = m.id;
        payload["generation"] = generation;
        // A page not loaded yet gets the whole payload later and loads then.
        (void)shell::emit_to(overlay_label(m.id), "pavolkin://overlay-warm", payload.dump());
    }
}

namespace {

FreezeHooks make_freeze_hooks() {
    FreezeHooks h;
    h.grab = [](std::size_t index) -> Res<std::pair<MonitorInfo, RgbaImage>> {
        auto mons = list_monitors();
        if (!mons) return mons.error();
        if (index >= mons.value().size()) return AppError::msg("una pantalla ha desaparecido");
        const MonitorInfo m = mons.value()[index];
        auto img = platform::grab_screen_rect(m.x, m.y, m.width, m.height);
        if (!img) return img.error();
        return std::make_pair(m, std::move(img).value());
    };
    h.encode = [](const RgbaImage& img) { return encode_png(img, true); };
    // Put up from the freeze worker itself rather than posted to the main thread, which may
    // be busy: the user sees the frozen screen as soon as it is grabbed.
    h.show_curtain = [](std::uint64_t generation, const MonitorInfo& m, const RgbaImage& img) {
        auto shown = platform::curtains().put_up(
            m.id, m.x, m.y, img.width, img.height,
            [&img](std::uint8_t* rows, std::size_t stride) { paint_veiled_bgrx(img, rows, stride); },
            [generation] { return generation_is(generation); });
        if (!shown)
            log_line("no se ha podido poner el telón: " + shown.error().display());
        else
            log_timing("telon-" + std::to_string(m.id));
    };
    h.collection_active = collection_active;
    h.store = [](std::vector<FrozenScreen> screens) {
        auto& st = app_state();
        std::unique_lock g(st.frozen_mu);
        for (auto& s : screens) st.frozen.push_back(std::move(s));
    };
    h.frozen_count = [] {
        auto& st = app_state();
        std::shared_lock g(st.frozen_mu);
        return st.frozen.size();
    };
    // Also before the main thread has prepared the cursor monitor's overlay: asking only for a
    // pending entry let the later monitors go first whenever that preparation ran late.
    h.overlay_pending = overlay_awaited;
    h.post_prepare = [](std::uint64_t generation, std::vector<MonitorInfo> m) {
        shell::post_main([generation, m] { prepare_overlays(generation, m); });
    };
    h.post_warm = [](std::uint64_t generation, std::vector<MonitorInfo> m) {
        shell::post_main([generation, m] {
            if (generation_is(generation)) warm_overlays(generation, m);
        });
    };
    h.post_refresh_collection = [] { shell::post_main(refresh_collection_status); };
    h.post_show_pending = [](std::uint64_t gen) {
#ifdef GLIMMORA_TEST_HOOKS
        if (hold_for_test("fallback", gen, [gen] { show_pending_overlays(gen); })) return;
#endif
        shell::post_main([gen] { show_pending_overlays(gen); });
    };
    h.log_timing = log_timing;
    h.log_error = log_line;
    h.sleep_ms = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    return h;
}

}  // namespace

void warm_up_capture_path() {
    // The first grab of a run opens the grab connections and their shared segments, which the
    // server then fills page by page, and runs the encoder cold: nearly 100 ms that the first
    // capture would otherwise wait for. One throw-away frame per monitor, all at once as the
    // freeze grabs them, leaves the connections pooled and the segments in place. Each
    // monitor's curtain is made then too, with its picture's memory on both sides.
    shell::spawn_blocking([] {
        auto listed = list_monitors();
        if (!listed || listed.value().empty()) return;
        const auto hooks = make_freeze_hooks();
        std::vector<std::thread> grabs;
        grabs.reserve(listed.value().size());
        for (std::size_t i = 0; i < listed.value().size(); ++i) {
            auto started = start_named_thread(
                "warm-grab",
                [&hooks, i] {
                    if (auto g = hooks.grab(i)) {
                        const MonitorInfo& m = g.value().first;
                        (void)platform::curtains().prepare(m.id, g.value().second.width, g.value().second.height);
                        (void)hooks.encode(g.value().second);
                    }
                },
                [](std::string_view what) {
                    log_line("no se ha podido preparar la captura de una pantalla: " + std::string(what));
                });
            if (!started) break;  // the monitors already started are warm enough
            grabs.push_back(std::move(started).value());
        }
        for (auto& t : grabs) t.join();
    });
}

namespace {

// Captures begun since the overlay windows were built. Counted where one begins: overlays are
// also parked when they are built, and after a renewal that is no capture of theirs.
std::atomic<unsigned> g_captures_since_built{0};

}  // namespace

VoidRes open_overlays(std::shared_ptr<OpeningGuard> guard, bool hold_keys) {
    // Before anything else: the hot key's own grab ends with its key's release, and what is
    // typed from then on belongs to this capture.
    const bool held = hold_keys && shell::is_main_thread() && opening_keys().take();
    auto failed = [held](AppError e) -> VoidRes {
        if (held) opening_keys().give_up();
        return e;  // the guard releases the flag as it goes
    };
    // No desktop icon view exists on X11 without a desktop program, so there is nothing to
    // hide for hideDesktopIcons and no wait.
    auto listed = list_monitors();
    if (!listed) return failed(listed.error());
    if (listed.value().empty()) return failed(AppError::msg("no se ha detectado ningún monitor"));
    const auto monitors = std::move(listed).value();
    const auto cursor = platform::current().cursor_position();

    std::uint64_t generation;
    {
        auto& p = pending_overlays();
        std::lock_guard<std::mutex> g(p.mu);
        generation = ++p.generation;
        p.entries.clear();
        p.shown.clear();
        g_captures_since_built.fetch_add(1);
        p.cursor = cursor;
        p.focus_given = false;
        p.fallback_ran = false;
    }
    const auto cursor_index = cursor_monitor_index(monitors, cursor);
    const auto first = overlay_label(monitors[cursor_index].id);
    if (shell::is_main_thread()) {
        opening_keys().opened(generation, first);
    } else {
        // A command's task (the tray menu's capture, a collection's resume) opening at once.
        // Posted before the freeze worker starts, so that it runs ahead of everything the worker
        // posts for this capture: the main loop runs them in the order they came.
        (void)shell::post_main([generation, first] {
            // A capture begun or ended meanwhile has keys of its own, which this must not replace.
            if (generation_is(generation)) opening_keys().opened(generation, first);
        });
    }
#ifdef GLIMMORA_TEST_HOOKS
    note_held_capture(generation);
#endif

    for (const auto& label : overlay_labels()) {
        auto idx = overlay_index(label);
        bool current = idx && std::any_of(monitors.begin(), monitors.end(), [&](const auto& m) { return m.id == *idx; });
        if (!current)
            if (auto w = shell::get_window(label)) (void)w->hide();
    }

    FreezeJob job;
    job.monitors = monitors;
    job.cursor_index = cursor_index;
    for (std::size_t i = 0; i < monitors.size(); ++i)
        if (i != job.cursor_index) job.other_indices.push_back(i);
    job.generation = generation;

    {
        auto& st = app_state();
        std::unique_lock g(st.frozen_mu);
        st.frozen.clear();
    }

    auto started = start_detached_thread(
        "freeze-worker",
        [job = std::move(job), guard]() mutable {
            freeze_screens(std::move(job), make_freeze_hooks(), std::move(*guard));
        },
        [generation](std::string_view what) {
            log_line("no se ha podido congelar la pantalla: " + std::string(what));
            platform::curtains().take_down_all();
            // Its last show will never come to end the keyboard hold.
            (void)shell::post_main([generation] { opening_keys().ended(generation); });
        });
    // The guard went with the thread's body.
    if (!started) return failed(AppError::msg(started.error().detail));
    return Ok{};
}

namespace {

std::optional<shell::Window> build_countdown_window(std::uint32_t seconds) {
    auto b = floating_window_builder("countdown", "cuenta.html?segundos=" + std::to_string(seconds));
    b.width = b.height = 132;
    b.focus = false;
    b.focusable = false;
    b.kind = shell::WindowKind::Popup;
    auto built = shell::build_window(b);
    if (!built) {
        log_line("no se ha podido crear la cuenta atras");
        return std::nullopt;
    }
    round_window_corners(built.value());
    make_tool_window(built.value());
    return built.value();
}

void run_countdown(std::uint32_t seconds, std::shared_ptr<OpeningGuard> guard, bool hold_keys) {
    shell::post_main([seconds] {
        auto w = shell::get_window("countdown");
        if (w) {
            // Shown once the page has painted this number, never the one it held before.
            (void)shell::emit_to("countdown", "pavolkin://countdown", std::to_string(seconds));
        } else {
            w = build_countdown_window(seconds);
            if (!w) return;
        }
        if (auto mons = list_monitors(); mons && !mons.value().empty()) {
            const auto& list = mons.value();
            const auto& m = list[cursor_monitor_index(list, platform::current().cursor_position())];
            double s = 132.0 * (std::isfinite(m.scale) ? m.scale : 1.0);
            s = std::clamp(s, 0.0, 4294967295.0);
            const auto side = static_cast<std::uint32_t>(s);
            (void)w->set_size({side, side});
            (void)w->set_position({static_cast<int>(m.x + (static_cast<std::int64_t>(m.width) - side) / 2),
                                   static_cast<int>(m.y + (static_cast<std::int64_t>(m.height) - side) / 2)});
        }
        (void)w->show();
    });
    // Without a thread its body took the guard with it; the flag is already free again.
    (void)start_detached_thread(
        "countdown",
        [seconds, guard, hold_keys] {
            std::this_thread::sleep_for(std::chrono::seconds(seconds - 1) + std::chrono::milliseconds(880));
            shell::post_main([] {
                if (auto w = shell::get_window("countdown")) {
                    (void)w->hide();
                    (void)shell::emit_to("countdown", "pavolkin://countdown", "0");
                }
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
            shell::post_main([guard, hold_keys] {
                if (auto r = open_overlays(guard, hold_keys); !r) {
                    refresh_collection_status();
                    log_line("no se ha podido abrir el overlay: " + r.error().display());
                }
            });
        },
        [](std::string_view what) {
            log_line("no se ha podido abrir el overlay: " + std::string(what));
            (void)shell::post_main([] { refresh_collection_status(); });
        });
}

}  // namespace

void warm_up_countdown() {
    if (shell::get_window("countdown")) return;
    if (auto w = build_countdown_window(0)) (void)w->paint_off_screen();
}

VoidRes open_capture_overlay(CaptureTrigger trigger) {
    if (scroll_active.load()) return Ok{};
    if (recording_session_active()) return Ok{};
    auto& st = app_state();
    bool expected = false;
    if (!st.overlay_opening->compare_exchange_strong(expected, true)) return Ok{};
    auto guard = std::make_shared<OpeningGuard>(st.overlay_opening);
    mark_collection_capturing();
    log_timing("atajo");
    const auto delay = st.settings_copy().capture_delay_seconds;
    const bool hold_keys = trigger == CaptureTrigger::HotKey;
    if (delay == 0) {
        auto r = open_overlays(std::move(guard), hold_keys);
        if (!r) {
            refresh_collection_status();
            return r.error();
        }
        return Ok{};
    }
    run_countdown(delay, std::move(guard), hold_keys);
    return Ok{};
}

// ------------------------------------------------------------------------------- showing

void overlay_ready_on_main(std::uint32_t monitor_id, std::uint64_t generation) {
    PendingOverlay entry;
    bool focus = false;
    bool last_after_fallback = false;
    {
        auto& p = pending_overlays();
        std::lock_guard<std::mutex> g(p.mu);
        if (p.generation != generation) return;
        auto it = std::find_if(p.entries.begin(), p.entries.end(), [&](const auto& e) { return e.monitor_id == monitor_id; });
        if (it == p.entries.end()) return;
        entry = *it;
        p.entries.erase(it);
        p.shown.push_back(monitor_id);
        if (overlay_focus_candidate(entry, p.entries, p.cursor) && !p.focus_given) {
            focus = true;
            p.focus_given = true;
        }
        last_after_fallback = p.fallback_ran && p.entries.empty();
    }
    place_overlay(entry.label, entry.monitor, focus);
    log_timing("mostrada-" + std::to_string(monitor_id));
    // The fallback left this page to show itself: its showing ends the opening.
    if (last_after_fallback) opening_keys().ended(generation);
}

namespace {

// A page that has not reported the capture's picture painted (still loading, as at the first
// capture after start, or still drawing the picture) would show none of it and lose what the user
// does on it: its curtain stays up, catching the press and release, until the page reports ready
// and takes them over. A page still not ready this long after the fallback is shown all the same,
// so that no page that never gets there keeps a monitor covered.
constexpr auto kLoadingPageLimit = std::chrono::seconds(10);

void show_pending(std::uint64_t generation, bool last) {
    std::vector<PendingOverlay> taken;
    std::vector<std::uint32_t> loading;
    std::optional<std::size_t> focus_index;
    [&] {
        auto& p = pending_overlays();
        std::lock_guard<std::mutex> g(p.mu);
        if (p.generation != generation) return;
        p.fallback_ran = true;
        // Every entry still pending has a page that has not reported ready.
        if (last) taken = std::exchange(p.entries, {});
        for (const auto& e : taken) p.shown.push_back(e.monitor_id);
        for (const auto& e : p.entries) loading.push_back(e.monitor_id);
        if (p.focus_given) return;
        if (p.cursor) {
            for (std::size_t i = 0; i < taken.size(); ++i)
                if (holds(taken[i].monitor, p.cursor)) {
                    focus_index = i;
                    p.focus_given = true;
                    return;
                }
            // The overlay under the pointer takes the keyboard when its page is ready.
            for (const auto& e : p.entries)
                if (holds(e.monitor, p.cursor)) return;
        }
        if (!taken.empty()) {
            focus_index = 0;
            p.focus_given = true;
        }
    }();
    for (std::size_t i = 0; i < taken.size(); ++i) {
        place_overlay(taken[i].label, taken[i].monitor, focus_index && *focus_index == i);
        log_timing("mostrada-" + std::to_string(taken[i].monitor_id) + "-tarde");
    }
    if (!loading.empty()) {
        // A monitor whose freeze failed has no overlay to take its curtain's place; the curtains
        // of loading pages stay.
        if (auto mons = list_monitors(); mons && generation_is(generation))
            for (const auto& m : mons.value())
                if (std::find(loading.begin(), loading.end(), m.id) == loading.end()) (void)platform::curtains().take_down(m.id);
        log_timing("esperando-pagina");
        shell::spawn_blocking([generation] {
            std::this_thread::sleep_for(kLoadingPageLimit);
            shell::post_main([generation] { show_pending(generation, true); });
        });
        return;
    }
    if (generation_is(generation)) platform::curtains().take_down_all();
    // The opening's last step: an overlay shown with the focus has taken the keyboard over;
    // otherwise nothing of this capture will, and it goes back to the program beneath.
    opening_keys().ended(generation);
}

}  // namespace

void show_pending_overlays(std::uint64_t generation) { show_pending(generation, false); }

// ------------------------------------------------------------------------------- parking

namespace {

// Moves every overlay to its parking place and ends its keyboard grab; `park_pages` also tells
// the pages to clear themselves.
void move_overlays_aside(bool park_pages) {
    std::vector<MonitorInfo> monitors;
    if (auto m = list_monitors()) monitors = std::move(m).value();
    for (const auto& label : overlay_labels()) {
        auto idx = overlay_index(label);
        if (!idx) continue;
        ParkingPoint target;
        auto it = std::find_if(monitors.begin(), monitors.end(), [&](const auto& m) { return m.id == *idx; });
        if (it != monitors.end()) {
            target = parking_position(*it, monitors);
        } else {
            std::vector<DesktopBox> boxes;
            for (const auto& s : shell::available_monitors()) boxes.push_back({s.x, s.y, s.width, s.height});
            target = orphan_parking_position(boxes);
        }
        if (auto w = shell::get_window(label)) {
            // A parked overlay stays shown, so nothing ends its keyboard grab but this.
            (void)w->release_grab();
            (void)w->set_position({target.x, target.y});
            // The page clears itself now, while nobody waits for it, rather than when the next
            // capture starts.
            if (park_pages) (void)shell::emit_to(label, "pavolkin://overlay-park", "null");
        }
    }
}

}  // namespace

namespace {

// The web process that holds the overlays' pages keeps part of every capture it shows: its
// first few captures grow it by some 25 MiB that neither its collector nor a reload of the
// pages gives back, and each later one by a few hundred kilobytes. So after any capture a new
// one starts at the next rest; the first capture on it comes on screen as fast as on a used
// one. A reload keeps the process, and a process ended under its pages would have each page
// reloaded into a process of its own.
constexpr unsigned kRenewOverlaysAfter = 1;

}  // namespace

void park_overlays() {
    refresh_collection_status();
    std::uint64_t generation;
    {
        auto& p = pending_overlays();
        std::lock_guard<std::mutex> g(p.mu);
        generation = ++p.generation;
        p.entries.clear();
    }
    on_main([generation] { opening_keys().ended(generation); });
    // After the generation moved on: no curtain of the capture that ends goes up after this.
    platform::curtains().take_down_all();
    move_overlays_aside(true);
    // Every action has cut what it needs before the capture ends; until the next one, the
    // screens' pictures would only hold tens of megabytes.
    {
        auto& st = app_state();
        std::unique_lock g(st.frozen_mu);
        st.frozen.clear();
    }
}

void step_aside_overlays() { move_overlays_aside(false); }

void hide_capture_overlay(std::function<void(VoidRes)> done) {
    {
        auto& p = pending_overlays();
        std::lock_guard<std::mutex> g(p.mu);
        p.entries.clear();
    }
    platform::curtains().take_down_all();
    const std::uint64_t epoch = g_hide_epoch.load();
    auto prom = std::make_shared<std::promise<VoidRes>>();
    auto answer = std::make_shared<std::future<VoidRes>>(prom->get_future());
    const bool posted = shell::post_main([prom, epoch] {
        if (g_hide_epoch.load() != epoch) {
            // The caller gave up waiting and brought the overlays back: leave them.
            prom->set_value(Ok{});
            return;
        }
        for (const auto& label : overlay_labels()) {
            shell::Window w(label);
            if (auto r = w.hide(); !r) return prom->set_value(AppError::shell(r.error().message));
            if (auto r = w.set_position({-32000, -32000}); !r)
                return prom->set_value(AppError::shell(r.error().message));
            if (auto v = w.is_visible(); v && v.value())
                return prom->set_value(AppError::msg("无法隐藏截图浮层，已停止滚动截图"));
        }
        prom->set_value(Ok{});
    });
    if (!posted) return done(AppError::shell("event loop not running"));
    shell::spawn_blocking([answer, done = std::move(done)] {
        auto outcome = [&]() -> VoidRes {
            try {
                if (answer->wait_for(std::chrono::seconds(3)) != std::future_status::ready)
                    return AppError::msg("截图浮层隐藏未完成");
                return answer->get();
            } catch (const std::future_error&) {
                // The job was dropped without answering: nothing confirmed the hiding.
                return AppError::msg("截图浮层隐藏未完成");
            } catch (const std::exception& e) {
                return AppError::msg(e.what());
            }
        }();
        done(std::move(outcome));
    });
}

void restore_overlays() {
    g_hide_epoch.fetch_add(1);
    auto mons = list_monitors();
    if (!mons) return;
    bool focused = false;
    for (const auto& m : mons.value()) {
        const bool focus = m.is_primary && !focused;
        if (focus) focused = true;
        place_overlay(overlay_label(m.id), m, focus);
    }
}

void warm_up_overlays() {
    auto mons = list_monitors();
    if (!mons) return;
    for (const auto& m : mons.value()) {
        const auto label = overlay_label(m.id);
        if (shell::get_window(label)) continue;
        auto w = build_overlay_window(label, m.id);
        if (!w) continue;
        const auto p = parking_position(m, mons.value());
        (void)w.value().set_position({p.x, p.y});
        (void)w.value().set_size({m.width, m.height});
        (void)w.value().show();
    }
}

void renew_worn_overlays() {
    if (g_captures_since_built.load() < kRenewOverlaysAfter) return;
    // Only overlays that stand parked with nothing of a capture in them.
    if (scroll_active.load() || recording_session_active()) return;
    auto& st = app_state();
    if (st.overlay_opening->load()) return;
    {
        std::shared_lock g(st.frozen_mu);
        if (!st.frozen.empty()) return;
    }
    {
        auto& p = pending_overlays();
        std::lock_guard<std::mutex> g(p.mu);
        if (!p.entries.empty()) return;
    }
    log_line("overlays built afresh after " + std::to_string(g_captures_since_built.load()) + " captures");
    build_overlays_afresh();
}

namespace {

// The capture whose page an Escape is being watched for, how many of those watches run, and
// whether a capture hot key came to its overlays meanwhile. Main thread.
struct EscapeWatches {
    std::uint64_t generation = 0;
    unsigned running = 0;
    bool hot_key = false;
};
EscapeWatches g_escape_watches;

bool watching_escape(std::uint64_t generation) {
    return g_escape_watches.generation == generation && g_escape_watches.running > 0;
}

// An Escape is the page's to give a meaning to (it closes a menu or drops a tool first), but a
// page that has stopped would keep the capture, and the keyboard, for good. One that only works
// through a long task is waited for (see page_watch.h).
void watch_escape(const std::string& label, std::uint64_t generation) {
    if (capture_action_in_flight()) return;
    auto& watches = g_escape_watches;
    if (watches.generation != generation) watches = {generation, 0, false};
    ++watches.running;
    const auto pid = shell::Window(label).web_process_id();
    const auto look = [pid] { return pid ? read_main_thread_cpu(*pid) : std::nullopt; };
    auto watch = std::make_shared<PageWatch>();
    (void)watch->keep_waiting(std::chrono::milliseconds(0), look());
    const auto asked = std::chrono::steady_clock::now();
    shell::when_page_answers(
        label, kPageLookPeriod,
        [watch, look](std::chrono::milliseconds waited) { return watch->keep_waiting(waited, look()); },
        [generation, asked](bool answered) {
            auto& watches = g_escape_watches;
            const bool ours = watches.generation == generation;
            if (ours && watches.running > 0) --watches.running;
            // The hot key went to a page that took it as any key.
            if (ours && answered) watches.hot_key = false;
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
            if (answered && waited >= kPageAnswerLimit)
                log_line("la página de la captura ha tardado " + std::to_string(waited.count()) + " ms en responder");
            if (answered || !generation_is(generation) || capture_action_in_flight()) return;
            const bool hot_key = ours && watches.hot_key;
            watches = {};
            log_line("la página de la captura no responde: la captura se cierra");
            park_overlays();
            // Were it to wake up later, the page would act on a capture long gone: its web process
            // ends, and the next capture gets new pages.
            for (const auto& label : overlay_labels()) (void)shell::Window(label).end_web_process();
            build_overlays_afresh();
            // The hot key typed meanwhile reached that page and no grab of its own: it opens the
            // next capture now, as if it had been pressed now.
            if (hot_key)
                if (auto r = open_capture_overlay(CaptureTrigger::HotKey); !r)
                    log_line("no se ha podido abrir el overlay: " + r.error().display());
        });
}

std::string route_overlay_key(const shell::TypedKey& k) {
    if (!overlay_index(k.label)) return {};
    platform::HeldKey key;
    key.keysym = k.keyval;
    key.key = k.modifier_key ? std::string() : platform::page_key_name(k.keyval);
    key.modifiers = k.modifiers;
    key.time = k.time;
    const auto to = opening_keys().route(k.label, key);
    if (to.empty()) return shell::kKeyTaken;
    const auto generation = current_overlay_generation();
    if (k.keyval == platform::kKeyEscape && opening_keys().capture() == generation) watch_escape(to, generation);
    else if (watching_escape(generation) && is_capture_hotkey(k.keycode, k.modifiers)) g_escape_watches.hot_key = true;
    return to;
}

}  // namespace

void build_overlays_afresh() {
    g_captures_since_built = 0;
    // Their web process ends with its last page; the first window built starts the next one.
    for (const auto& label : overlay_labels()) (void)shell::Window(label).close();
    warm_up_overlays();
}

void watch_capture_input() {
    shell::set_key_router(route_overlay_key);
    shell::set_press_observer([](const std::string& label, std::uint32_t time) {
        if (overlay_index(label)) opening_keys().pressed(label, time);
    });
}

// ------------------------------------------------------------------------------- commands

namespace {

std::shared_ptr<const FrozenScreen> find_frozen(std::uint32_t id, std::string* error) {
    auto& st = app_state();
    std::shared_lock g(st.frozen_mu);
    for (const auto& f : st.frozen)
        if (f.monitor.id == id) return std::make_shared<const FrozenScreen>(f);  // shares the buffers
    *error = "el monitor " + std::to_string(id) + " no tiene captura congelada";
    return nullptr;
}

}  // namespace

void register_overlay_commands() {
    register_commands({
        {"overlay_bootstrap", Launch::Async, false, true, {{"monitorId", ArgType::U32}},
         [](const Call& c) { c.answer(build_overlay_payload(c.u32("monitorId"))); }},
        {"freeze_png", Launch::Async, false, true, {{"monitorId", ArgType::U32}},
         [](const Call& c) {
             std::string err;
             auto f = find_frozen(c.u32("monitorId"), &err);
             if (!f) return c.reject_text(err);
             c.resolve_bytes(*f->png);
         }},
        {"freeze_bytes", Launch::Async, false, true, {{"monitorId", ArgType::U32}},
         [](const Call& c) {
             std::string err;
             auto f = find_frozen(c.u32("monitorId"), &err);
             if (!f) return c.reject_text(err);
             c.resolve_bytes(freeze_bmp(*f->pixels));
         }},
        {"overlay_listo", Launch::Async, false, false, {{"monitorId", ArgType::U32}, {"generation", ArgType::U64}},
         [](const Call& c) {
             const auto id = c.u32("monitorId");
             const auto gen = c.u64("generation");
#ifdef GLIMMORA_TEST_HOOKS
             if (hold_for_test("ready", gen, [id, gen] { overlay_ready_on_main(id, gen); })) return c.resolve_null();
             // A page made slow on purpose, so that tests see what stands in for it meanwhile.
             if (const char* ms = std::getenv("GLIMMORA_TEST_SLOW_OVERLAY_MS")) {
                 const auto delay = std::chrono::milliseconds(std::strtol(ms, nullptr, 10));
                 shell::spawn_blocking([id, gen, delay] {
                     std::this_thread::sleep_for(delay);
                     shell::post_main([id, gen] { overlay_ready_on_main(id, gen); });
                 });
                 return c.resolve_null();
             }
#endif
             shell::post_main([id, gen] { overlay_ready_on_main(id, gen); });
             c.resolve_null();
         }},
    });
}

}  // namespace glimmora
