// Captures becoming AI tasks: who may submit, how many images, the job's parameters as the
// record keeps them, the one submission a frozen capture allows, failures that leave nothing
// half made, and the retry's choice between a new attempt and carrying on.
#include "ai/submission.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fakes/style_catalogs.h"
#include "fakes/tree_snapshot.h"

using namespace glimmora;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, not as an error, so comparing two missing
// files would pass.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the missing parent folders first, so a test can write below root_ before the program has
// created anything there.
void write_file(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    fakes::write_text(path, text);
}

using fakes::folder_entries;

// The width is widened to size_t before multiplying, so the product is not computed in 32 bits.
// Each pixel takes four bytes, all set to shade: 4 by 3 gives 48 bytes.
RgbaImage picture(std::uint32_t w, std::uint32_t h, std::uint8_t shade) {
    RgbaImage p;
    p.width = w;
    p.height = h;
    p.pixels.assign(std::size_t{w} * h * 4, shade);
    return p;
}

// Replaces the outside services with small functions over the fixture's own members. A test
// changes settings_, starts_ or auth_.session and the next call sees the change; no real worker
// runs, so a new task stays at "processing".
class Submission : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/glimmora-aisubmit-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        // The first value is the user id that new tasks must carry as their owner_id.
        auth_.session = AuthSession{"user-1", "a@b.c", "email", "token", {}};
        s_.data_dir = root_ + "/config";
        s_.auth = &auth_;
        s_.settings = [this] { return settings_; };
        // Differs from the "en" in settings_, so a language taken from the system can be told from
        // one taken from the settings.
        s_.system_language = [] { return std::string("es"); };
        // Only records the request. The return value tells the caller whether a worker started,
        // which a test turns to false through starts_.
        s_.start_worker = [this](const std::string& id, AiWorkerMode mode) {
            std::lock_guard g(mu_);
            started_.emplace_back(id, mode);
            return starts_;
        };
        // A fixed time makes the stamps exact: 1700000000 seconds after the epoch is
        // 2023-11-14T22:13:20 UTC.
        s_.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); };
        settings_ = AiSettings{"minimal", "auto", "en", root_ + "/saves"};
        install_ai_task_event_sink([this](const std::string& payload) {
            std::lock_guard g(mu_);
            events_.push_back(payload);
        });
    }
    void TearDown() override {
        // The installed sink captures this, so it has to be replaced before the fixture is
        // destroyed, or a later event would call into a dead object.
        install_ai_task_event_sink({});
        (void)take_ai_tasks_kept_aside();
        fs::remove_all(root_);
    }

    std::string originals() const { return s_.data_dir + "/ai/originals"; }
    std::string tasks_file() const { return s_.data_dir + "/ai/tasks.json"; }

    // Image files of the caller's own, each with different bytes.
    std::vector<std::string> images(int count) {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) {
            // The sources are numbered from 0 and end in .data, while the kept copies are numbered
            // from 1 and end in .png, so a copy that borrowed its source's name would be noticed.
            const std::string p = root_ + "/in/shot" + std::to_string(i) + ".data";
            write_file(p, "image " + std::to_string(i));
            out.push_back(p);
        }
        return out;
    }

    // Returns a copy made under the lock, so the caller can look at it without holding mu_.
    std::vector<std::pair<std::string, AiWorkerMode>> started() {
        std::lock_guard g(mu_);
        return started_;
    }

    std::string root_;
    AuthState auth_;
    AiServices s_;
    AiSettings settings_;
    // Held while the callbacks append to started_ and events_, because a submission may run on
    // another thread.
    std::mutex mu_;
    bool starts_ = true;
    std::vector<std::pair<std::string, AiWorkerMode>> started_;
    std::vector<std::string> events_;
};

