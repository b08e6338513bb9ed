// The two notification popups: the completion toast (an AI result has been saved) and the
// submission feedback (AI work has started). Neither takes the focus; both are hidden and shown
// again, never closed.
//
// Every showing gets a new sequence number. The popup's page learns it (by event or by asking),
// asks the core to present it and later to dismiss it; a request for a sequence that is no
// longer the current one does nothing, so late or repeated requests of an earlier showing are
// harmless. Window work and state changes happen on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/monitor_info.h"
#include "app/state.h"
#include "platform/work_area.h"
#include "shell/shell.h"
#include "util/app_error.h"

namespace glimmora {

inline constexpr const char* kCompletionToastLabel = "completion-toast";
inline constexpr const char* kSubmissionFeedbackLabel = "submission-feedback";

// The refusal of a popup's command to any other window.
inline constexpr char kCompletionToastRefusal[] = "通知窗口无权执行此操作";
inline constexpr char kSubmissionFeedbackRefusal[] = "开始整理提示窗口无权执行此操作";

// A point in desktop pixels that chooses the feedback's screen.
using PopupAnchor = std::optional<std::pair<double, double>>;

// ------------------------------------------------------------------ placement (pure)

struct PopupGeometry {
    std::int32_t x = 0, y = 0;  // physical desktop pixels
    std::uint32_t width = 0, height = 0;
    bool operator==(const PopupGeometry&) const = default;
};

// round(logical * scale), held to the 32-bit unsigned range (NaN gives 0).
std::uint32_t scaled_pixels(double logical, double scale);

// The monitor flagged primary, else the one containing the point (0, 0); none without either.
std::optional<std::size_t> primary_monitor_index(const std::vector<MonitorInfo>& monitors);
// The monitor containing the anchor (coordinates cut toward zero and held to the 32-bit range),
// with no nearest-monitor fallback; else the primary one.
std::optional<std::size_t> submission_feedback_monitor_index(const std::vector<MonitorInfo>& monitors,
                                                             const PopupAnchor& anchor);

// 16 logical pixels inside the bottom-right corner of the primary monitor's work area.
std::optional<PopupGeometry> completion_toast_geometry(const std::vector<MonitorInfo>& monitors,
                                                       const std::optional<platform::ScreenRect>& desktop_work_area);
// Centred in the work area of the monitor the anchor chooses.
std::optional<PopupGeometry> submission_feedback_geometry(const std::vector<MonitorInfo>& monitors,
                                                          const std::optional<platform::ScreenRect>& desktop_work_area,
                                                          const PopupAnchor& anchor);

// ------------------------------------------------------------------ sequences (under each state's mutex)

// Issues the next sequence and makes it current, with its notice (none: an AI result).
std::uint64_t issue_completion_toast(CompletionToasts& st, std::optional<ToastNotice> notice = std::nullopt);
// The notice of showing s, when s is current and has one.
std::optional<ToastNotice> completion_toast_notice(CompletionToasts& st, std::uint64_t s);
// Also replaces the anchor and clears `presented`.
std::uint64_t issue_submission_feedback(SubmissionFeedbacks& st, PopupAnchor anchor);
// Ends sequence s when it is the current one; answers whether it was.
bool retire_completion_toast(CompletionToasts& st, std::uint64_t s);
bool retire_submission_feedback(SubmissionFeedbacks& st, std::uint64_t s);
// The anchor to present s with, when s is current and not yet presented.
std::optional<PopupAnchor> feedback_to_present(SubmissionFeedbacks& st, std::uint64_t s);
void mark_feedback_presented(SubmissionFeedbacks& st, std::uint64_t s);
// Showing s came on screen at `at`.
void mark_feedback_on_screen(SubmissionFeedbacks& st, std::uint64_t s, std::chrono::steady_clock::time_point at);
// Whether the page's dismissal of s, come at `now`, ends it. The page counts its second from its
// own start, not from the window's: on a busy machine the window comes on screen only once the
// page has painted, and a dismissal before then would take the popup away unseen. Until s has
// been on screen for that second, the core's timer, started when it came, ends it instead.
bool page_may_dismiss_feedback(SubmissionFeedbacks& st, std::uint64_t s, std::chrono::steady_clock::time_point now);

// ------------------------------------------------------------------ completion toast (main thread)

// An AI result has been saved: issues a sequence and tells the toast, building it first.
void open_completion_toast();
// The same toast with a notice of something else the user should know.
void open_notice_toast(ToastNotice notice);
void completion_toast_present_step(std::uint64_t s);
// The same, then `shown` once the toast stands on screen (never when it does not get there).
void present_completion_toast(std::uint64_t s, std::function<void()> shown);
void completion_toast_dismiss_step(std::uint64_t s);
// Hides the toast and, when s was current, brings up the settings window (its AI tab lists
// the results), or for a notice shows its file in the file manager.
void completion_toast_open_step(std::uint64_t s);
// Answers whether s was current; a failed hide is an error.
Res<bool> hide_completion_toast(std::uint64_t s);

// ------------------------------------------------------------------ submission feedback

// Any thread: posts start_submission_feedback to the main thread.
void dispatch_submission_feedback(PopupAnchor anchor);
// Main thread from here on.
void start_submission_feedback(PopupAnchor anchor);
Res<shell::Window> ensure_submission_feedback_window();
// Builds the feedback window early so its page has loaded and painted before the first use.
void warm_up_submission_feedback();
// Setup: queues warm_up_submission_feedback to run once setup has returned.
void post_submission_feedback_warm_up();
void submission_feedback_present_step(std::uint64_t s);
void submission_feedback_dismiss_step(std::uint64_t s);
Res<bool> hide_submission_feedback(std::uint64_t s);

// completion_toast_present/dismiss/open/notice, submission_feedback_present/dismiss.
void register_popup_commands();

}  // namespace glimmora
