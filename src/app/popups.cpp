/*
 * Shows two small popups, a completion toast in the corner of the primary monitor and a submission
 * feedback in the middle of the anchored one, and takes them down again. Each showing gets a
 * sequence number that travels by event to the popup's page, which sends it back when it asks to
 * be presented or dismissed. Steps carrying a number that is no longer current do nothing, so late
 * messages cannot disturb a newer showing. Sequence state sits behind a mutex, while window work
 * triggered by pages and timers is posted to the main loop.
 */
#include "app/popups.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "app/commands.h"
#include "app/tray.h"
#include "app/windows.h"
#include "platform/launch.h"
#include "util/json.h"
#include "util/log.h"
#include "util/thread.h"

namespace glimmora {

namespace {

constexpr char kToastUnavailable[] = "completion notification unavailable";
constexpr char kFeedbackUnavailable[] = "submission feedback unavailable";
constexpr char kToastEvent[] = "glimmora://completion-toast";
constexpr char kFeedbackEvent[] = "glimmora://submission-feedback";
// The page dismisses the feedback after one second; this catches a page that does not.
constexpr std::chrono::milliseconds kFeedbackLifetime{1200};
// The least time on screen before a page's dismissal is accepted. It is shorter than
// kFeedbackLifetime, which leaves the page 200 ms to act before the timer does.
constexpr std::chrono::milliseconds kFeedbackFlash{1000};

CompletionToasts& toasts() { return shell::states().get<CompletionToasts>(); }
SubmissionFeedbacks& feedbacks() { return shell::states().get<SubmissionFeedbacks>(); }

std::int32_t clamp_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

platform::ScreenRect work_area_of(const MonitorInfo& m, const std::optional<platform::ScreenRect>& desktop) {
    return platform::monitor_work_area({m.x, m.y, m.width, m.height}, desktop);
}

// The comparison and the reset share one lock, so when the page and the timer both dismiss the
// same number, just the first gets true. A late dismissal of an older number leaves the newer
// showing alone.
template <class State>
bool retire(State& st, std::uint64_t s) {
    std::lock_guard<std::mutex> g(st.mu);
    if (st.current != s) return false;
    st.current.reset();
    return true;
}

// False means the number was stale and the window was left untouched; true means it was hidden or
// did not exist. The number is retired before the hide is tried, so after a failed hide a repeat
// with the same number returns false.
template <class State>
Res<bool> hide_popup(State& st, const char* label, std::uint64_t s) {
    if (!retire(st, s)) return false;
    if (auto w = shell::get_window(label))
        if (auto r = w->hide(); !r) return AppError::shell(r.error().message);
    return true;
}

// Places the window, sizes it and shows it, stopping at the first failure.
shell::Status place_and_show(const shell::Window& w, const PopupGeometry& g, std::function<void()> shown = {}) {
    if (auto r = w.set_position({g.x, g.y}); !r) return r;
    if (auto r = w.set_size({g.width, g.height}); !r) return r;
    return w.show_then(std::move(shown));
}

// The size given here is the one the window is built with; place_and_show later sets the size
// scaled for the monitor it appears on.
shell::WindowBuilder popup_builder(const char* label, const char* page, const char* title, double width,
                                   double height) {
    auto b = new_webview_window_builder(label, page);
    b.title = title;
    b.width = width;
    b.height = height;
    b.resizable = false;
    b.decorations = false;
    b.always_on_top = true;
    b.focus = false;
    b.focusable = false;
    b.skip_taskbar = true;
    b.visible = false;
    // Override-redirect: never focused, never moved by the window manager; placed by the core.
    b.kind = shell::WindowKind::Popup;
    return b;
}

VoidRes build_completion_toast() {
    auto b = popup_builder(kCompletionToastLabel, "completion-toast.html", "Glimmora · 整理完成", 280, 72);
    b.shadow = true;
    auto w = shell::build_window(b);
    if (!w) return AppError::shell(w.error().message);
    make_tool_window(w.value());
    round_window_corners(w.value());
    // X11 cannot keep a window out of a screen grab; the toast is simply not hidden for one.
    (void)set_exclude_from_capture(w.value(), true);
    return Ok{};
}

// The sleep runs on its own thread so that the main loop stays free, and only the dismissal is
// posted back. The timer is not cancelled when the popup goes early: its number is retired by
// then, so the late step changes nothing.
void start_dismiss_timer(std::uint64_t s) {
    // Without its timer the popup still goes when its page dismisses it.
    if (!start_detached_thread(
            "feedback-timer",
            [s] {
                std::this_thread::sleep_for(kFeedbackLifetime);
                // When the loop is gone there is nothing left to hide.
                (void)shell::post_main([s] { submission_feedback_dismiss_step(s); });
            },
            [](std::string_view) { log_line(kFeedbackUnavailable); }))
        log_line(kFeedbackUnavailable);
}

// The popups' asynchronous commands: the caller's label is checked once the arguments have
// been read, and the step's own outcome never reaches the page.
void post_popup_step(const Call& c, const char* label, const char* refusal, void (*step)(std::uint64_t)) {
    // Both popups' commands come through here, so the label keeps one popup's page, or any other
    // window, from driving the steps of the other.
    if (c.caller_label() != label) {
        c.reject(AppError::msg(refusal));
        return;
    }
    const std::uint64_t s = c.u64("sequence");
    // The page is answered as soon as the step is queued, not when it has run; a rejection here
    // means the step will not run at all.
    if (!shell::post_main([step, s] { step(s); })) {
        c.reject(AppError::shell("event loop not running"));
        return;
    }
    c.resolve_null();
}

}  // namespace

// ------------------------------------------------------------------ placement

std::uint32_t scaled_pixels(double logical, double scale) {
    // Example: 132 logical pixels at scale 1.25 give 165.
    const double v = std::round(logical * scale);
    // Written as a negated comparison so that NaN, which compares false with everything, also ends
    // up as 0 instead of reaching the cast.
    if (!(v > 0)) return 0;
    // Converting a double beyond the target's range is undefined behaviour, so large values stop
    // at the 32-bit maximum.
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

// A monitor flagged as primary wins over position; the one containing the desktop origin is a
// fallback for lists without a flag. With neither there is no answer, and the popups are then not
// placed.
std::optional<std::size_t> primary_monitor_index(const std::vector<MonitorInfo>& monitors) {
    for (std::size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].is_primary) return i;
    for (std::size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].contains(0, 0)) return i;
    return std::nullopt;
}

