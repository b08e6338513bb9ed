/*
 * Tests for the life of a screen recording session: phase changes from user controls, the elapsed
 * clock, the status sent to the bar, and what becomes of the scratch file at the end. The session
 * lives in one process-wide slot, which the fixture fills and empties around each test. Tests that
 * need no engine set a phase by hand and call the control functions directly. The others run the
 * recording thread's main function against a fake host, whose engine writes a few bytes as the
 * video, and then check the phase, path, error, files on disk and counters. Time is a plain number
 * that a test advances, so nothing sleeps.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "recording/recover.h"
#include "recording/session.h"
#include "recording/session_slot.h"
#include "util/files.h"
#include "util/thread.h"

namespace glimmora::recording {
namespace {

namespace fs = std::filesystem;

// mkdtemp overwrites the X characters in place, so the template must be a writable array and not a
// string literal. The returned pointer is into that array, and the std::string copies the name
// before the array goes out of scope.
std::string temp_dir() {
    char tmpl[] = "/tmp/glimmora-rec-XXXXXX";
    return ::mkdtemp(tmpl);
}

// A fresh slot holding one session in `phase`, its clock on a fake time source.
struct SessionFixture : ::testing::Test {
    // Ticks are 100 ns units: adding 20'000'000 is expected to read as 2000 ms.
    Ticks now = 1'000'000;
    std::string dir = temp_dir();

    void SetUp() override { ASSERT_TRUE(claim_private_dir(dir + "/recordings")); }  // as start-up does
    // Puts a new session straight into the given phase, without the steps that normally lead
    // there. The reference points into the slot, so another make() replaces what it refers to;
    // copy the id and paths first if they are needed later.
    RecordingSession& make(const std::string& phase) {
        // The odd width of 17 is deliberate input: the session rounds it down to 16, while 4096 is
        // already even and stays.
        auto s = new_recording_session({10, 20, 17, 4096}, dir + "/recordings");
        EXPECT_TRUE(s);
        auto& slot = session_slot();
        std::lock_guard g(slot.mu);
        slot.session = s.value();
        slot.session->phase = phase;
        // The lambda reads the fixture's counter at call time, so a test moves the session's clock
        // by changing `now`. It holds `this`, so the clock must not be read after the fixture is
        // gone.
        slot.session->control->now = [this] { return now; };
        return *slot.session;
    }
    // Dereferences the slot without a check or a lock: call it only after make(), and while no
    // other thread is changing the session.
    RecordingSession& current() { return *session_slot().session; }
    // The slot and the exit flag outlive the fixture, so both are put back here or the next test
    // in the process would start with this one's state.
    void TearDown() override {
        session_slot().session.reset();
        exit_pending().store(false);
        fs::remove_all(dir);
    }
};

using RecordingSessionTest = SessionFixture;

TEST_F(RecordingSessionTest, NewSessionIsEvenSizedAndItsStatusListsTenKeysInOrder) {
    RecordingSession& s = make("preparing");
    EXPECT_EQ(s.width, 16u);
    EXPECT_EQ(s.height, 4096u);
    EXPECT_EQ(s.scratch_path, dir + "/recordings/" + s.id + "/capture.mp4");
    // The quotes in the path check JSON escaping: they must come out as \" in the status text
    // below.
    s.path = "/v/a \"b\".mp4";
    auto st = recording_status_snapshot();
    ASSERT_TRUE(st);
    EXPECT_EQ(write_recording_status(*st),
              R"({"id":")" + s.id +
                  R"(","phase":"preparing","elapsedMs":0,"countdown":0,"width":16,"height":4096,"systemAudio":true,"microphone":false,"path":"/v/a \"b\".mp4","error":null})");
}

TEST_F(RecordingSessionTest, ElapsedHoldsWhilePausedAndFreezesAtTheStop) {
    RecordingSession& s = make("recording");
    // make() sets only the phase, so the clock is started by hand from the current tick.
    s.control->clock = {true, now, {}};
    now += 20'000'000;  // 2 s
    ASSERT_TRUE(std::holds_alternative<ControlAfter>(apply_recording_control(s.id, "pause")));
    // Five seconds pass while paused and must not count: the reading stays at the 2 s recorded
    // before the pause.
    now += 50'000'000;
    EXPECT_EQ(recording_status_snapshot()->elapsed_ms, 2000u) << "paused";
    ASSERT_TRUE(std::holds_alternative<ControlAfter>(apply_recording_control(s.id, "resume")));
    now += 10'000'000;
    stop_recording_session(false);
    // The total is 2 s before the pause plus 1 s after the resume, so 3000 ms. The 9 s added after
    // the stop must not show, even though the session is still finalizing.
    now += 90'000'000;
    EXPECT_EQ(recording_status_snapshot()->elapsed_ms, 3000u) << "frozen at the stop";
    EXPECT_EQ(current().phase, "finalizing");
}

// Checks which actions a phase accepts. For stop and cancel only the returned request is compared;
// the phase is compared only for actions that neither stop nor get refused.
TEST_F(RecordingSessionTest, ControlActionsByPhase) {
    struct Case {
        const char* phase;
        const char* action;
        const char* result;  // the new phase, "stop", "cancel" or the refusal
    } cases[] = {
        {"recording", "pause", "paused"},       {"paused", "resume", "recording"},
        {"countdown", "pause", "当前录屏状态不支持此操作"}, {"starting", "pause", "当前录屏状态不支持此操作"},
        {"recording", "resume", "当前录屏状态不支持此操作"}, {"preparing", "stop", "stop"},
        {"recording", "cancel", "cancel"},      {"finalizing", "stop", "stop"},
        {"saved", "stop", "当前录屏状态不支持此操作"},     {"recording", "rewind", "当前录屏状态不支持此操作"},
    };
    for (const auto& k : cases) {
        RecordingSession& s = make(k.phase);
        s.control->clock = {true, 0, {}};
        auto r = apply_recording_control(s.id, k.action);
        std::string got;
        // The result is a variant: text means a refusal, while ControlAfter tells the caller what
        // is left to do. Its cancel flag is looked at only when stop is set, so a cancel is a kind
        // of stop.
        if (auto* text = std::get_if<std::string>(&r)) got = *text;
        else if (std::get<ControlAfter>(r).stop) got = std::get<ControlAfter>(r).cancel ? "cancel" : "stop";
        else got = current().phase;
        EXPECT_EQ(got, k.result) << k.phase << " + " << k.action;
    }
    make("recording");
    // Pause would be valid in this phase, so the refusal comes from the id alone, and its text
    // differs from the one for a wrong phase.
    EXPECT_EQ(std::get<std::string>(apply_recording_control("another-id", "pause")), "录屏会话已关闭");
}

// The argument says whether to cancel. A preparing session ends at once even when it is false; a
// running one only gets its flags set and moves to finalizing, leaving the end to the recording
// thread; a finished one is left as it was.
TEST_F(RecordingSessionTest, StopCancelsAPreparingSessionAndAsksARunningOneToFinish) {
    make("preparing");
    stop_recording_session(false);
    EXPECT_EQ(current().phase, "cancelled");
    RecordingSession& s = make("recording");
    stop_recording_session(true);
    EXPECT_EQ(current().phase, "finalizing");
    // Cancelling raises the stop flag as well. Both are read before the next make() replaces the
    // session behind `s`.
    EXPECT_TRUE(s.control->cancel_requested.load());
    EXPECT_TRUE(s.control->stop_requested.load());
    make("saved");
    stop_recording_session(true);
    EXPECT_EQ(current().phase, "saved");
}

// While a recording is under way or being written, closing the bar is held back and turned into a
// stop. Before it starts, the close also empties the slot; after it ends, the bar closes but the
// session stays in the slot with its result.
TEST_F(RecordingSessionTest, BarCloseByPhase) {
    for (const char* running : {"starting", "countdown", "recording", "paused", "finalizing", "saving"}) {
        make(running);
        EXPECT_EQ(decide_bar_close(), BarClose::PreventAndStop) << running;
    }
    make("preparing");
    EXPECT_EQ(decide_bar_close(), BarClose::Close);
    EXPECT_FALSE(session_slot().session) << "a preparing session goes with its bar";
    for (const char* over : {"saved", "saveFailed", "cancelled"}) {
        make(over);
        EXPECT_EQ(decide_bar_close(), BarClose::Close) << over;
        EXPECT_TRUE(session_slot().session) << over;
    }
}

TEST(RecordingOutcome, Table) {
    auto row = [](bool cancel, std::optional<std::string> failure, std::optional<std::string> warning,
                  std::uint64_t frames, bool finalized) {
        return decide_outcome(cancel, {failure, warning, frames, finalized});
    };
    // Cancel wins over everything else: 90 good frames in a finished file are still deleted, and
    // the warning is passed on as the error.
    auto r = row(true, std::nullopt, "w", 90, true);
    EXPECT_EQ(r.phase, "cancelled");
    EXPECT_TRUE(r.delete_scratch);
    EXPECT_EQ(r.error, "w");
    // A failure with no frames goes back to preparing with its message, rather than ending the
    // session.
    r = row(false, "no writer", std::nullopt, 0, false);
    EXPECT_EQ(r.phase, "preparing");
    EXPECT_EQ(r.error, "no writer");
    // No frames and no message counts as cancelled, with no error to show. The next row differs
    // only in its warning, and that is enough to return to preparing instead.
    r = row(false, std::nullopt, std::nullopt, 0, true);
    EXPECT_EQ(r.phase, "cancelled");
    EXPECT_EQ(r.error, std::nullopt);
    r = row(false, std::nullopt, "no frame", 0, true);
    EXPECT_EQ(r.phase, "preparing");
    EXPECT_EQ(r.error, "no frame");
    // Frames were captured but the file was not finished, so it is kept, and the warning is
    // appended to the fixed text.
    r = row(false, std::nullopt, "late", 30, false);
    EXPECT_EQ(r.phase, "saveFailed");
    EXPECT_FALSE(r.delete_scratch);
    EXPECT_EQ(r.error, "MP4 封装失败，临时文件已保留，视频可能无法播放：late");
    // A finished file is saved despite the warning, which still reaches the user as the error.
    r = row(false, std::nullopt, "screen gone", 30, true);
    EXPECT_TRUE(r.save);
    EXPECT_EQ(r.error, "screen gone");
}

// The bar is built with room for an error; after that only an error that comes or goes
// resizes it, never a status that leaves it as it was (a tick every second while the page
// shows an error of its own).
TEST_F(RecordingSessionTest, TheBarIsResizedOnlyWhenTheErrorComesOrGoes) {
    make("recording");
    struct Step {
        std::optional<std::string> error;
        // Empty means leave the size alone; otherwise the bar is resized, with room for an error
        // when true and without when false.
        std::optional<bool> resize;
    };
    const Step steps[] = {
        {std::nullopt, false},  // the first status shrinks the bar as built
        {std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt},
        {"micrófono perdido", true},
        {"otro texto", std::nullopt},
        {std::nullopt, false},
    };
    int n = 0;
    for (const Step& step : steps) {
        {
            std::lock_guard g(session_slot().mu);
            current().error = step.error;
        }
        auto sent = recording_status_to_send();
        ASSERT_TRUE(sent);
        // The error text is sent at every step, even when no resize goes with it: "otro texto"
        // replaces the earlier message, but an error was already showing, so the size holds.
        EXPECT_EQ(sent->status.error, step.error) << "step " << n;
        EXPECT_EQ(sent->resize_with_error, step.resize) << "step " << n;
        ++n;
    }
}

// The recording thread against a fake engine that writes the scratch file.
struct ThreadRun : SessionFixture {
    // The fixture does not create this folder, and opening a file creates no folders, so a test
    // that expects a saved file relies on the code under test to create it before asking for a
    // name.
    std::string saves = dir + "/saves";
    int emitted = 0, closed = 0, exited = 0;
    // In order: failure, warning, frame count, and whether the file was finished. The default is a
    // clean 30-frame recording.
    EngineOutcome outcome{std::nullopt, std::nullopt, 30, true};
    bool reserve_fails_copy = false;
    // Runs inside the fake engine once the scratch file is written and before the outcome is
    // returned, which lets a test act between recording and saving.
    std::function<void()> after_writing = [] {};

    // The callbacks read the fixture's fields when they are called, not when the host is built, so
    // a test can set the outcome and hooks at any point before run().
    RecordingHost host() {
        RecordingHost h;
        h.emit_status = [this] { ++emitted; };
        h.close_bar = [this] { ++closed; };
        h.exit_app = [this] { ++exited; };
        h.save_folder = [this] { return saves; };
        h.reserve_save_path = [this](const std::string& folder) -> Res<std::string> {
            const std::string p = folder + "/pavolkin-1.mp4";
            // Opening the stream is what creates the empty file that reserves the name. The name
            // is the same every time, so a second save in one test meets the first one's file
            // unless it is removed.
            std::ofstream(p).flush();
            return p;
        };
        h.run_engine = [this](std::shared_ptr<RecordingControl>, const EngineRequest& r) {
            // An unreadable recording (a folder in its place) makes the copy fail after the
            // save folder's name was reserved.
            if (reserve_fails_copy) fs::create_directories(r.scratch_path + "/x");
            else if (outcome.frames > 0) std::ofstream(r.scratch_path) << "video";
            after_writing();
            return outcome;
        };
        return h;
    }
    // Runs the thread's main function on the calling thread, so the results can be read as soon as
    // it returns. A session must already be in the slot.
    void run() {
        RecordingSession& s = current();
        recording_thread_main(host(), s.id, {s.region, s.scratch_path, false, false, false}, s.control);
    }
};

TEST_F(ThreadRun, SavedFileAndScratchDeleted) {
    RecordingSession& s = make("finalizing");
    // Copied before the run, as the session's own fields may change during it.
    const std::string scratch = s.scratch_path;
    run();
    EXPECT_EQ(current().phase, "saved");
    EXPECT_EQ(current().path, saves + "/pavolkin-1.mp4");
    EXPECT_EQ(std::get<std::string>(read_file(saves + "/pavolkin-1.mp4")), "video");
    EXPECT_FALSE(fs::exists(scratch));
    EXPECT_TRUE(fs::is_directory(fs::path(scratch).parent_path())) << "the session folder stays";
    EXPECT_EQ(emitted, 1);
    EXPECT_EQ(closed, 0) << "the bar stays to show the result";
}

TEST_F(ThreadRun, AFailedSaveKeepsTheScratchDropsTheReservationAndSaveAsRecovers) {
    RecordingSession& s = make("finalizing");
    const std::string id = s.id, scratch = s.scratch_path;
    reserve_fails_copy = true;
    // A quit is already waiting when the save fails. The failure must clear it, or the program
    // would exit while the only copy is in the scratch folder.
    exit_pending().store(true);
    run();
    EXPECT_EQ(current().phase, "saveFailed");
    EXPECT_EQ(current().path, scratch);
    ASSERT_TRUE(current().error);
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // system's own reason after it open.
    EXPECT_EQ(current().error->rfind("保存失败，录制内容已保留，可点击另存为：", 0), 0u) << *current().error;
    EXPECT_TRUE(fs::exists(scratch));
    EXPECT_FALSE(fs::exists(saves + "/pavolkin-1.mp4")) << "the empty reservation is removed";
    EXPECT_EQ(exited, 0) << "a kept result keeps the program running";
    EXPECT_FALSE(exit_pending().load());

    // "Save as" through a link to the scratch file is the file itself: nothing changes.
    fs::remove_all(scratch);
    // The folder that made the copy fail is replaced by a real file, so "Save as" has something to
    // copy.
    std::ofstream(scratch) << "video";
    fs::create_symlink(scratch, dir + "/link.mp4");
    auto kept = saved_result_scratch(id);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->path, scratch);
    // Reported as a success, yet the phase stays saveFailed and the file remains, so the same kept
    // result can be used again below. Copying a file onto itself and then deleting the scratch
    // would lose the recording.
    ASSERT_TRUE(save_recording_as(id, *kept, dir + "/link.mp4"));
    EXPECT_EQ(current().phase, "saveFailed");
    EXPECT_TRUE(fs::exists(scratch));

    ASSERT_TRUE(save_recording_as(id, *kept, dir + "/mine.mp4"));
    EXPECT_EQ(current().phase, "saved");
    EXPECT_EQ(current().path, dir + "/mine.mp4");
    EXPECT_EQ(current().error, std::nullopt);
    EXPECT_FALSE(fs::exists(scratch));
    EXPECT_FALSE(saved_result_scratch(id)) << "saving twice is impossible";
}

TEST_F(ThreadRun, OutcomesWithoutVideoDeleteTheScratchAndQuitWaitsForTheSave) {
    make("finalizing");
    outcome = {std::nullopt, std::nullopt, 0, true};
    run();
    EXPECT_EQ(current().phase, "cancelled");
    EXPECT_EQ(closed, 1) << "a recording that ended empty closes its bar";

    // The counters run on across both halves: the single close counted at the end is the one from
    // the empty recording, so the saved one added none.
    make("finalizing");
    outcome = {std::nullopt, std::nullopt, 30, true};
    exit_pending().store(true);
    run();
    EXPECT_EQ(current().phase, "saved");
    EXPECT_EQ(exited, 1);
    EXPECT_EQ(closed, 1);
}

TEST_F(ThreadRun, APlantedLinkAtTheSessionFolderIsNotFollowed) {
    RecordingSession& s = make("finalizing");
    const std::string elsewhere = dir + "/elsewhere";
    fs::create_directories(elsewhere);
    // This works because make() only names the session folder; creating a link over an existing
    // folder would throw. The recording thread claims the folder later and must replace the link
    // with a real one.
    fs::create_directory_symlink(elsewhere, fs::path(s.scratch_path).parent_path());
    run();
    EXPECT_EQ(current().phase, "saved");
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing was written through the link";
    EXPECT_FALSE(fs::is_symlink(fs::path(s.scratch_path).parent_path()));
}

// The session folder swapped for a link to another folder holding its own capture.mp4 (after
// the recording started): the save, "Save as" and the deletion work on the recording that was
// made; nothing behind the link is read or deleted.
TEST_F(ThreadRun, ASwappedSessionFolderIsNeitherReadNorEmptied) {
    struct Case {
        const char* what;
        EngineOutcome outcome;
        bool save_as;  // the result is kept and saved with "Save as" after the swap
    };
    const Case cases[] = {
        {"saved at the end", {std::nullopt, std::nullopt, 30, true}, false},
        {"kept, then saved as", {std::nullopt, std::nullopt, 30, false}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingSession& s = make("finalizing");
        const std::string id = s.id, folder = fs::path(s.scratch_path).parent_path();
        const std::string moved = folder + "-real", decoy = dir + "/decoy-" + id;
        fs::create_directories(decoy);
        std::ofstream(decoy + "/capture.mp4") << "someone else's";
        // Moves the real folder aside and puts a link in its place, so the old path now leads to
        // the decoy. Only code that holds on to the opened folder still reaches the real
        // recording.
        auto swap = [&] {
            fs::rename(folder, moved);
            fs::create_directory_symlink(decoy, folder);
        };
        outcome = c.outcome;
        // Set again on each pass because the previous hook refers to variables of the pass that
        // has ended.
        if (c.save_as) after_writing = [] {};
        else after_writing = swap;
        run();

        std::string saved_to;
        if (c.save_as) {
            ASSERT_EQ(current().phase, "saveFailed");
            auto kept = saved_result_scratch(id);
            ASSERT_TRUE(kept);
            // The swap comes after the kept result was fetched, so the save must work from what
            // that result holds and not look the path up again.
            swap();
            saved_to = dir + "/chosen-" + id + ".mp4";
            ASSERT_TRUE(save_recording_as(id, *kept, saved_to));
        } else {
            saved_to = saves + "/pavolkin-1.mp4";
        }
        EXPECT_EQ(current().phase, "saved");
        EXPECT_EQ(current().path, saved_to);
        EXPECT_EQ(std::get<std::string>(read_file(saved_to)), "video") << "the recording that was made is saved";
        EXPECT_EQ(std::get<std::string>(read_file(decoy + "/capture.mp4")), "someone else's");
        EXPECT_FALSE(fs::exists(moved + "/capture.mp4")) << "the real scratch file is deleted";
        EXPECT_FALSE(current().scratch_dir) << "the folder is let go once its file is gone";
        // Frees the fixed save name for the next case; removing a file that is not there is no
        // error.
        fs::remove(saves + "/pavolkin-1.mp4");
    }
}

// The session folder is locked from its claim until its scratch is gone, past the stop while a
// failed save keeps the file for "Save as": a recovery that does not know the session (another
// process's) leaves it alone.
TEST_F(ThreadRun, TheSessionFolderIsLockedUntilItsScratchIsGone) {
    // Probes with a descriptor of its own. flock belongs to the open file and not to the process,
    // so a lock held elsewhere in this same process still gives EWOULDBLOCK. If the probe does get
    // the lock, closing the descriptor gives it back.
    auto locked = [](const std::string& folder) {
        UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return fd.get() >= 0 && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    };
    RecordingSession& s = make("finalizing");
    const std::string id = s.id, scratch = s.scratch_path, folder = fs::path(scratch).parent_path();
    bool while_recording = false;
    after_writing = [&] { while_recording = locked(folder); };
    outcome = {std::nullopt, std::nullopt, 30, false};  // not finished: kept for "Save as"
    run();
    EXPECT_TRUE(while_recording);
    ASSERT_EQ(current().phase, "saveFailed");
    EXPECT_TRUE(locked(folder));

    auto kept = saved_result_scratch(id);
    ASSERT_TRUE(kept);
    {
        // Out of this process's slot, as another process's session is.
        std::optional<RecordingSession> away = std::move(session_slot().session);
        // Moving from an optional leaves it engaged with a moved-from value, so it must be reset
        // for the slot to count as empty. The lock travels with the moved session, and recovery
        // must meet a locked folder it cannot match to a session.
        session_slot().session.reset();
        RecoveryHost h;
        h.save_folder = [this] { return saves; };
        h.reserve_save_path = [](const std::string&) -> Res<std::string> { return AppError::msg("not reached"); };
        EXPECT_TRUE(recover_recordings(dir + "/recordings", h).empty());
        EXPECT_EQ(std::get<std::string>(read_file(scratch)), "video");
        // Put back before "Save as", which looks for the session by its id.
        session_slot().session = std::move(away);
    }
    ASSERT_TRUE(save_recording_as(id, *kept, dir + "/mine.mp4"));
    // The test's own copy of the result is dropped first, so the probe shows whether the session
    // itself has let go.
    kept.reset();
    EXPECT_FALSE(locked(folder)) << "let go with the scratch";

    // Saved at the end: let go once the thread is done.
    make("finalizing");
    const std::string second = fs::path(current().scratch_path).parent_path();
    outcome = {std::nullopt, std::nullopt, 30, true};
    while_recording = false;
    after_writing = [&] { while_recording = locked(second); };
    run();
    EXPECT_EQ(current().phase, "saved");
    EXPECT_TRUE(while_recording);
    // The saved session is still in the slot here, so the lock must have gone with the scratch
    // file and not with the session.
    EXPECT_FALSE(locked(second));
}

// Something thrown on the recording thread ends neither the thread's owner nor the program: the
// session reaches an outcome, with the recording kept when its file is there.
TEST_F(ThreadRun, AThrowOnTheRecordingThreadLeavesAnOutcome) {
    struct Case {
        const char* what;
        std::uint64_t frames;  // 0: the engine wrote no file
        const char* phase;
        std::string error;
    };
    const Case cases[] = {
        {"the save step throws", 30, "saveFailed", "保存失败，录制内容已保留，可点击另存为：sin memoria"},
        {"it throws before any file", 0, "preparing", "sin memoria"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingSession& s = make("finalizing");
        const std::string id = s.id, scratch = s.scratch_path;
        // The id, request and control are copied out of the slot before the thread starts, so the
        // thread does not read them through a reference into a session that it changes.
        const EngineRequest request{s.region, s.scratch_path, false, false, false};
        auto control = s.control;
        outcome = {std::nullopt, std::nullopt, c.frames, true};
        RecordingHost h = host();
        if (c.frames > 0) {
            // Throws after the engine has written its file: a finished outcome with 30 frames
            // leads to the save step, which asks for the folder.
            h.save_folder = []() -> std::string { throw std::runtime_error("sin memoria"); };
        } else {
            h.run_engine = [](std::shared_ptr<RecordingControl>, const EngineRequest&) -> EngineOutcome {
                throw std::runtime_error("sin memoria");
            };
        }
        // The second callback receives the text of whatever escaped the first and settles the
        // session. It uses a new host(), without the throwing override.
        auto t = start_named_thread(
            "test-recording", [&] { recording_thread_main(h, id, request, control); },
            [&](std::string_view what) { recording_thread_failed(host(), id, what); });
        ASSERT_TRUE(t);
        // The callbacks refer to locals of this pass, and the checks below read the slot without a
        // lock, so the thread must have ended first.
        t.value().join();
        EXPECT_EQ(current().phase, c.phase);
        EXPECT_EQ(current().error, c.error);
        if (c.frames > 0) {
            EXPECT_EQ(current().path, scratch);
            EXPECT_EQ(std::get<std::string>(read_file(scratch)), "video") << "the recording is kept";
        }
    }
}

}  // namespace
}  // namespace glimmora::recording
