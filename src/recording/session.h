// The one recording session of the process, its phases and status, the control actions, and the
// recording thread that runs the engine and saves the result. What only the app core can do
// (status events, the control bar, quitting, the save folder) reaches the thread as a host.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "recording/control.h"
#include "recording/engine.h"
#include "util/app_error.h"
#include "util/files.h"

namespace glimmora::recording {

bool recording_phase_is_active(std::string_view phase);

struct RecordingSession {
    std::string id;
    std::string phase;
    std::optional<std::string> path;
    std::optional<std::string> error;
    std::uint32_t width = 0, height = 0;
    bool system_audio = true;
    bool microphone = false;
    std::uint8_t countdown = 0;
    std::string scratch_path;
    // The scratch file's folder, open from the moment the recording thread claims it until the
    // file is deleted: writing, copying and deleting go through it, never through the name. It
    // holds the folder's lock (flock) for that whole time, so that start-up recovery in any
    // process takes neither a live recording nor a result kept for "Save as" for a left-over.
    std::shared_ptr<UniqueFd> scratch_dir;
    std::shared_ptr<RecordingControl> control;
    Region region;
    // The control bar is open for this session: a kept result whose bar was closed must not lock
    // the user out of "Save as".
    bool bar_open = false;
    // The height the bar was last given: with room for an error (as it is built) or without.
    bool bar_sized_with_error = true;
};

// A recording runs or a result waits to be saved.
bool recording_busy(const std::optional<RecordingSession>& session);
// The session exists in an active phase (takes the slot's lock).
bool recording_session_active();

struct RecordingStatus {
    std::string id;
    std::string phase;
    std::uint64_t elapsed_ms = 0;
    std::uint8_t countdown = 0;
    std::uint32_t width = 0, height = 0;
    bool system_audio = false, microphone = false;
    std::optional<std::string> path;
    std::optional<std::string> error;
};
std::optional<RecordingStatus> recording_status_snapshot();
// A status to send, and whether the bar must take the height with room for an error (true) or
// without (false): only when the status's error comes or goes, so that the page's own taller bar
// for an error of its own is not shrunk by every status.
struct StatusToSend {
    RecordingStatus status;
    std::optional<bool> resize_with_error;
};
std::optional<StatusToSend> recording_status_to_send();
std::string write_recording_status(const RecordingStatus& status);

// Set at quit during an active recording: the program ends once the recording is saved.
std::atomic<bool>& exit_pending();

// The session at `scratch_root/<id>/capture.mp4` for an even-sized region, phase "preparing".
Res<RecordingSession> new_recording_session(const Region& region, const std::string& scratch_root);

// Only for the session `id`: replaces the phase (unless "tick") and the countdown. The caller
// sends the status afterwards.
void set_recording_phase(const std::string& id, const std::string& phase, std::uint8_t countdown);

// recording_prepare's claim on the slot. A kept result whose bar was closed gets its bar back,
// at its own region while `monitors` still hold it, so "Save as" stays within reach; otherwise a
// new session replaces a finished one. Texts: "请先完成当前录屏或保存录制结果".
struct BarClaim {
    std::string id;
    Region region;
    bool reopening = false;
};
Res<BarClaim> claim_session_for_bar(const Region& region, const std::string& scratch_root,
                                    const Res<std::vector<platform::RawMonitor>>& monitors);
// The bar could not be opened: a reopened result's bar counts as closed again, a new session
// goes.
void release_bar_claim(const BarClaim& claim);

// recording_start under the lock: phase "starting", the sound choices, a fresh control block.
// Texts: "录屏会话已关闭", "录屏已开始，请勿重复点击".
struct StartTicket {
    std::string id;
    EngineRequest request;
    std::shared_ptr<RecordingControl> control;
};
std::variant<StartTicket, std::string> begin_recording_start(const std::string& id, bool system_audio,
                                                             bool microphone);
// The recording thread could not be started: back to "preparing" with the system's `text`.
void recording_start_failed(const std::string& id, const std::string& text);
// The session in the slot is "cancelled".
bool recording_session_cancelled();
// At quit: a preparing session is cancelled; an active one marks the exit as pending and
// answers true, and the caller stops it.
bool hold_exit_for_session();

// The stop and cancel path (never fails); the caller sends the status afterwards.
void stop_recording_session(bool cancel);

// What `recording_control` does after the lock: stop (cancel or not), or only send the status.
struct ControlAfter {
    bool stop = false;
    bool cancel = false;
};
// Refusals the control bar and its commands answer as they stand.
inline constexpr char kSessionClosed[] = "录屏会话已关闭";
inline constexpr char kNothingToSave[] = "当前没有待保存的录制结果";

// Texts: "录屏会话已关闭", "当前录屏状态不支持此操作".
std::variant<ControlAfter, std::string> apply_recording_control(const std::string& id, const std::string& action);

enum class BarClose { PreventAndStop, Close };
// A close request for the control bar: stop instead while recording; a session still preparing
// is dropped; otherwise the bar closes and the session stays.
BarClose decide_bar_close();
// The bar of the session `id` is gone (closed or destroyed): a kept result may reopen it. Only
// that session's flag changes.
void mark_bar_closed(const std::string& id);

struct RecordingHost {
    std::function<void()> emit_status;
    std::function<void()> close_bar;
    std::function<void()> exit_app;
    std::function<std::string()> save_folder;
    // A fresh name in the folder, reserved as an empty file.
    std::function<Res<std::string>(const std::string& folder)> reserve_save_path;
    std::function<EngineOutcome(std::shared_ptr<RecordingControl>, const EngineRequest&)> run_engine;
};

// What the thread makes of the engine's outcome, before saving.
struct OutcomeRow {
    bool delete_scratch = false;
    bool save = false;  // the file is to be copied into the save folder
    std::string phase;
    std::optional<std::string> error;
};
OutcomeRow decide_outcome(bool cancel_requested, const EngineOutcome& outcome);

// The body of the recording thread.
void recording_thread_main(const RecordingHost& host, const std::string& id, const EngineRequest& request,
                           std::shared_ptr<RecordingControl> control);
// That body threw `what` before the session `id` reached its outcome: a recording whose file is
// there is kept for "Save as" with the failed save's text; without one the session goes back to
// "preparing" with `what`. Quitting goes on as after any outcome.
void recording_thread_failed(const RecordingHost& host, const std::string& id, std::string_view what);

// The kept scratch file of a result waiting for "Save as": its name (for the user) and its
// folder, open.
struct KeptScratch {
    std::string path;
    std::shared_ptr<UniqueFd> dir;
};
// "Save as" of a kept result: the chosen file must not be the scratch file itself (compared as
// files, not as names). Texts: "当前没有待保存的录制结果".
std::optional<KeptScratch> saved_result_scratch(const std::string& id);
VoidRes save_recording_as(const std::string& id, const KeptScratch& scratch, const std::string& chosen);

}  // namespace glimmora::recording