std::optional<std::size_t> submission_feedback_monitor_index(const std::vector<MonitorInfo>& monitors,
                                                             const PopupAnchor& anchor) {
    // An anchor that lies on none of the monitors, for instance in a gap between them, falls
    // through to the primary monitor just as a missing anchor does.
    if (anchor) {
        const std::int32_t x = saturate_i32(anchor->first), y = saturate_i32(anchor->second);
        for (std::size_t i = 0; i < monitors.size(); ++i)
            if (monitors[i].contains(x, y)) return i;
    }
    return primary_monitor_index(monitors);
}

// The offsets 296 and 88 are the toast's 280 and 72 plus a margin of 16. Example: a work area of
// 1920x1040 at (0, 0) and scale 1 put the toast at (1624, 952); at scale 1.5 it measures 420x108
// and sits at (1476, 908). The outer max keeps the top left corner inside a work area smaller than
// the toast.
std::optional<PopupGeometry> completion_toast_geometry(const std::vector<MonitorInfo>& monitors,
                                                       const std::optional<platform::ScreenRect>& desktop_work_area) {
    const auto i = primary_monitor_index(monitors);
    if (!i) return std::nullopt;
    const double scale = monitors[*i].scale;
    const auto work = work_area_of(monitors[*i], desktop_work_area);
    const std::int64_t x = std::max<std::int64_t>(
        std::int64_t{work.x} + work.width - std::int64_t{scaled_pixels(296, scale)}, work.x);
    const std::int64_t y = std::max<std::int64_t>(
        std::int64_t{work.y} + work.height - std::int64_t{scaled_pixels(88, scale)}, work.y);
    return PopupGeometry{clamp_i32(x), clamp_i32(y), scaled_pixels(280, scale), scaled_pixels(72, scale)};
}

std::optional<PopupGeometry> submission_feedback_geometry(const std::vector<MonitorInfo>& monitors,
                                                          const std::optional<platform::ScreenRect>& desktop_work_area,
                                                          const PopupAnchor& anchor) {
    const auto i = submission_feedback_monitor_index(monitors, anchor);
    if (!i) return std::nullopt;
    const std::uint32_t size = scaled_pixels(132, monitors[*i].scale);
    const auto work = work_area_of(monitors[*i], desktop_work_area);
    // Centred in the work area. Example: width 1920 and size 132 give an offset of 894. When the
    // area is smaller than the popup the offset is 0 rather than negative, so the popup starts at
    // the area's edge. The subtraction is done in 64 bits because size is unsigned.
    const std::int64_t x = std::int64_t{work.x} + std::max<std::int64_t>(0, (std::int64_t{work.width} - size) / 2);
    const std::int64_t y = std::int64_t{work.y} + std::max<std::int64_t>(0, (std::int64_t{work.height} - size) / 2);
    return PopupGeometry{clamp_i32(x), clamp_i32(y), size, size};
}

