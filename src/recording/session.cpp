/*
 * Keeps the process's one recording session in a slot guarded by a mutex and moves it through
 * phases named by strings, from "preparing" to "saved", "saveFailed" or "cancelled". A claim fills
 * the slot, begin_recording_start hands out a ticket, and recording_thread_main runs the engine,
 * judges its outcome, saves the scratch file and writes the result back. Disk and engine work runs
 * without the mutex, so code returning to the slot compares the session id again, as another
 * session may be there by then. The shared control object carries stop and cancel requests to the
 * thread. The locked scratch folder stays open until its file is gone.
 */
#include "recording/session.h"

#include "recording/session_slot.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>

#include "util/files.h"
#include "util/json.h"
#include "util/uuid.h"

namespace glimmora::recording {

namespace {

constexpr char kStartedTwice[] = "录屏已开始，请勿重复点击";
constexpr char kBusy[] = "请先完成当前录屏或保存录制结果";
constexpr char kActionNotAllowed[] = "当前录屏状态不支持此操作";
constexpr char kBadSavePath[] = "无效的录屏保存路径";
// This text and the next end in a colon because the detail is appended straight to them.
constexpr char kNotFinalized[] = "MP4 封装失败，临时文件已保留，视频可能无法播放：";
constexpr char kSaveFailed[] = "保存失败，录制内容已保留，可点击另存为：";

// The phases from an accepted start until the result is written. "preparing" is left out: nothing
// has been started then, so a session in it can simply be dropped or cancelled.
bool is_running_phase(std::string_view p) {
    return p == "starting" || p == "countdown" || p == "recording" || p == "paused" || p == "finalizing" ||
           p == "saving";
}

// The scratch file's name inside its session folder.
std::string scratch_name(const std::string& scratch_path) {
    return std::filesystem::path(scratch_path).filename().string();
}

// Deletes the scratch file in the folder that was claimed for it, whatever now has the
// folder's name.
void remove_scratch(const UniqueFd& dir, const std::string& scratch_path) {
    ::unlinkat(dir.get(), scratch_name(scratch_path).c_str(), 0);
}

// The session `id` no longer needs its scratch folder: the file in it is gone.
void release_scratch_dir(const std::string& id, const std::shared_ptr<UniqueFd>& dir) {
    auto& slot = session_slot();
    std::lock_guard g(slot.mu);
    // Comparing the pointer as well as the id makes sure that the folder let go is the one the
    // caller worked in. The descriptor, and the lock with it, goes when the last shared owner
    // does, which may be the caller.
    if (slot.session && slot.session->id == id && slot.session->scratch_dir == dir) slot.session->scratch_dir.reset();
}

// The empty file a save reserved, removed after the copy into it failed; anything the user may
// have put there since is left alone.
void drop_empty_reservation(const std::string& path) {
    struct stat st{};
    // lstat does not follow links, so a link put at this path is not taken for the reserved file.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(path.c_str());
}

}  // namespace

bool recording_phase_is_active(std::string_view p) { return p == "preparing" || is_running_phase(p); }

// Built on first use. Whoever reads or changes `session` holds `mu`; recording_busy and status_of
// take a session and leave the locking to their caller.
SessionSlot& session_slot() {
    static SessionSlot slot;
    return slot;
}

// "saveFailed" counts as busy although nothing runs: replacing that session would lose the way to
// "Save as" for its kept scratch.
bool recording_busy(const std::optional<RecordingSession>& s) {
    return s && (recording_phase_is_active(s->phase) || s->phase == "saveFailed");
}

bool recording_session_active() {
    auto& slot = session_slot();
    std::lock_guard g(slot.mu);
    return slot.session && recording_phase_is_active(slot.session->phase);
}

// Set when an exit has to wait for the recording. The recording thread takes it with
// exchange(false), so one held exit is acted on once.
std::atomic<bool>& exit_pending() {
    static std::atomic<bool> flag{false};
    return flag;
}

namespace {

RecordingStatus status_of(const RecordingSession& s) {
    RecordingStatus st;
    st.id = s.id;
    st.phase = s.phase;
    // Dividing by 10,000 turns 100 ns units into milliseconds: 15,000,000 gives 1,500.
    st.elapsed_ms = s.control ? static_cast<std::uint64_t>(s.control->elapsed() / 10'000) : 0;
    st.countdown = s.countdown;
    st.width = s.width;
    st.height = s.height;
    st.system_audio = s.system_audio;
    st.microphone = s.microphone;
    st.path = s.path;
    st.error = s.error;
    return st;
}

}  // namespace

std::optional<RecordingStatus> recording_status_snapshot() {
    auto& slot = session_slot();
    std::lock_guard g(slot.mu);
    if (!slot.session) return std::nullopt;
    return status_of(*slot.session);
}

// Not a plain read: it also records which bar size was last reported. The first call after an
// error appears carries resize_with_error = true, the next carries none, and the first after the
// error clears carries false. A caller that drops the result loses the resize.
std::optional<StatusToSend> recording_status_to_send() {
    auto& slot = session_slot();
    std::lock_guard g(slot.mu);
    if (!slot.session) return std::nullopt;
    RecordingSession& s = *slot.session;
    StatusToSend out{status_of(s), std::nullopt};
    const bool with_error = s.error.has_value();
    if (with_error != s.bar_sized_with_error) {
        s.bar_sized_with_error = with_error;
        out.resize_with_error = with_error;
    }
    return out;
}

std::string write_recording_status(const RecordingStatus& s) {
    OrderedJson j;
    j["id"] = s.id;
    j["phase"] = s.phase;
    j["elapsedMs"] = s.elapsed_ms;
    j["countdown"] = s.countdown;
    j["width"] = s.width;
    j["height"] = s.height;
    j["systemAudio"] = s.system_audio;
    j["microphone"] = s.microphone;
    j["path"] = s.path ? OrderedJson(*s.path) : OrderedJson(nullptr);
    j["error"] = s.error ? OrderedJson(*s.error) : OrderedJson(nullptr);
    // Paths and system messages need not be valid UTF-8. The replace handler substitutes bad
    // bytes, where the library's default would throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Res<RecordingSession> new_recording_session(const Region& region, const std::string& scratch_root) {
    auto id = uuid_v4_hyphenated();
    if (!id) return id.error();
    RecordingSession s;
    s.id = id.value();
    s.phase = "preparing";
    // Clearing the lowest bit rounds down to an even size: 1281 becomes 1280, and 1 becomes 0. x
    // and y stay, so the odd column or row is lost at the right or bottom edge.
    s.width = region.width & ~1u;
    s.height = region.height & ~1u;
    s.region = {region.x, region.y, s.width, s.height};
    // Start-up recovery finds left-overs by this layout: a folder named by the lower-case
    // hyphenated id with a file of exactly this name. Change both together. Nothing is created on
    // disk yet.
    s.scratch_path = scratch_root + "/" + s.id + "/capture.mp4";
    s.control = new_recording_control();
    return s;
}

Res<BarClaim> claim_session_for_bar(const Region& region, const std::string& scratch_root,
                                    const Res<std::vector<platform::RawMonitor>>& monitors) {
    auto& slot = session_slot();
    std::lock_guard g(slot.mu);
    // This must come before the busy test, which would refuse a "saveFailed" session. The old
    // session is shown again instead of making a new one, at its own region if a monitor still
    // holds it, otherwise at the newly chosen one.
    if (slot.session && slot.session->phase == "saveFailed" && !slot.session->bar_open) {
        RecordingSession& s = *slot.session;
        const bool still_there = std::holds_alternative<RegionMonitor>(locate_region_monitor(s.region, monitors));
        s.bar_open = true;
        s.bar_sized_with_error = true;
        return BarClaim{s.id, still_there ? s.region : region, true};
    }
    if (recording_busy(slot.session)) return AppError::msg(kBusy);
    auto made = new_recording_session(region, scratch_root);
    if (!made) return made.error();
    slot.session = std::move(made.value());
    slot.session->bar_open = true;
    return BarClaim{slot.session->id, region, false};
}

// Undoes a claim whose bar did not come up. A reopened session still owns a kept recording, so it
// stays and is only marked as having no bar; a fresh one is discarded.
void release_bar_claim(const BarClaim& claim) {
    auto& slot = session_slot();
    std::lock_guard g(slot.mu);
    if (!slot.session || slot.session->id != claim.id) return;
    if (claim.reopening) slot.session->bar_open = false;
    else slot.session.reset();
}

std::variant<StartTicket, std::string> begin_recording_start(const std::string& id, bool system_audio,
                                                             bool microphone) {
    auto& slot = session_slot();
    std::lock_guard g(slot.mu);
    if (!slot.session || slot.session->id != id) return std::string(kSessionClosed);
    RecordingSession& s = *slot.session;
    // Test and change happen under one lock, so of two quick clicks the second finds "starting"
    // and is refused.
    if (s.phase != "preparing") return std::string(kStartedTwice);
    s.phase = "starting";
    s.error.reset();
    s.system_audio = system_audio;
    s.microphone = microphone;
    // A failed attempt returns to "preparing" with its control already stopped; a retry needs one
    // without old stop or cancel requests.
    s.control = new_recording_control();
    return StartTicket{s.id, {s.region, s.scratch_path, s.system_audio, s.microphone, false}, s.control};
}

void recording_start_failed(const std::string& id, const std::string& text) {
    auto& slot = session_slot();
    std::lock_guard g(slot.mu);
    if (slot.session && slot.session->id == id) {
        slot.session->phase = "preparing";
        slot.session->error = text;
    }
}

bool recording_session_cancelled() {
    auto& slot = session_slot();
    std::lock_guard g(slot.mu);
    return slot.session && slot.session->phase == "cancelled";
}

// True means the exit must wait, and recording_thread_main will call exit_app at its end. This
// does not stop the recording itself. A "saveFailed" session does not hold the exit, as recovery
// picks up its scratch at the next start.
bool hold_exit_for_session() {
    auto& slot = session_slot();
    std::lock_guard g(slot.mu);
    if (!slot.session) return false;
    if (slot.session->phase == "preparing") {
        slot.session->phase = "cancelled";
        return false;
    }
    if (!recording_phase_is_active(slot.session->phase)) return false;
    // Set while `mu` is held: the thread writes its final phase under the same mutex and reads the
    // flag afterwards, so it cannot miss an exit that was held here.
    exit_pending().store(true);
    return true;
}

void set_recording_phase(const std::string& id, const std::string& phase, std::uint8_t countdown) {
    auto& slot = session_slot();
    std::lock_guard g(slot.mu);
    if (!slot.session || slot.session->id != id) return;
    // "tick" is no phase of its own; it only updates the countdown number.
    if (phase != "tick") slot.session->phase = phase;
    slot.session->countdown = countdown;
}

void stop_recording_session(bool cancel) {
    auto& slot = session_slot();
    std::lock_guard g(slot.mu);
    if (!slot.session) return;
    RecordingSession& s = *slot.session;
    if (s.phase == "preparing") {
        s.phase = "cancelled";
    } else if (is_running_phase(s.phase)) {
        // The cancel flag goes first, so a thread woken by the stop already sees it. A cancel that
        // follows a plain stop still counts if the thread has not yet read the flag.
        if (cancel) s.control->cancel_requested.store(true);
        s.control->request_stop();
        s.phase = "finalizing";
    }
}

// Pause and resume are carried out here; stop and cancel are only checked and handed back for the
// caller to perform. The lock order is the slot's `mu`, then `clock_mu`.
std::variant<ControlAfter, std::string> apply_recording_control(const std::string& id, const std::string& action) {
    auto& slot = session_slot();
    std::lock_guard g(slot.mu);
    if (!slot.session || slot.session->id != id) return std::string(kSessionClosed);
    RecordingSession& s = *slot.session;
    RecordingControl& c = *s.control;
    if (action == "pause" && s.phase == "recording") {
        std::lock_guard cl(c.clock_mu);
        // At most the last pause is open. Pausing at 50 adds {50, none}, and resuming at 80 makes
        // it {50, 80}. Nothing is added before the clock has started.
        if (c.clock.started && (c.clock.pauses.empty() || c.clock.pauses.back().end))
            c.clock.pauses.push_back({c.now(), std::nullopt});
        s.phase = "paused";
        return ControlAfter{};
    }
    if (action == "resume" && s.phase == "paused") {
        std::lock_guard cl(c.clock_mu);
        if (!c.clock.pauses.empty() && !c.clock.pauses.back().end) c.clock.pauses.back().end = c.now();
        s.phase = "recording";
        return ControlAfter{};
    }
    if ((action == "stop" || action == "cancel") && recording_phase_is_active(s.phase))
        return ControlAfter{true, action == "cancel"};
    return std::string(kActionNotAllowed);
}

// A running recording keeps its bar until it has been stopped. An unstarted session goes with the
// bar, while a "saveFailed" one stays in the slot for claim_session_for_bar to reopen.
BarClose decide_bar_close() {
    auto& slot = session_slot();
    std::lock_guard g(slot.mu);
    if (!slot.session) return BarClose::Close;
    if (is_running_phase(slot.session->phase)) return BarClose::PreventAndStop;
    if (slot.session->phase == "preparing") slot.session.reset();
    return BarClose::Close;
}

void mark_bar_closed(const std::string& id) {
    auto& slot = session_slot();
    std::lock_guard g(slot.mu);
    if (slot.session && !id.empty() && slot.session->id == id) slot.session->bar_open = false;
}

// The order of the tests matters: a cancel wins over a failure, and a failure over the frame
// count. No frames and no warning counts as cancelled, with the scratch deleted; 120 frames in an
// unfinalized file give "saveFailed" and the scratch is kept.
OutcomeRow decide_outcome(bool cancel_requested, const EngineOutcome& o) {
    if (cancel_requested) return {true, false, "cancelled", o.failure ? o.failure : o.warning};
    if (o.failure) return {true, false, "preparing", o.failure};
    if (o.frames == 0) return {true, false, o.warning ? "preparing" : "cancelled", o.warning};
    if (!o.finalized) return {false, false, "saveFailed", std::string(kNotFinalized) + o.warning.value_or("")};
    return {false, true, "saved", o.warning};
}

void recording_thread_main(const RecordingHost& host, const std::string& id, const EngineRequest& request,
                           std::shared_ptr<RecordingControl> control) {
    const std::string& scratch = request.scratch_path;
    EngineOutcome outcome;
    // Stays null when the folder could not be claimed or locked; the removal below is then
    // skipped, since the folder is not ours to change.
    std::shared_ptr<UniqueFd> dir;
    const std::string folder = std::filesystem::path(scratch).parent_path().string();
    if (auto claimed = claim_private_dir(folder); !claimed) {
        outcome.failure = claimed.error().detail;
    } else if (::flock(claimed.value().get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        // The lock lives as long as the descriptor, which the session keeps until its scratch is
        // gone: start-up recovery, in any process, leaves a locked folder alone. Another holder
        // can only be a recovery at work in this very folder, which may remove what is made
        // there. Where the file system takes no such lock, nobody holds one and the recording
        // goes on.
        outcome.failure = io_error_from_errno(EWOULDBLOCK).detail;
    } else {
        dir = std::make_shared<UniqueFd>(std::move(claimed.value()));
        {
            auto& slot = session_slot();
            std::lock_guard g(slot.mu);
            // Shared with the slot so that the folder and its lock outlive this thread when the
            // save fails and "Save as" needs them.
            if (slot.session && slot.session->id == id) slot.session->scratch_dir = dir;
        }
        EngineRequest in_folder = request;
        in_folder.scratch_dir = dir->get();
        outcome = host.run_engine(control, in_folder);
    }
    control->request_stop();

    OutcomeRow row = decide_outcome(control->cancel_requested.load(), outcome);
    std::optional<std::string> path;
    if (row.phase == "saveFailed") path = scratch;
    if (row.save) {
        std::optional<std::string> reserved;
        VoidRes saved = [&]() -> VoidRes {
            const std::string target_dir = host.save_folder();
            if (auto r = create_dirs(target_dir); !r) return r.error();
            auto target = host.reserve_save_path(target_dir);
            if (!target) return target.error();
            reserved = target.value();
            return copy_recording_file_at(dir->get(), scratch_name(scratch), target.value());
        }();
        if (saved) {
            // decide_outcome leaves this false for a save: the scratch may go only once the copy
            // has succeeded.
            row.delete_scratch = true;
            path = reserved;
        } else {
            if (reserved) drop_empty_reservation(*reserved);
            row.phase = "saveFailed";
            row.error = kSaveFailed + saved.error().display();
            path = scratch;
        }
    }
    // The file is removed before the folder is released. The other way round, the lock could end
    // while the scratch still lies there, and a recovery in another process could take it.
    if (row.delete_scratch && dir) {
        remove_scratch(*dir, scratch);
        release_scratch_dir(id, dir);
    }

    {
        auto& slot = session_slot();
        std::lock_guard g(slot.mu);
        if (slot.session && slot.session->id == id) {
            slot.session->phase = row.phase;
            slot.session->path = path;
            slot.session->error = row.error;
            slot.session->countdown = 0;
        }
    }
    // Called with the mutex free, because a host that fetches the status through
    // recording_status_to_send locks it again.
    host.emit_status();

    // A failed save uses up the held exit without quitting, so the user can still choose "Save
    // as".
    const bool quitting = exit_pending().exchange(false);
    if (quitting && row.phase != "saveFailed") {
        {
            auto& slot = session_slot();
            std::lock_guard g(slot.mu);
            if (slot.session && slot.session->phase == "preparing") slot.session->phase = "cancelled";
        }
        host.exit_app();
    } else if (!quitting && row.phase == "cancelled") {
        host.close_bar();
    }
}

// Closes a session whose recording thread ended by an error instead of a result. The disk is
// checked between two locked sections, so the second tests id and phase again; an emptied `phase`
// means that someone else has settled the session.
void recording_thread_failed(const RecordingHost& host, const std::string& id, std::string_view what) {
    std::shared_ptr<UniqueFd> dir;
    std::string scratch;
    {
        auto& slot = session_slot();
        std::lock_guard g(slot.mu);
        if (!slot.session || slot.session->id != id || !is_running_phase(slot.session->phase)) return;
        dir = slot.session->scratch_dir;
        scratch = slot.session->scratch_path;
    }
    struct stat st{};
    // A scratch file still present may hold footage, so the session becomes "saveFailed" and
    // offers it; without one the user can start again.
    const bool kept =
        dir && ::fstatat(dir->get(), scratch_name(scratch).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    std::string phase = kept ? "saveFailed" : "preparing";
    {
        auto& slot = session_slot();
        std::lock_guard g(slot.mu);
        if (slot.session && slot.session->id == id && is_running_phase(slot.session->phase)) {
            if (slot.session->control) slot.session->control->request_stop();
            slot.session->phase = phase;
            slot.session->path = kept ? std::optional<std::string>(scratch) : std::nullopt;
            slot.session->error = kept ? kSaveFailed + std::string(what) : std::string(what);
            slot.session->countdown = 0;
        } else {
            phase.clear();
        }
    }
    if (phase.empty()) return;
    if (host.emit_status) host.emit_status();
    if (exit_pending().exchange(false) && phase != "saveFailed" && host.exit_app) host.exit_app();
}

// The returned copy shares ownership of the folder, which therefore stays open and locked during a
// long "Save as".
std::optional<KeptScratch> saved_result_scratch(const std::string& id) {
    auto& slot = session_slot();
    std::lock_guard g(slot.mu);
    if (!slot.session || slot.session->id != id || slot.session->phase != "saveFailed") return std::nullopt;
    return KeptScratch{slot.session->scratch_path, slot.session->scratch_dir};
}

VoidRes save_recording_as(const std::string& id, const KeptScratch& scratch, const std::string& chosen) {
    // A bare name such as "clip.mp4" has no folder part and is refused.
    if (std::filesystem::path(chosen).parent_path().empty()) return AppError::msg(kBadSavePath);
    if (!scratch.dir) return io_error_from_errno(ENOENT);
    const std::string name = scratch_name(scratch.path);
    // The same file under another spelling or through a link is already where the user wants it.
    struct stat a{}, b{};
    // stat follows links in `chosen`, so equal device and inode numbers mean the scratch itself.
    // It must not be removed then, so this returns before the copy and the clean-up.
    if (::stat(chosen.c_str(), &a) == 0 && ::fstatat(scratch.dir->get(), name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 &&
        a.st_dev == b.st_dev && a.st_ino == b.st_ino)
        return Ok{};
    if (auto r = copy_recording_file_at(scratch.dir->get(), name, chosen); !r) return r.error();
    bool ours = false;
    {
        auto& slot = session_slot();
        std::lock_guard g(slot.mu);
        if (slot.session && slot.session->id == id) {
            slot.session->phase = "saved";
            slot.session->path = chosen;
            slot.session->error.reset();
            ours = true;
        }
    }
    // The scratch goes only if the slot still held this session when the copy was done.
    if (ours) {
        remove_scratch(*scratch.dir, scratch.path);
        release_scratch_dir(id, scratch.dir);
    }
    return Ok{};
}

}  // namespace glimmora::recording