// Tests just outside both ends of the range. No images and eleven images get the same message, and
// neither leaves a folder under originals.
TEST_F(Submission, ImageCountMustBeOneToTen) {
    for (int count : {0, 11}) {
        auto r = enqueue_ai_task(s_, images(count), true);
        ASSERT_FALSE(r.ok()) << count;
        EXPECT_EQ(r.error().display(), "最多支持10张图片整理");
    }
    EXPECT_TRUE(folder_entries(originals()).empty());

    const auto ten = images(10);
    auto r = enqueue_ai_task(s_, ten, true);
    ASSERT_TRUE(r.ok()) << r.error().display();
    const AiTask& t = r.value();
    ASSERT_EQ(t.original_paths.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        // A copy's name comes from its place in the list, so image 0 becomes 1.png and image 9
        // becomes 10.png.
        EXPECT_EQ(t.original_paths[i], originals() + "/" + t.id + "/" + std::to_string(i + 1) + ".png");
        EXPECT_EQ(read_text(t.original_paths[i]), read_text(ten[i])) << "a byte copy, in order";
        EXPECT_TRUE(fs::exists(ten[i])) << "the caller keeps its own files";
    }
    EXPECT_EQ(t.original_path, t.original_paths.front());
    EXPECT_TRUE(is_ai_task_id(t.id));
}