// ------------------------------------------------------------------ sequences

std::uint64_t issue_completion_toast(CompletionToasts& st, std::optional<ToastNotice> notice) {
    // Number and notice change under one lock, so a reader cannot pair a new number with the
    // previous notice. `last` only grows and is not reset by retiring, which keeps an old number
    // from matching a later showing.
    std::lock_guard<std::mutex> g(st.mu);
    st.current = ++st.last;
    st.notice = std::move(notice);
    return st.last;
}

// An empty result has two meanings, a stale number or a showing issued without a notice; a caller
// that must tell them apart has to check the number separately.
std::optional<ToastNotice> completion_toast_notice(CompletionToasts& st, std::uint64_t s) {
    std::lock_guard<std::mutex> g(st.mu);
    if (st.current != s) return std::nullopt;
    return st.notice;
}

// The flags of the previous showing are cleared together with the new number. A leftover
// `presented` would block this showing, and a leftover time would let its page dismiss it too
// early.
std::uint64_t issue_submission_feedback(SubmissionFeedbacks& st, PopupAnchor anchor) {
    std::lock_guard<std::mutex> g(st.mu);
    st.current = ++st.last;
    st.anchor = anchor;
    st.presented = false;
    st.on_screen_since.reset();
    return st.last;
}

bool retire_completion_toast(CompletionToasts& st, std::uint64_t s) { return retire(st, s); }
bool retire_submission_feedback(SubmissionFeedbacks& st, std::uint64_t s) { return retire(st, s); }

// The outer optional says whether to present at all, the inner one whether there is an anchor. A
// present optional holding an empty anchor therefore still means "show it", on the primary
// monitor.
std::optional<PopupAnchor> feedback_to_present(SubmissionFeedbacks& st, std::uint64_t s) {
    std::lock_guard<std::mutex> g(st.mu);
    if (st.current != s || st.presented) return std::nullopt;
    return st.anchor;
}

void mark_feedback_presented(SubmissionFeedbacks& st, std::uint64_t s) {
    std::lock_guard<std::mutex> g(st.mu);
    if (st.current == s) st.presented = true;
}

// The number is compared again because the window may come on screen after a newer feedback has
// been issued; the older time must not count for the newer one.
void mark_feedback_on_screen(SubmissionFeedbacks& st, std::uint64_t s, std::chrono::steady_clock::time_point at) {
    std::lock_guard<std::mutex> g(st.mu);
    if (st.current == s) st.on_screen_since = at;
}

// Until the popup is reported on screen there is no time to measure from, so the page's dismissal
// is refused. Example: shown at 0 ms, a request at 700 ms is ignored and one at 1000 ms is
// accepted; if no other follows, the timer dismisses at 1200 ms.
bool page_may_dismiss_feedback(SubmissionFeedbacks& st, std::uint64_t s, std::chrono::steady_clock::time_point now) {
    std::lock_guard<std::mutex> g(st.mu);
    return st.current == s && st.on_screen_since && now - *st.on_screen_since >= kFeedbackFlash;
}

// ------------------------------------------------------------------ completion toast

namespace {

// The number is issued before the window is looked up, so a page that is built here and asks once
// loaded already finds its showing. An existing page has loaded before and has to be told by
// event.
void show_completion_toast(std::optional<ToastNotice> notice) {
    const std::uint64_t s = issue_completion_toast(toasts(), std::move(notice));
    if (shell::get_window(kCompletionToastLabel)) {
        if (auto r = emit_popup_event(kToastEvent, s); !r) log_line(kToastUnavailable);
        return;
    }
    // A fresh page asks completion_toast_ready once it has loaded.
    if (auto r = build_completion_toast(); !r) log_line(kToastUnavailable);
}

}  // namespace

void open_completion_toast() { show_completion_toast(std::nullopt); }

void open_notice_toast(ToastNotice notice) { show_completion_toast(std::move(notice)); }

void completion_toast_present_step(std::uint64_t s) { present_completion_toast(s, {}); }

