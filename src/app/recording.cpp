/*
 * Serves the page commands that prepare, start, control and save a recording, and looks after the
 * small control bar window. Preparing checks the region, claims a session, hides the overlays and
 * has the main thread open the bar; starting then runs the engine on a detached thread, which
 * reaches the app through the callbacks of a RecordingHost. The session code holds the state, so
 * handlers change it first and then call emit_recording_status, which passes the new status to the
 * pages. Closing the bar or quitting the app comes back in here as a stop request.
 */
#include "app/recording.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "app/app.h"
#include "app/capture_actions.h"
#include "app/commands.h"
#include "app/overlays.h"
#include "app/state.h"
#include "app/windows.h"
#include "capture/collection.h"
#include "capture/save_path.h"
#include "platform/platform.h"
#include "scroll_capture/scroll_flags.h"
#include "util/log.h"
#include "util/thread.h"

namespace glimmora {

using namespace recording;

namespace {

constexpr char kBarLabel[] = "recording";
constexpr char kRecordingEvent[] = "glimmora://recording";
// Logical pixels, multiplied by the window's scale before use: at scale 1.25 the bar with an error
// is 650 × 170 physical pixels.
constexpr double kBarWidth = 520, kBarHeight = 88, kBarHeightWithError = 136;
// Added to physical pixels as it stands, so the gap is 12 at any scale.
constexpr std::int64_t kBarGap = 12;

constexpr char kScrolling[] = "请先结束滚动截图";
constexpr char kCollecting[] = "请先结束多图整理";
constexpr char kRegionSize[] = "录屏区域需在 16～4096 像素之间";
constexpr char kNoBarPlace[] = "无法定位录屏控制栏";
constexpr char kBarOverlaps[] = "控制栏无法安全排除，请缩小录屏区域，在区域外留出控制栏位置";

// The closing is only queued for the main thread, so the bar may still be open when this returns.
// A bar that is already gone is ignored.
void close_bar() {
    shell::post_main([] {
        if (auto w = shell::get_window(kBarLabel)) (void)w->close();
    });
}

// Reads the settings at each call, so a folder changed during a recording counts from the next
// call on.
std::string save_folder() { return usable_save_directory(app_state().settings_copy().save_directory); }

RecordingHost make_host(const std::string& id) {
    RecordingHost h;
    h.emit_status = emit_recording_status;
    h.close_bar = close_bar;
    h.exit_app = exit_app;
    h.save_folder = save_folder;
    h.reserve_save_path = [](const std::string& folder) { return unique_save_path(folder, "mp4"); };
    // The id is captured by value because the engine runs on the recording thread, long after the
    // command that made this host has returned.
    h.run_engine = [id](std::shared_ptr<RecordingControl> control, const EngineRequest& request) {
        EngineServices services;
        services.monitors = [] { return platform::current().monitors(); };
        services.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
        // The phase is stored before the status is sent, since emit_recording_status reads the
        // session afresh and would otherwise send the old phase.
        services.set_phase = [id](const std::string& phase, std::uint8_t countdown) {
            set_recording_phase(id, phase, countdown);
            emit_recording_status();
        };
        return run_recording_engine(std::move(control), request, services);
    };
    return h;
}

struct ThreadArgs {
    std::string id;
    EngineRequest request;
    std::shared_ptr<RecordingControl> control;
};

// Starts the detached recording thread; the system's text when it cannot.
std::optional<std::string> start_recording_thread(ThreadArgs args) {
    // Copied before `args` is moved into the thread's closure; the failure callback needs an id of
    // its own.
    const std::string id = args.id;
    auto started = start_detached_thread(
        "glimmora-record",
        [args = std::move(args)] { recording_thread_main(make_host(args.id), args.id, args.request, args.control); },
        [id](std::string_view what) { recording_thread_failed(make_host(id), id, what); });
    if (!started) return started.error().detail;
    return std::nullopt;
}

// A failed listing becomes an empty list, which place_recording_bar answers with kNoBarPlace.
std::vector<MonitorInfo> monitors_or_empty() {
    auto m = list_monitors();
    return m ? m.value() : std::vector<MonitorInfo>{};
}

// The session whose bar is the one open now (main thread only): a bar destroyed later than
// the next one was built (same label) must not mark the next session's bar closed.
std::string& bar_owner() {
    static std::string id;
    return id;
}

// Steps from the built bar on, on the main thread: corners, placement, showing. Answers the
// failure text, the bar destroyed.
std::optional<std::string> open_bar_on_main(const Region& region, const std::string& id) {
    // Both bars use the same label, so an earlier one is closed before the new one is built. The
    // owner is recorded before building, so that the event of this bar's destruction finds the
    // right session.
    if (auto old = shell::get_window(kBarLabel)) (void)old->close();
    bar_owner() = id;
    auto b = new_webview_window_builder(kBarLabel, "recording.html");
    b.title = "Glimmora · 录屏";
    b.width = kBarWidth;
    // Built and placed at the taller height, so the spot that is chosen also has room for an error
    // line. emit_recording_status later switches between the two heights without moving the bar.
    b.height = kBarHeightWithError;
    b.decorations = false;
    b.always_on_top = true;
    b.skip_taskbar = true;
    b.resizable = false;
    // Stays hidden until corners, capture exclusion and position are settled; showing it is the
    // last step that can fail.
    b.visible = false;
    auto built = shell::build_window(b);
    if (!built.ok()) return built.error().message;
    shell::Window w = built.value();
    round_window_corners(w);
    // Whether the exclusion took hold decides below if the bar may lie over the recorded region.
    const bool excluded = set_exclude_from_capture(w, true);
    const double scale = w.scale_factor().ok() ? w.scale_factor().value() : 1.0;
    const auto bw = static_cast<std::int64_t>(kBarWidth * scale), bh = static_cast<std::int64_t>(kBarHeightWithError * scale);
    auto place = place_recording_bar(region, bw, bh, monitors_or_empty(), excluded);
    // The window already exists at this point, so this and each later failure closes it before
    // answering.
    if (auto* refused = std::get_if<std::string>(&place)) {
        (void)w.close();
        return *refused;
    }
    const auto [x, y] = std::get<std::pair<std::int64_t, std::int64_t>>(place);
    if (auto r = w.set_position({static_cast<int>(x), static_cast<int>(y)}); !r.ok()) {
        (void)w.close();
        return r.error().message;
    }
    if (auto r = w.show(); !r.ok()) {
        (void)w.close();
        return r.error().message;
    }
    focus_window(w);
    return std::nullopt;
}

void reject_text(const Call& c, const std::string& text) { c.reject(AppError::msg(text)); }

void recording_prepare(const Call& c) {
    const Rect& rect = c.rect("region");
    if (scroll_active.load()) return reject_text(c, kScrolling);
    if (collection_active()) return reject_text(c, kCollecting);
    if (rect.width < 16 || rect.height < 16 || rect.width > 4096 || rect.height > 4096)
        return reject_text(c, kRegionSize);
    // Clears the lowest bit to make both sides even: 1281 × 721 becomes 1280 × 720. The lower
    // limit of 16 is itself even, so a region that passed the check cannot drop below it.
    Region region{rect.x, rect.y, rect.width & ~1u, rect.height & ~1u};
    // Read once, before the session lock: asking the X server is a round trip.
    const auto monitors = platform::current().monitors();
    auto located = locate_region_monitor(region, monitors);
    if (auto* text = std::get_if<std::string>(&located)) return reject_text(c, *text);

    auto claimed = claim_session_for_bar(region, app_state().data_root + "/recordings", monitors);
    if (!claimed) return c.reject(claimed.error());
    const BarClaim claim = claimed.value();
    // Undoes the claim and brings the overlays back before rejecting, so a page that tries again
    // on the refusal does not meet its own old claim. Failures from here on go through it.
    auto fail = [claim](const Call& call, const std::string& text) {
        release_bar_claim(claim);
        restore_overlays();
        reject_text(call, text);
    };
    hide_capture_overlay([c, region = claim.region, id = claim.id, fail](VoidRes hidden) {
        if (!hidden) return fail(c, hidden.error().display());
        // Shared ownership, because the queued job can outlive this command's wait. The result of
        // run_on_main is dropped: the outcome is read from `opening`.
        auto opening = std::make_shared<BarOpening>();
        (void)shell::run_on_main<bool>([opening, region, id] {
            return run_bar_opening_job(
                *opening, [&] { return open_bar_on_main(region, id); },
                [] {
                    if (auto w = shell::get_window(kBarLabel)) (void)w->close();
                });
        });
        // The outer optional is empty when the main thread has not answered; the inner one holds
        // the failure text and is empty when the bar is open.
        const auto opened = opening->take_or_abandon();
        if (!opened) return fail(c, "event loop not running");
        if (*opened) return fail(c, **opened);
        park_overlays();
        emit_recording_status();
        c.resolve_null();
    });
}

void recording_start(const Call& c) {
    const std::string id = c.text("id");
    auto begun = begin_recording_start(id, c.boolean("systemAudio"), c.boolean("microphone"));
    if (auto* refused = std::get_if<std::string>(&begun)) return reject_text(c, *refused);
    StartTicket ticket = std::get<StartTicket>(std::move(begun));
    emit_recording_status();
    ticket.request.capture_cursor = app_state().settings_copy().capture_cursor;
    // Resolving only means that the thread was started; what goes wrong on it later is reported
    // through recording_thread_failed. A thread that cannot start is reported both to the session
    // and to the page.
    if (auto failed = start_recording_thread({ticket.id, ticket.request, ticket.control})) {
        recording_start_failed(id, *failed);
        return c.reject(AppError::io(*failed));
    }
    c.resolve_null();
}

void recording_control(const Call& c) {
    auto done = apply_recording_control(c.text("id"), c.text("action"));
    if (auto* text = std::get_if<std::string>(&done)) return reject_text(c, *text);
    const ControlAfter after = std::get<ControlAfter>(done);
    // stop_recording sends the status itself, so only the other actions send it here. The bar is
    // closed at once only if the session counts as cancelled.
    if (after.stop) {
        stop_recording(after.cancel);
        if (recording_session_cancelled())
            if (auto w = shell::get_window(kBarLabel)) (void)w->close();
    } else {
        emit_recording_status();
    }
    c.resolve_null();
}

void recording_save_as(const Call& c) {
    const std::string id = c.text("id");
    // Looked up before the dialog opens, so the user is not asked for a path when there is nothing
    // to save.
    auto scratch = saved_result_scratch(id);
    if (!scratch) return reject_text(c, recording::kNothingToSave);
    std::optional<std::string> chosen;
    try {
        chosen = run_blocking<std::optional<std::string>>([] { return pick_save_path(save_folder(), "mp4"); });
    } catch (const std::exception& e) {
        return reject_text(c, e.what());
    }
    // Leaving the dialog without a choice is not an error: the page gets null and no status is
    // sent.
    if (!chosen) return c.resolve_null();
    if (auto r = save_recording_as(id, *scratch, *chosen); !r) return c.reject(r.error());
    emit_recording_status();
    c.resolve_null();
}

}  // namespace

// For a bar of 520 × 136 on a 1920 × 1080 monitor at the origin, a region at (100, 100) of 800 ×
// 600 gives (240, 712), below it. With the region at y 500 and 500 high, 1000 + 12 + 136 passes
// 1080, so the bar goes above, at y 352. A region filling the screen leaves y 932, over its lower
// edge.
std::variant<std::pair<std::int64_t, std::int64_t>, std::string> place_recording_bar(
    const Region& region, std::int64_t bw, std::int64_t bh, const std::vector<MonitorInfo>& monitors,
    bool excluded_from_capture) {
    // Widened to 64 bits so that sums and differences of signed positions and unsigned sizes
    // neither wrap nor overflow.
    const std::int64_t x = region.x, y = region.y, w = region.width, h = region.height;
    const MonitorInfo* m = nullptr;
    // The region must lie wholly inside one monitor; one that spans two finds no place.
    for (const MonitorInfo& candidate : monitors) {
        const std::int64_t left = candidate.x, top = candidate.y;
        if (x >= left && y >= top && x + w <= left + candidate.width && y + h <= top + candidate.height) {
            m = &candidate;
            break;
        }
    }
    if (!m) return std::string(kNoBarPlace);
    const std::int64_t left = m->x, top = m->y, right = left + m->width, bottom = top + m->height;
    // Centred on the region; for a region narrower than the bar the offset is negative and the bar
    // sticks out on both sides. The left limit is applied last, so a bar wider than the monitor
    // starts at its left edge.
    std::int64_t bx = x + (w - bw) / 2;
    bx = std::min(bx, std::max(left, right - bw));
    bx = std::max(bx, left);
    std::int64_t by;
    if (y + h + kBarGap + bh <= bottom) by = y + h + kBarGap;
    else if (y - bh - kBarGap >= top) by = y - bh - kBarGap;
    else by = bottom - bh - kBarGap;
    // Edges that merely touch do not count. Below and above, the gap rules an overlap out, so only
    // the last placement can be refused here.
    const bool overlaps = bx < x + w && bx + bw > x && by < y + h && by + bh > y;
    if (overlaps && !excluded_from_capture) return std::string(kBarOverlaps);
    return std::make_pair(bx, by);
}

void emit_recording_status() {
    const auto to_send = recording_status_to_send();
    if (!to_send) return;
    const std::string json = write_recording_status(to_send->status);
    // Without a value the bar keeps its size; true selects the height with an error, false the
    // plain one.
    const std::optional<bool> resize = to_send->resize_with_error;
    shell::post_main([json, resize] {
        if (auto w = shell::get_window(kBarLabel); w && resize) {
            const double scale = w->scale_factor().ok() ? w->scale_factor().value() : 1.0;
            (void)w->set_size({static_cast<std::uint32_t>(kBarWidth * scale),
                               static_cast<std::uint32_t>((*resize ? kBarHeightWithError : kBarHeight) * scale)});
        }
        (void)shell::emit(kRecordingEvent, json);
    });
}

void stop_recording(bool cancel) {
    stop_recording_session(cancel);
    emit_recording_status();
}

void on_recording_window_event(const shell::WindowEvent& ev) {
    if (ev.label != kBarLabel) return;
    if (ev.kind == shell::WindowEvent::Kind::Destroyed) {
        // A bar of that label still there is a newer one: the destroyed bar was an earlier one.
        if (!shell::get_window(kBarLabel)) mark_bar_closed(std::exchange(bar_owner(), {}));
        return;
    }
    // Without a `prevent` pointer the close cannot be held back, so there is nothing to decide.
    if (ev.kind != shell::WindowEvent::Kind::CloseRequested || !ev.prevent) return;
    // The bar is kept open and the recording stopped without cancelling, so its result is not
    // thrown away by closing the window.
    if (decide_bar_close() == BarClose::PreventAndStop) {
        *ev.prevent = true;
        stop_recording(false);
    }
}

bool hold_exit_for_recording() {
    const bool active = hold_exit_for_session();
    if (active) stop_recording(false);
    return active;
}

void register_recording_commands() {
    register_commands({
        {"recording_prepare", Launch::AsyncPool, false, false, {{"region", ArgType::Rect}}, recording_prepare},
        {"recording_start", Launch::Async, false, false,
         {{"id", ArgType::Text}, {"systemAudio", ArgType::Bool}, {"microphone", ArgType::Bool}}, recording_start},
        {"recording_status", Launch::Sync, false, false, {},
         [](const Call& c) {
             const auto status = recording_status_snapshot();
             c.resolve_json(status ? write_recording_status(*status) : "null");
         }},
        {"recording_control", Launch::Sync, false, false, {{"id", ArgType::Text}, {"action", ArgType::Text}},
         recording_control},
        {"recording_save_as", Launch::AsyncPool, false, false, {{"id", ArgType::Text}}, recording_save_as},
    });
}

// Reading the outcome and giving up happen under one lock, so the job either stored its outcome
// before this or finds abandoned_ set after it.
std::optional<std::optional<std::string>> BarOpening::take_or_abandon() {
    std::lock_guard g(mu_);
    abandoned_ = !outcome_;
    return outcome_;
}

bool run_bar_opening_job(BarOpening& opening, const std::function<std::optional<std::string>()>& open,
                         const std::function<void()>& close) {
    {
        std::lock_guard g(opening.mu_);
        if (opening.abandoned_) return false;
    }
    // Runs without the lock, so the command can give up while the window is being built. That is
    // why abandoned_ is checked again afterwards.
    auto opened = open();
    bool too_late;
    {
        std::lock_guard g(opening.mu_);
        too_late = opening.abandoned_;
        if (!too_late) opening.outcome_ = opened;
    }
    // An empty `opened` means the bar was built and shown. After a failure `open` has already
    // destroyed it, so there is nothing to close.
    if (too_late && !opened) close();
    return !too_late;
}

}  // namespace glimmora