TEST_F(Submission, NewTaskIsStoredProcessingAndItsWorkerStarted) {
    auto r = enqueue_ai_task(s_, images(1), false);
    ASSERT_TRUE(r.ok()) << r.error().display();
    const AiTask& t = r.value();
    EXPECT_EQ(t.owner_id, "user-1");
    EXPECT_EQ(t.status, "processing");
    EXPECT_EQ(t.created_at, "2023-11-14T22:13:20+00:00");
    EXPECT_EQ(t.updated_at, t.created_at);
    EXPECT_EQ(t.attempt, 1u);
    EXPECT_TRUE(t.recoverable);
    EXPECT_FALSE(t.pending_regeneration);
    EXPECT_FALSE(t.result_path || t.error || t.remote_job_id);
    EXPECT_FALSE(t.multi_image);
    // Compares the whole record, so the task handed back and the one on disk must agree in every
    // compared field, and the list must hold nothing else.
    EXPECT_EQ(load_ai_tasks(s_.data_dir).value(), std::vector<AiTask>{t});
    ASSERT_EQ(started().size(), 1u);
    EXPECT_EQ(started()[0], std::make_pair(t.id, AiWorkerMode::New));
    EXPECT_TRUE(events_.empty()) << "a new task is not announced";
    struct stat st{};
    ASSERT_EQ(::stat(t.original_path.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions, which must let only the owner
    // read and write the copy.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Separates two refusals: the sign-in state is held by someone else, or nobody is signed in.
// Neither may store a task, keep an image or start a worker.
TEST_F(Submission, SignInIsLookedAtNotWaitedFor) {
    {
        // Another operation holds the sign-in state (a refresh over the network, say).
        std::promise<void> held, release;
        // The lock has to be taken on another thread, since a thread that tries a std::mutex it
        // already owns has undefined behaviour.
        std::thread holder([&] {
            std::lock_guard g(auth_.mu);
            held.set_value();
            release.get_future().wait();
        });
        // Waits until the lock is really held; otherwise the submission could get there first and
        // succeed.
        held.get_future().wait();
        auto busy = enqueue_ai_task(s_, images(1), false);
        // Releases and joins before the assertions. An ASSERT that returned with the thread still
        // joinable would end the whole program.
        release.set_value();
        holder.join();
        ASSERT_FALSE(busy.ok());
        EXPECT_EQ(busy.error().display(), "正在恢复登录，请稍后再试");
    }
    auth_.session.reset();
    auto nobody = enqueue_ai_task(s_, images(1), false);
    ASSERT_FALSE(nobody.ok());
    EXPECT_EQ(nobody.error().display(), "请先在设置的账户页登录，再使用 AI 整理");
    EXPECT_TRUE(folder_entries(originals()).empty());
    EXPECT_FALSE(fs::exists(tasks_file()));
    EXPECT_TRUE(started().empty());
}

TEST_F(Submission, JobParametersComeFromStyleRatioAndLanguage) {
    nlohmann::json catalog = fakes::catalog_value();
    nlohmann::json wide = fakes::style_entry("wide");
    // "minimal" has the ratio "auto", so only a style with a ratio of its own can show that an
    // "auto" setting is replaced by the style's value.
    wide["default_ratio"] = "16:9";
    catalog["styles"].push_back(wide);
    write_file(s_.data_dir + "/style-catalog.json", catalog.dump());

    struct Case {
        const char* what;
        AiSettings settings;
        // Passed to the call as it is. Every case submits one image, so this flag and not the
        // count decides between the single and multi profiles.
        bool multi;
        std::string ratio, profile, language;
    } cases[] = {
        {"auto takes the style's ratio", {"wide", "auto", "en", ""}, false, "16:9", "single_wide", "en"},
        {"a chosen ratio wins", {"wide", "4:3", "es", ""}, false, "4:3", "single_wide", "es"},
        {"a collection of one is multi", {"wide", "auto", "zh-CN", ""}, true, "16:9", "multi_wide", "zh-CN"},
        {"sistema follows the locale", {"minimal", "auto", "sistema", ""}, false, "auto", "single_minimal", "es"},
        {"an unknown style is minimal", {"gone", "1:1", "en", ""}, true, "1:1", "multi_minimal", "en"},
    };
    for (const Case& c : cases) {
        // The settings service reads this member at each call, so assigning it is enough to switch
        // the case.
        settings_ = c.settings;
        auto r = enqueue_ai_task(s_, images(1), c.multi);
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().display();
        EXPECT_EQ(r.value().output_ratio, c.ratio) << c.what;
        // rfind from position 0 is a starts-with test, so the profile may carry a suffix: the
        // built-in "multi_minimal_v1" satisfies "multi_minimal".
        EXPECT_EQ(r.value().prompt_profile.rfind(c.profile, 0), 0u) << c.what << ": " << r.value().prompt_profile;
        EXPECT_EQ(r.value().output_language, c.language) << c.what;
        EXPECT_EQ(r.value().multi_image, c.multi) << c.what;
    }
}

TEST_F(Submission, FailuresLeaveNoHalfMadeTask) {
    // One good task comes first, so the clean-up after each failure is shown to remove its own
    // folder and leave the earlier one.
    ASSERT_TRUE(enqueue_ai_task(s_, images(1), false).ok());
    const std::string before = read_text(tasks_file());
    const auto folders_before = folder_entries(originals());
    // Forgets the worker of the good task, so the empty list checked at the end speaks only for
    // the failed calls.
    started_.clear();

    // An image that cannot be read after two were copied.
    auto sources = images(3);
    fs::remove(sources[2]);
    auto copy_failed = enqueue_ai_task(s_, sources, true);
    ASSERT_FALSE(copy_failed.ok());
    EXPECT_EQ(copy_failed.error().kind, AppError::Kind::Io);
    EXPECT_EQ(folder_entries(originals()), folders_before);

    // A save that fails (the writer leaves a file without its owner's write bit alone).
    ASSERT_EQ(::chmod(tasks_file().c_str(), 0400), 0);
    // With mode 0400 the list can still be read but not replaced, so the failure comes at the
    // save, once the two images have been copied.
    auto save_failed = enqueue_ai_task(s_, images(2), true);
    ::chmod(tasks_file().c_str(), 0600);
    ASSERT_FALSE(save_failed.ok());
    EXPECT_EQ(folder_entries(originals()), folders_before) << "the copies and their folder are gone";
    EXPECT_EQ(read_text(tasks_file()), before);

    // A list that cannot be read, nor kept aside (every kept name taken).
    for (int n = 0; n <= 1000; ++n)
        write_file(tasks_file() + ".roto" + (n == 0 ? std::string() : "." + std::to_string(n)), "taken");
    // The names .roto and .roto.1 to .roto.1000 are all taken by now. With nowhere to move the
    // unreadable list, the submission must fail and leave it as it is rather than write over it.
    write_file(tasks_file(), "{");
    EXPECT_EQ(enqueue_ai_task(s_, images(1), false).error().kind, AppError::Kind::Json);
    EXPECT_EQ(folder_entries(originals()), folders_before);
    EXPECT_EQ(read_text(tasks_file()), "{");
    EXPECT_TRUE(started().empty());
}

// A list cut short stops no submission: it is kept aside, and the task starts a new list.
TEST_F(Submission, ListCutShortIsKeptAsideAndTheTaskStartsANewList) {
    write_file(tasks_file(), "[{\"id\": \"0f8e1c2a");
    auto r = enqueue_ai_task(s_, images(1), false);
    ASSERT_TRUE(r.ok()) << r.error().display();
    // The damaged text is kept byte for byte under the first free name, which here is the one
    // without a number.
    EXPECT_EQ(read_text(tasks_file() + ".roto"), "[{\"id\": \"0f8e1c2a");
    // The submission itself succeeds, so the path of the kept file is reported apart from its
    // result.
    EXPECT_EQ(take_ai_tasks_kept_aside(), tasks_file() + ".roto");
    EXPECT_EQ(load_ai_tasks(s_.data_dir).value(), std::vector<AiTask>{r.value()});
    EXPECT_EQ(started(), (std::vector<std::pair<std::string, AiWorkerMode>>{{r.value().id, AiWorkerMode::New}}));
}

// The task is stored even though no worker took it, and the caller still gets a success. The only
// trace of the trouble is one line on stderr naming the task.
TEST_F(Submission, WorkerThatCannotStartLeavesTheTaskProcessing) {
    starts_ = false;
    testing::internal::CaptureStderr();
    auto r = enqueue_ai_task(s_, images(1), false);
    // Ends the capture before any assertion, so a failure message is not swallowed with the
    // captured text.
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(load_ai_tasks(s_.data_dir).value().front().status, "processing");
    EXPECT_NE(err.find(r.value().id), std::string::npos);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST_F(Submission, StagedCaptureIsGoneWhateverHappens) {
    auto r = submit_capture_to_ai(s_, picture(4, 3, 200));
    ASSERT_TRUE(r.ok()) << r.error().display();
    // The listing holds the task's folder alone, so a staged file left beside it would show.
    EXPECT_EQ(folder_entries(originals()), std::vector<std::string>{r.value().id});
    EXPECT_EQ(folder_entries(originals() + "/" + r.value().id), std::vector<std::string>{"1.png"});
    // A PNG file starts with the byte 0x89 followed by the letters PNG, hence the offset of 1.
    EXPECT_EQ(read_text(r.value().original_path).substr(1, 3), "PNG");

    auth_.session.reset();
    EXPECT_FALSE(submit_capture_to_ai(s_, picture(4, 3, 200)).ok());
    // The refused submission staged its picture too or stopped before that; either way only the
    // first task's folder may remain.
    EXPECT_EQ(folder_entries(originals()), std::vector<std::string>{r.value().id});
}

// The overlay's submission with its frozen capture and windows faked.
class OverlaySubmission : public Submission {
protected:
    void SetUp() override {
        // The override hides the base set-up, so it has to be called here for the services and the
        // temporary folder to exist.
        Submission::SetUp();
        capture_.current_generation = [this] { return generation_.load(); };
        // Counts the cut before entering the gate, so a submission held there has already been
        // counted.
        capture_.cut = [this]() -> Res<RgbaImage> {
            cuts_++;
            if (cut_gate_) cut_gate_();
            return picture(8, 6, 10);
        };
        // Parking moves the generation on, for example from 7 to 8, so the capture that was just
        // submitted is stale from then on.
        capture_.park_overlays = [this] {
            parks_++;
            generation_++;
        };
        capture_.feedback = [this](std::pair<double, double> a) { anchors_.push_back(a); };
    }

    // Each call shares the same guard and its mutex, as two presses on one overlay would. Only the
    // generation varies; the anchor is fixed so that the feedback can be checked.
    Res<AiTask> submit(std::uint64_t generation) {
        return submit_ai_task(s_, {guard_mu_, guard_}, capture_, {15.0, 25.5}, generation, {});
    }

    std::mutex guard_mu_;
    // Holds the generation of the capture that was submitted, and stays empty until a submission
    // succeeds.
    std::optional<std::uint64_t> guard_;
    CaptureSubmission capture_;
    // Starts at a value other than 0, because generation 0 is refused whatever the current one is.
    std::atomic<std::uint64_t> generation_{7};
    std::atomic<int> cuts_{0}, parks_{0};
    // Empty unless a test sets it; then it can hold a submission in the middle of its cut.
    std::function<void()> cut_gate_;
    std::vector<std::pair<double, double>> anchors_;
};

TEST_F(OverlaySubmission, OneSubmissionPerFrozenCapture) {
    EXPECT_EQ(submit(0).error().display(), "截图已失效，请重新截图后整理") << "generation 0 is always stale";
    EXPECT_EQ(submit(6).error().display(), "截图已失效，请重新截图后整理");
    // A stale generation is refused before the picture is cut.
    EXPECT_EQ(cuts_, 0);

    auto first = submit(7);
    ASSERT_TRUE(first.ok()) << first.error().display();
    EXPECT_EQ(guard_, 7u);
    EXPECT_EQ(parks_, 1);
    ASSERT_EQ(anchors_.size(), 1u);
    EXPECT_EQ(anchors_[0], std::make_pair(15.0, 25.5));
    EXPECT_EQ(folder_entries(originals()), std::vector<std::string>{first.value().id}) << "no staged file left";
    EXPECT_EQ(folder_entries(originals() + "/" + first.value().id), std::vector<std::string>{"1.png"});

    EXPECT_EQ(submit(7).error().display(), "截图已失效，请重新截图后整理") << "parking started a new generation";
    generation_ = 7;  // the same capture still showing (the parking had not taken effect)
    // The generation matches again, so the stale check passes and the refusal now comes from
    // guard_, which still holds 7. That is why the message differs from the one before.
    EXPECT_EQ(submit(7).error().display(), "此截图已提交，请重新截图后整理");
    EXPECT_EQ(cuts_, 1);
}

// The guard, the parking and the feedback belong to a submission that succeeded. If any of them
// came before the enqueue, a failure would use up the capture, and the second try with the same
// generation 7 would be refused.
TEST_F(OverlaySubmission, FailedEnqueueKeepsTheCaptureSubmittable) {
    auth_.session.reset();
    EXPECT_EQ(submit(7).error().display(), "请先在设置的账户页登录，再使用 AI 整理");
    EXPECT_FALSE(guard_);
    EXPECT_EQ(parks_, 0);
    EXPECT_TRUE(anchors_.empty());
    auth_.session = AuthSession{"user-1", "", "email", "token", {}};
    EXPECT_TRUE(submit(7).ok());
}

TEST_F(OverlaySubmission, TwoPressesAtOnceOneWins) {
    std::promise<void> inside, go_on;
    auto go = go_on.get_future().share();
    // Reports that the first submission is inside its cut and then holds it there. A promise can
    // be set only once, so a second submission that got this far would throw.
    cut_gate_ = [&] {
        inside.set_value();
        go.wait();
    };
    auto first = std::async(std::launch::async, [this] { return submit(7); });
    // Without this wait the second press could arrive before the first and win.
    inside.get_future().wait();
    auto second = submit(7);
    // Opens the gate before the assertions: the future from std::async waits for its thread when
    // destroyed, so leaving early with the gate closed would hang.
    go_on.set_value();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().display(), "正在提交截图，请稍候");
    EXPECT_TRUE(first.get().ok());
    EXPECT_EQ(load_ai_tasks(s_.data_dir).value().size(), 1u);
}

// A finished or finally failed task gets a new attempt, from 1 to 2, and regenerates only if a
// remote job is known. A failure that is still recoverable resumes at attempt 1. A task still in
// progress is refused and nothing changes.
TEST_F(Submission, RetryTable) {
    auto made = enqueue_ai_task(s_, images(1), false);
    ASSERT_TRUE(made.ok());
    const AiTask base = made.value();
    struct Case {
        const char* what;
        // Edits a copy of the base task into the state it has before the retry.
        std::function<void(AiTask&)> before;
        std::string error;
        // In the refused case the mode, attempt and pending values are not looked at, because the
        // loop moves on before it reaches them.
        AiWorkerMode mode;
        std::uint32_t attempt;
        bool pending;
    } cases[] = {
        {"completed: a new attempt regenerating the known job",
         [](AiTask& t) {
             t.status = "completed";
             t.recoverable = false;
             t.remote_job_id = "job-1";
             t.result_path = "/r.png";
         },
         "", AiWorkerMode::Retry, 2, true},
        {"failed by the service without a job id: a new job",
         [](AiTask& t) {
             t.status = "failed";
             t.recoverable = false;
             t.error = "x";
         },
         "", AiWorkerMode::Retry, 2, false},
        {"failed on the way (still recoverable): the same attempt",
         [](AiTask& t) {
             t.status = "failed";
             t.recoverable = true;
             t.remote_job_id = "job-1";
             t.error = "AI 整理等待超时，请稍后重试";
         },
         "", AiWorkerMode::Resume, 1, false},
        {"processing", [](AiTask& t) { t.status = "processing"; }, "此任务正在处理，请勿重复提交", AiWorkerMode::New, 1,
         false},
    };
    // The base task was made with "en". Changing the setting afterwards shows which retries read
    // it again.
    settings_.language = "zh-CN";
    for (const Case& c : cases) {
        AiTask t = base;
        c.before(t);
        // Replaces the stored list with this one task, so front() below is the task under test and
        // no earlier case remains.
        ASSERT_TRUE(save_ai_tasks(s_.data_dir, {t}).ok());
        const std::string before = read_text(tasks_file());
        started_.clear();
        // Events and starts are counted per case, so both lists must be empty before the retry.
        events_.clear();
        auto r = retry_ai_task(s_, t.id);
        if (!c.error.empty()) {
            ASSERT_FALSE(r.ok()) << c.what;
            EXPECT_EQ(r.error().display(), c.error) << c.what;
            EXPECT_EQ(read_text(tasks_file()), before) << c.what;
            EXPECT_TRUE(started().empty() && events_.empty()) << c.what;
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().display();
        const AiTask& after = r.value();
        EXPECT_EQ(after.status, "processing") << c.what;
        EXPECT_FALSE(after.error) << c.what;
        EXPECT_TRUE(after.recoverable) << c.what;
        EXPECT_EQ(after.attempt, c.attempt) << c.what;
        EXPECT_EQ(after.pending_regeneration, c.pending) << c.what;
        EXPECT_EQ(after.result_path, t.result_path) << c.what << ": the last result stays usable";
        // A new attempt takes the language from the current settings, here zh-CN, while a resumed
        // one keeps the "en" it was made with. Ratio and profile stay as they were in both.
        EXPECT_EQ(after.output_language, c.mode == AiWorkerMode::Retry ? "zh-CN" : t.output_language) << c.what;
        EXPECT_EQ(after.output_ratio, t.output_ratio);
        EXPECT_EQ(after.prompt_profile, t.prompt_profile);
        EXPECT_EQ(load_ai_tasks(s_.data_dir).value().front(), after) << c.what;
        ASSERT_EQ(events_.size(), 1u) << c.what;
        // Unlike a new task, a retry is announced, once and with the full record as it is after
        // the change.
        EXPECT_EQ(events_[0], write_ai_task_record(after));
        ASSERT_EQ(started().size(), 1u) << c.what;
        EXPECT_EQ(started()[0].second, c.mode) << c.what;
    }
    EXPECT_EQ(retry_ai_task(s_, "0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b").error().display(), "任务不存在");
}

TEST_F(Submission, RetryCheckRefusesLocalTasksAndUnknownIds) {
    auto made = enqueue_ai_task(s_, images(1), false);
    ASSERT_TRUE(made.ok());
    AiTask local = made.value();
    // Without an owner the task counts as local. Its status is set to "failed" so that the refusal
    // comes from the missing owner and not from a task in progress.
    local.owner_id.reset();
    local.status = "failed";
    ASSERT_TRUE(save_ai_tasks(s_.data_dir, {local}).ok());
    const std::string before = read_text(tasks_file());
    EXPECT_EQ(check_ai_task_retry(s_, local.id).error().display(),
              "这是登录接入前的本地任务，请重新截图提交；原图和结果仍可查看");
    EXPECT_EQ(check_ai_task_retry(s_, "missing").error().display(), "任务不存在");
    // The check only answers: after both refusals the stored list is the same byte for byte.
    EXPECT_EQ(read_text(tasks_file()), before);
}

TEST(TaskJson, IsTheCompactRecordOrTheJsonError) {
    AiTask t;
    t.id = "a";
    auto ok = ai_task_json(t);
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.value(), write_ai_task_record(t));
    // The byte 0xFF cannot occur in UTF-8, so this path has no JSON form and the call must return
    // an error of kind Json instead of a text.
    t.original_path = "/bad/\xff.png";
    auto bad = ai_task_json(t);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind, AppError::Kind::Json);
}

}  // namespace