void present_completion_toast(std::uint64_t s, std::function<void()> shown) {
    {
        // The lock covers just this check and is released before the window calls, so neither they
        // nor the `shown` callback run while it is held.
        auto& st = toasts();
        std::lock_guard<std::mutex> g(st.mu);
        if (st.current != s) return;
    }
    auto w = shell::get_window(kCompletionToastLabel);
    // Returning early, here or above, drops `shown` without calling it. Callers that wait on the
    // callback must draw their conclusion from its destruction.
    if (!w) return;
    std::optional<PopupGeometry> geo;
    if (auto monitors = list_monitors())
        geo = completion_toast_geometry(monitors.value(), platform::desktop_work_area());
    if (!geo || !place_and_show(*w, *geo, std::move(shown))) log_line(kToastUnavailable);
}

Res<bool> hide_completion_toast(std::uint64_t s) { return hide_popup(toasts(), kCompletionToastLabel, s); }

void completion_toast_dismiss_step(std::uint64_t s) {
    if (auto r = hide_completion_toast(s); !r) log_line(kToastUnavailable);
}

void completion_toast_open_step(std::uint64_t s) {
    // Read before hiding, because hiding retires the number and the notice could then no longer be
    // fetched with it.
    const auto notice = completion_toast_notice(toasts(), s);
    auto hidden = hide_completion_toast(s);
    if (!hidden) {
        log_line(kToastUnavailable);
        return;
    }
    // A stale number, such as a second click on the same toast, opens nothing.
    if (!hidden.value()) return;
    // A toast with a notice reveals the notice's path; one without leads to the settings window.
    if (notice) {
        // The file manager may take its time to answer; the main loop does not wait for it.
        shell::spawn_blocking([path = notice->reveal] {
            if (auto r = platform::reveal_item(path); !r) log_line(kToastUnavailable);
        });
        return;
    }
    // The settings page reloads on being shown and opens its AI tab, which lists the result.
    if (auto r = show_settings_window(); !r) log_line(kToastUnavailable);
}

// ------------------------------------------------------------------ submission feedback

void dispatch_submission_feedback(PopupAnchor anchor) {
    // The anchor is captured by value, so the caller need not outlive the posted step. If posting
    // fails, no number has been issued yet and any earlier feedback stays as it was.
    if (!shell::post_main([anchor] { start_submission_feedback(anchor); }))
        log_line("submission feedback dispatch unavailable");
}

void start_submission_feedback(PopupAnchor anchor) {
    // Issued before the window is ensured, so a page that starts loading here has a current number
    // to ask for. The popup is not shown yet: that happens when the page asks for it through
    // submission_feedback_present_step.
    const std::uint64_t s = issue_submission_feedback(feedbacks(), anchor);
    // Also after a fresh build: a page still loading asks submission_feedback_ready instead.
    if (auto w = ensure_submission_feedback_window(); !w) {
        log_line(kFeedbackUnavailable);
        return;
    }
    if (auto r = emit_popup_event(kFeedbackEvent, s); !r) log_line(kFeedbackUnavailable);
}

// Returns the existing window or builds it hidden, so warm-up, start and present can each call it
// in whatever order they come.
Res<shell::Window> ensure_submission_feedback_window() {
    if (auto w = shell::get_window(kSubmissionFeedbackLabel)) return *w;
    auto b = popup_builder(kSubmissionFeedbackLabel, "submission-feedback.html", "Glimmora · 开始整理", 132, 132);
    b.transparent = true;
    b.shadow = false;
    // Clicks fall through to whatever the user works in beneath it.
    b.ignore_mouse = true;
    auto w = shell::build_window(b);
    if (!w) return AppError::shell(w.error().message);
    make_tool_window(w.value());
    (void)set_exclude_from_capture(w.value(), true);
    return w.value();
}

void warm_up_submission_feedback() {
    auto w = ensure_submission_feedback_window();
    if (!w) return log_line(kFeedbackUnavailable);
    // Painted once out of sight too: the first submission's popup waits for no page load.
    (void)w.value().paint_off_screen();
}

void post_submission_feedback_warm_up() {
    if (!shell::post_main(warm_up_submission_feedback)) log_line("submission feedback warmup unavailable");
}

// The page may ask more than once for the same number, after the event and after loading. Only a
// showing that is current and not yet presented passes, so a repeated ask after success neither
// moves the popup nor starts a second timer.
void submission_feedback_present_step(std::uint64_t s) {
    auto& st = feedbacks();
    const auto anchor = feedback_to_present(st, s);
    if (!anchor) return;
    std::optional<PopupGeometry> geo;
    if (auto monitors = list_monitors())
        geo = submission_feedback_geometry(monitors.value(), platform::desktop_work_area(), *anchor);
    if (!geo) {
        log_line(kFeedbackUnavailable);
        return;
    }
    auto w = ensure_submission_feedback_window();
    // The popup's time on screen counts from when it is there: its page may take a moment to
    // paint, and a timer started before would take it down unseen.
    if (!w || !w.value().set_ignore_mouse(true) || !place_and_show(w.value(), *geo, [s] {
            // The time is recorded before the timer starts, and both carry the number of this
            // showing, so a newer feedback is not touched by either.
            mark_feedback_on_screen(feedbacks(), s, std::chrono::steady_clock::now());
            start_dismiss_timer(s);
        })) {
        log_line(kFeedbackUnavailable);
        return;
    }
    // Set only after the showing was accepted; after a failure above, the flag stays false and the
    // page can ask again with the same number.
    mark_feedback_presented(st, s);
}

Res<bool> hide_submission_feedback(std::uint64_t s) {
    return hide_popup(feedbacks(), kSubmissionFeedbackLabel, s);
}

void submission_feedback_dismiss_step(std::uint64_t s) {
    if (auto r = hide_submission_feedback(s); !r) log_line(kFeedbackUnavailable);
}

// Only requests from the page pass the minimum time; the timer calls
// submission_feedback_dismiss_step directly and needs no such check.
void submission_feedback_page_dismiss_step(std::uint64_t s) {
    if (page_may_dismiss_feedback(feedbacks(), s, std::chrono::steady_clock::now())) submission_feedback_dismiss_step(s);
}

// ------------------------------------------------------------------ commands

void register_popup_commands() {
    const std::vector<ArgSpec> sequence{{"sequence", ArgType::U64}};
    // The outer lambda captures by reference and is used only during this function. The handler it
    // returns outlives it and therefore captures its label, refusal and step by value.
    auto command = [&](const char* name, const char* label, const char* refusal, void (*step)(std::uint64_t)) {
        return CommandSpec{name, Launch::Async, true, false, sequence,
                           [label, refusal, step](const Call& c) { post_popup_step(c, label, refusal, step); }};
    };
    register_commands({
        // Answered once the toast is on screen, where its page starts counting its time: its
        // page may take a while to paint, and a toast that counted from the ask could go unseen.
        CommandSpec{"completion_toast_present", Launch::Async, true, false, sequence,
                    [](const Call& c) {
                        if (c.caller_label() != kCompletionToastLabel)
                            return c.reject(AppError::msg(kCompletionToastRefusal));
                        // The call is copied into both the posted step and the callback, so it
                        // stays alive until the toast is on screen and can be answered from there.
                        const std::uint64_t s = c.u64("sequence");
                        // A showing that never gets on screen drops the call, which answers the
                        // page with its failure: the page counts from then instead.
                        if (!shell::post_main([c, s] { present_completion_toast(s, [c] { c.resolve_null(); }); }))
                            c.reject(AppError::shell("event loop not running"));
                    }},
        // What the showing says, asked before it is drawn: null for an AI result.
        CommandSpec{"completion_toast_notice", Launch::Sync, true, false, sequence,
                    [](const Call& c) {
                        if (c.caller_label() != kCompletionToastLabel) return c.reject(AppError::msg(kCompletionToastRefusal));
                        const auto notice = completion_toast_notice(toasts(), c.u64("sequence"));
                        // A stale number is answered with null as well, the same as a showing
                        // without a notice.
                        if (!notice) return c.resolve_null();
                        OrderedJson j;
                        j["title"] = notice->title;
                        j["detail"] = notice->detail;
                        j["failed"] = notice->failed;
                        // With the replace handler, invalid UTF-8 in the title or detail becomes a
                        // replacement character; the default handler would throw. The text may
                        // come from file names, which on Linux need not be valid UTF-8.
                        c.resolve_json(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
                    }},
        command("completion_toast_dismiss", kCompletionToastLabel, kCompletionToastRefusal, completion_toast_dismiss_step),
        command("completion_toast_open", kCompletionToastLabel, kCompletionToastRefusal, completion_toast_open_step),
        command("submission_feedback_present", kSubmissionFeedbackLabel, kSubmissionFeedbackRefusal,
                submission_feedback_present_step),
        command("submission_feedback_dismiss", kSubmissionFeedbackLabel, kSubmissionFeedbackRefusal,
                submission_feedback_page_dismiss_step),
    });
}

}  // namespace glimmora
