// The AI task commands as the pages call them and the services the app hands the AI work: the
// settings and locale a new task reads, the answers' forms (a JSON list, raw bytes, a path or
// null), what reaches the clipboard and the launcher, the resume at start, and the two other
// ways in: the scrolling toolbar's AI item and the end of a collection.
#include "app/ai_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "account/auth_state.h"
#include "app/commands.h"
#include "app/scroll_begin.h"
#include "app/state.h"
#include "capture/collection.h"
#include "encode/jpeg.h"
#include "encode/png.h"
#include "encode/png_decode.h"
#include "fakes/fake_auth_service.h"
#include "fakes/fake_responder.h"
#include "fakes/pictures.h"
#include "fakes/sign_in_env.h"
#include "fakes/test_app.h"
#include "fakes/tree_snapshot.h"
#include "platform/launch.h"
#include "util/json.h"

using namespace glimmora;
namespace fs = std::filesystem;

namespace {

// The parent folders are made first because ofstream creates none. An existing file is replaced,
// and the temporary stream closes at the end of the statement, so the bytes can be read back
// straight after.
void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// A missing file reads as an empty vector, not as a failure, so a comparison proves the file
// exists when the expected bytes are not empty.
std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

using fakes::folder_entries;

// An opaque picture whose neighbouring bytes all differ: a swapped channel or a shifted row shows.
RgbaImage varied(std::uint32_t w, std::uint32_t h) {
    RgbaImage img(w, h);
    // The cast keeps the low eight bits of i * 37 + 11 and every fourth byte is alpha: the first
    // pixel is 11, 48, 85, 255 and the second 159, 196, 233, 255.
    for (std::size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(i * 37 + 11);
    return img;
}

// Shared by completed(), which stores the task under it, and by the tests that build an id
// argument for a command.
constexpr char kId[] = "44444444-4444-4444-8444-444444444444";
constexpr char kSignInFirst[] = "请先在设置的账户页登录，再使用 AI 整理";

// The app state, the session and the installed hooks outlive a single test. SetUp therefore starts
// from an emptied data folder, default settings and a signed-in user, and TearDown puts back what
// a test may have replaced.
class AiCommands : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::test_app();
        auto& st = app_state();
        fs::remove_all(st.app_data_dir);
        {
            // Settings are replaced whole, so a language or ratio chosen by an earlier test does
            // not reach this one.
            std::unique_lock g(st.settings_mu);
            st.settings = default_settings();
            st.settings.save_directory = fakes::test_app().dir + "/saves";
        }
        auto& auth = shell::states().get<AuthState>();
        std::lock_guard g(auth.mu);
        auth.session = AuthSession{"user-1", "a@b.c", "email", "token", {}};
    }
    // Hooks installed by a test capture its locals or the fixture by reference. The locals are
    // already gone when this runs, so the hooks are replaced with empty ones before anything else
    // can call them. A kept-aside path nobody took is drained too, or the next test would be
    // handed it.
    void TearDown() override {
        (void)take_ai_tasks_kept_aside();
        install_blocking_spawner({});
        install_ai_worker_starter({});
        install_ai_save_dialog({});
        platform::install_uri_launcher({});
        // NewTaskReadsTheSettingsAndTheLocale changes this shared value, so it goes back to the
        // one the other tests run with.
        fakes::test_app().platform->locale = "es_ES.UTF-8";
        auto& auth = shell::states().get<AuthState>();
        {
            std::lock_guard g(auth.mu);
            auth.session.reset();
        }
        fs::remove_all(app_state().app_data_dir);
    }

    // Takes auth.mu itself, and std::mutex is not recursive, so the caller must not hold that
    // lock.
    static void sign_out() {
        auto& auth = shell::states().get<AuthState>();
        std::lock_guard g(auth.mu);
        auth.session.reset();
    }
    // The session matches the one from SetUp, so tasks stored for "user-1" belong to the signed-in
    // user again. The same locking rule holds as for sign_out().
    static void sign_back_in() {
        auto& auth = shell::states().get<AuthState>();
        std::lock_guard g(auth.mu);
        auth.session = AuthSession{"user-1", "a@b.c", "email", "token", {}};
    }

    // Records the workers the app would start, and starts none.
    void record_worker_starts() {
        // Answering true reports the worker as started, so the caller goes on as if it were
        // running. The lambda keeps this, which is why TearDown must replace it before the fixture
        // dies.
        install_ai_worker_starter([this](const std::string& id, AiWorkerMode mode) {
            std::lock_guard g(started_mu_);
            started_.emplace_back(id, mode);
            return true;
        });
    }
    // Returns a copy made under the lock, so the caller can compare it while a command's thread
    // may still be adding entries.
    std::vector<std::pair<std::string, AiWorkerMode>> started() {
        std::lock_guard g(started_mu_);
        return started_;
    }

    // Reads the list back from disk, so the tests see what was persisted and not what a command
    // holds in memory. A failed load is recorded as a test failure and gives an empty list, which
    // lets the caller carry on.
    static std::vector<AiTask> stored_tasks() {
        auto tasks = load_ai_tasks(app_state().app_data_dir);
        EXPECT_TRUE(tasks.ok()) << tasks.error().display();
        return tasks ? tasks.value() : std::vector<AiTask>{};
    }
    static std::string originals() { return app_state().app_data_dir + "/ai/originals"; }

    // Goes through the same dispatch as a page's call, with "settings" as the calling window, then
    // blocks until the answer arrives or 30 seconds pass. A command that dispatch does not take
    // fails the expectation here.
    static fakes::Answer call(const std::string& command, const std::string& args) {
        auto r = std::make_shared<fakes::FakeResponder>();
        EXPECT_TRUE(dispatch_command(fakes::make_invoke(command, args, "settings", r)));
        return r->wait(std::chrono::seconds(30));
    }

    // A completed single-image task with `result` as its result file.
    AiTask completed(const std::vector<std::uint8_t>& result) {
        const std::string data = app_state().app_data_dir;
        AiTask t;
        t.id = kId;
        t.owner_id = "user-1";
        t.status = "completed";
        t.attempt = 1;
        // The original lies in the folder named after the task's id, as 1.png. Its three bytes are
        // no picture, so a test that needs decodable data must pass it as the result.
        t.original_path = data + "/ai/originals/" + kId + "/1.png";
        t.original_paths = {t.original_path};
        write_bytes(t.original_path, {1, 2, 3});
        t.result_path = app_state().settings_copy().save_directory + "/Glimmora-AI-20240101-000000-x.png";
        write_bytes(*t.result_path, result);
        // The list is saved with this one task, so a test that wants others, or a changed copy of
        // it, saves again afterwards.
        EXPECT_TRUE(save_ai_tasks(data, {t}).ok());
        return t;
    }

    // Guards started_, which the recorder fills from the thread a command runs on while the test
    // reads it.
    std::mutex started_mu_;
    std::vector<std::pair<std::string, AiWorkerMode>> started_;
};

TEST_F(AiCommands, ListAnswersTheStoredRecordsAndMakesTheFolders) {
    auto empty = call("list_ai_tasks", "{}");
    ASSERT_EQ(empty.kind, fakes::Answer::Json) << empty.text;
    EXPECT_EQ(empty.text, "[]");
    EXPECT_TRUE(fs::is_directory(app_state().app_data_dir + "/ai/originals"));

    const AiTask t = completed({1});
    auto listed = call("list_ai_tasks", "{}");
    ASSERT_EQ(listed.kind, fakes::Answer::Json) << listed.text;
    // The answer must be the stored record's own text inside brackets, so the page gets the same
    // form that is written for storage.
    EXPECT_EQ(listed.text, "[" + write_ai_task_record(t) + "]");

    // A list cut short is kept aside and the list starts empty ...
    const std::string file = app_state().app_data_dir + "/ai/tasks.json";
    write_bytes(file, {'['});
    auto kept = call("list_ai_tasks", "{}");
    ASSERT_EQ(kept.kind, fakes::Answer::Json) << kept.text;
    EXPECT_EQ(kept.text, "[]");
    EXPECT_EQ(read_bytes(file + ".roto"), std::vector<std::uint8_t>{'['});
    EXPECT_EQ(take_ai_tasks_kept_aside(), file + ".roto");

    // ... unless it cannot be moved (every kept name taken): then it fails every load, as before.
    for (int n = 1; n <= 1000; ++n) write_bytes(file + ".roto." + std::to_string(n), {'x'});
    // The plain .roto name is still taken by the file moved above, so filling .roto.1 to
    // .roto.1000 leaves no kept name free.
    write_bytes(file, {'['});
    auto broken = call("list_ai_tasks", "{}");
    ASSERT_EQ(broken.kind, fakes::Answer::Rejected);
    // rfind with position 0 tests for a prefix. The text begins with a quote because a rejection
    // is a JSON string, and the parser's own detail after the colon is left open.
    EXPECT_EQ(broken.text.rfind("\"error de JSON: ", 0), 0u) << broken.text;
    // The unreadable file must stay in place with its bytes untouched, since no copy of it could
    // be put aside.
    EXPECT_EQ(read_bytes(file), std::vector<std::uint8_t>{'['});
}

TEST_F(AiCommands, NewTaskReadsTheSettingsAndTheLocale) {
    fakes::test_app().platform->locale = "zh_CN.UTF-8";
    {
        auto& st = app_state();
        // With the language set to "sistema" the task's language comes from the platform locale:
        // zh_CN.UTF-8 becomes zh-CN. The lock ends with this block because the enqueue below reads
        // the settings.
        std::unique_lock g(st.settings_mu);
        st.settings.language = "sistema";
        st.settings.ai_output_ratio = "4:3";
    }
    std::vector<std::pair<std::string, AiWorkerMode>> started;
    install_ai_worker_starter([&](const std::string& id, AiWorkerMode mode) {
        started.emplace_back(id, mode);
        return true;
    });
    const std::string image = fakes::test_app().dir + "/in/one.png";
    // These two bytes are no valid picture, so the enqueue has to succeed without decoding its
    // input.
    write_bytes(image, {9, 9});
    // A single path with the flag true still expects multi_minimal_v1, so the profile does not
    // wait for a second picture.
    auto task = enqueue_ai_task(app_ai_services(), {image}, true);
    ASSERT_TRUE(task.ok()) << task.error().display();
    EXPECT_EQ(task.value().owner_id, "user-1");
    EXPECT_EQ(task.value().output_language, "zh-CN");
    EXPECT_EQ(task.value().output_ratio, "4:3");
    EXPECT_EQ(task.value().prompt_profile, "multi_minimal_v1");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], std::make_pair(task.value().id, AiWorkerMode::New));
}

TEST_F(AiCommands, ArgumentsAreCheckedBeforeAnything) {
    auto no_id = call("delete_ai_task", "{}");
    ASSERT_EQ(no_id.kind, fakes::Answer::Rejected);
    EXPECT_EQ(no_id.text, json_quote(missing_key_text("delete_ai_task", "id")));
    auto no_annotations = call("submit_ai_task", R"({"region":{"x":0,"y":0,"width":4,"height":4},"generation":1})");
    ASSERT_EQ(no_annotations.kind, fakes::Answer::Rejected);
    EXPECT_EQ(no_annotations.text, json_quote(missing_key_text("submit_ai_task", "annotations")));
    // All arguments are present here, so the refusal comes from the command's own check of the
    // generation and not from reading the arguments.
    auto stale = call("submit_ai_task",
                      R"({"region":{"x":0,"y":0,"width":4,"height":4},"generation":0,"annotations":[]})");
    ASSERT_EQ(stale.kind, fakes::Answer::Rejected);
    EXPECT_EQ(stale.text, "\"截图已失效，请重新截图后整理\"");
    EXPECT_EQ(call("delete_ai_task", R"({"id":"nope"})").text, "\"任务不存在\"");
}

TEST_F(AiCommands, ResultCommandsAnswerBytesClipboardAndPaths) {
    const RgbaImage image = fakes::filled(5, 3, 200, 10, 10);
    // The result is a JPEG although completed() names its file .png, so the byte answer must
    // follow the file's content, and the clipboard step has something to convert.
    const auto jpeg = encode_jpeg(image, 90).value();
    const AiTask t = completed(jpeg);
    const std::string id_arg = std::string(R"({"id":")") + kId + "\"}";

    auto bytes = call("ai_result_bytes", id_arg);
    ASSERT_EQ(bytes.kind, fakes::Answer::Bytes) << bytes.text;
    // The stored file is answered byte for byte; decoding and encoding it again would change the
    // JPEG.
    EXPECT_EQ(bytes.bytes, jpeg);

    auto copied = call("copy_ai_result", id_arg);
    ASSERT_EQ(copied.kind, fakes::Answer::Json) << copied.text;
    EXPECT_EQ(copied.text, "null");
    {
        auto& clip = *fakes::test_app().clipboard;
        std::lock_guard g(clip.mu);
        EXPECT_TRUE(is_png(clip.contents.png)) << "a JPEG result reaches the clipboard as a PNG";
        EXPECT_FALSE(clip.contents.bmp.empty());
    }

    // Both variables are captured by reference, so one installed dialog serves two calls: an empty
    // choice stands for a cancelled dialog and answers null, then a path stands for a confirmed
    // one.
    std::optional<std::string> chosen;
    std::string asked_folder;
    install_ai_save_dialog([&](const std::string& folder, const std::string&) {
        asked_folder = folder;
        return chosen;
    });
    EXPECT_EQ(call("save_ai_result_as", id_arg).text, "null");
    // Checked after the cancelled call, which shows that the dialog was asked and was offered the
    // save directory to start in.
    EXPECT_EQ(asked_folder, app_state().settings_copy().save_directory);
    chosen = fakes::test_app().dir + "/chosen/mine.png";
    fs::create_directories(fakes::test_app().dir + "/chosen");
    auto saved = call("save_ai_result_as", id_arg);
    ASSERT_EQ(saved.kind, fakes::Answer::Json) << saved.text;
    EXPECT_EQ(saved.text, json_quote(*chosen));
    EXPECT_TRUE(fs::exists(*chosen));
    fs::remove_all(fakes::test_app().dir + "/chosen");

    std::vector<std::string> launched;
    // Records the address and reports success, so the test opens no viewer on the machine it runs
    // on.
    platform::install_uri_launcher([&](const std::string& uri) -> VoidRes {
        launched.push_back(uri);
        return Ok{};
    });
    EXPECT_EQ(call("open_ai_original", id_arg).text, "null");
    EXPECT_EQ(launched, std::vector<std::string>{"file://" + t.original_path});
    // The task's record still names the original; with the file gone the command must answer its
    // own text.
    fs::remove(t.original_path);
    EXPECT_EQ(call("open_ai_original", id_arg).text, "\"原图已经不存在\"");
}

TEST_F(AiCommands, RetryOfALocalTaskChangesNothing) {
    AiTask t = completed({1});
    // A task without an owner counts as local. completed() has already saved it with one, so the
    // changed record must be saved again before the call.
    t.owner_id.reset();
    ASSERT_TRUE(save_ai_tasks(app_state().app_data_dir, {t}).ok());
    auto r = call("retry_ai_task", std::string(R"({"id":")") + kId + "\"}");
    ASSERT_EQ(r.kind, fakes::Answer::Rejected);
    EXPECT_EQ(r.text, "\"这是登录接入前的本地任务，请重新截图提交；原图和结果仍可查看\"");
    // Comparing the whole record catches any side effect of the refused retry, such as an attempt
    // raised from 1 or a status moved off "completed".
    EXPECT_EQ(load_ai_tasks(app_state().app_data_dir).value(), std::vector<AiTask>{t});
}

TEST_F(AiCommands, StartResumesEveryProcessingTask) {
    AiTask done = completed({1});
    // The copy differs from the finished task in id and status alone, so the status must be what
    // selects it for the resume.
    AiTask running = done;
    running.id = "55555555-5555-4555-8555-555555555555";
    running.status = "processing";
    ASSERT_TRUE(save_ai_tasks(app_state().app_data_dir, {running, done}).ok());
    std::vector<std::pair<std::string, AiWorkerMode>> started;
    install_ai_worker_starter([&](const std::string& id, AiWorkerMode mode) {
        started.emplace_back(id, mode);
        return true;
    });
    resume_ai_tasks_at_start();
    // The comparison is exact: the completed task starts no worker, and the unfinished one starts
    // in Resume mode, not as New.
    EXPECT_EQ(started, (std::vector<std::pair<std::string, AiWorkerMode>>{{running.id, AiWorkerMode::Resume}}));

    // A list no load can use is kept aside by the resume's own load, and the start says so once.
    started.clear();
    const std::string file = app_state().app_data_dir + "/ai/tasks.json";
    // A lone x is not JSON, so the load inside the resume fails on it and moves the file aside.
    write_bytes(file, {'x'});
    resume_ai_tasks_at_start();
    EXPECT_TRUE(started.empty());
    const auto kept = take_ai_tasks_kept_aside();
    EXPECT_EQ(kept, file + ".roto");
    EXPECT_EQ(ai_tasks_kept_aside_notice(kept),
              (ToastNotice{"AI 任务列表无法读取，已另存", file + ".roto", true, file + ".roto"}));
    // The first take emptied the stored path, so a second one finds nothing and the notice made
    // from nothing is empty too.
    EXPECT_EQ(take_ai_tasks_kept_aside(), std::nullopt);
    EXPECT_EQ(ai_tasks_kept_aside_notice(std::nullopt), std::nullopt);
}

TEST_F(AiCommands, ScrollToolbarAiSubmitsThePictureAndShowsTheFeedbackAtTheSelectionsCentre) {
    record_worker_starts();
    std::vector<PopupAnchor> feedbacks;
    const auto services = make_app_scroll_services([&](PopupAnchor anchor) { feedbacks.push_back(anchor); });
    EXPECT_TRUE(services->offers("ai"));

    // The stitched picture is taller than the selection it came from, and the selection lies
    // left of the primary monitor with odd sides: its centre rounds down on both axes.
    const RgbaImage picture = varied(7, 5);
    // The exact centre is x = -301 + 150.5 = -150.5 and y = 51 + 99.5 = 150.5. Rounding down gives
    // (-151, 150), while cutting off the fraction would give -150 for x, which the negative origin
    // brings to light.
    const ScrollRect selection{-301, 51, 301, 199};

    // Signed out, the picture stays in the result window with the submission's own text.
    sign_out();
    // The action is run directly on the services, as no command lies between the toolbar and the
    // submission, so the error carries the plain text without JSON quotes.
    auto refused = services->run_action("ai", picture, selection);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().display(), kSignInFirst);
    EXPECT_TRUE(stored_tasks().empty());
    EXPECT_TRUE(folder_entries(originals()).empty()) << "the staged picture is left behind";
    EXPECT_TRUE(feedbacks.empty());
    EXPECT_TRUE(started().empty());

    // Pressed again once signed in, it is a submission of its own.
    sign_back_in();
    auto sent = services->run_action("ai", picture, selection);
    ASSERT_TRUE(sent.ok()) << sent.error().display();
    // Close lets the result window go, which is right only once the picture is stored with the
    // task; the refusal above returned an error instead.
    EXPECT_EQ(sent.value(), ScrollActionOutcome::Close);
    const auto tasks = stored_tasks();
    ASSERT_EQ(tasks.size(), 1u);
    const AiTask& t = tasks[0];
    EXPECT_FALSE(t.multi_image);
    EXPECT_EQ(t.owner_id, std::optional<std::string>("user-1"));
    EXPECT_EQ(folder_entries(originals()), std::vector<std::string>{t.id}) << "only the task's folder remains";
    ASSERT_EQ(t.original_paths, std::vector<std::string>{originals() + "/" + t.id + "/1.png"});
    // PNG is lossless, so the decoded pixels can be compared exactly with the picture handed over.
    // A byte comparison of the files would depend on the encoder.
    auto stored = decode_png(read_bytes(t.original_paths[0]), kPictureLimit);
    ASSERT_TRUE(stored.ok()) << stored.error().display();
    EXPECT_EQ(stored.value().width, picture.width);
    EXPECT_EQ(stored.value().height, picture.height);
    EXPECT_TRUE(stored.value().pixels == picture.pixels) << "the task's original is not the picture handed over";
    // One entry in all: the refused press added none, and the anchor comes from the selection, not
    // from the 7 by 5 picture.
    EXPECT_EQ(feedbacks, std::vector<PopupAnchor>{std::make_pair(-151.0, 150.0)});
    EXPECT_EQ(started(), (std::vector<std::pair<std::string, AiWorkerMode>>{{t.id, AiWorkerMode::New}}));
}

// The collection with its windows, overlays and popup replaced by recorders; the pictures are
// real files in the app's collection folder and the task comes from the app's command.
class AiCollectionDone : public AiCommands {
protected:
    // The base runs first because it prepares the app's state and session; the recorders then go
    // on top of it.
    void SetUp() override {
        AiCommands::SetUp();
        record_worker_starts();
        CollectionHooks h;
        h.folder = [] { return app_state().data_root + "/collection"; };
        // Fails on purpose, so a picture can join the collection here through add_scroll_result
        // and not by cropping a screen.
        h.crop = [](const Rect&) -> Res<RgbaImage> { return AppError::msg("no frozen screens here"); };
        h.write_png = [](const std::string& path, const RgbaImage& image) {
            return write_png_file(path, image, image.width, image.height);
        };
        h.store_last_region = [](const Rect&) {};
        // The feedback's centre comes from this region: x = 10 + 30 / 2 = 25 and y = 20 + 41 / 2 =
        // 40.5. The half is kept here, unlike in the scrolling toolbar's anchor.
        h.last_region = [] { return std::optional<Rect>(Rect{10, 20, 30, 41}); };
        h.publish = [this](const Collection& c) {
            std::lock_guard g(mu_);
            published_.push_back(c);
        };
        h.park_overlays = [this] {
            std::lock_guard g(mu_);
            ++parks_;
        };
        h.ensure_window = []() -> VoidRes { return Ok{}; };
        h.open_capture_overlay = []() -> VoidRes { return Ok{}; };
        h.submission_feedback = [this](PopupAnchor anchor) {
            std::lock_guard g(mu_);
            feedbacks_.push_back(anchor);
        };
        install_collection_hooks(std::move(h));
    }
    // The order matters: the collection exits while the recorders are still in place, then the
    // hooks that hold this are dropped, and the base clears the folders last.
    void TearDown() override {
        collection().exit();
        install_collection_hooks({});
        AiCommands::TearDown();
    }

    // Two pictures gathered (as scrolling captures join it); their paths.
    std::vector<std::string> gather_two() {
        // The pictures differ in size and content, so a swapped order shows later. No begin() is
        // needed: adding a scroll result leaves the collection active.
        EXPECT_TRUE(collection().add_scroll_result(fakes::filled(3, 2, 200, 10, 10)).ok());
        EXPECT_TRUE(collection().add_scroll_result(varied(4, 3)).ok());
        return collection().snapshot().items;
    }

    // What the recorders saw since the last call.
    struct Seen {
        std::vector<Collection> published;
        int parks = 0;
        std::vector<PopupAnchor> feedbacks;
    };
    Seen take_seen() {
        std::lock_guard g(mu_);
        Seen s{std::move(published_), parks_, std::move(feedbacks_)};
        // A moved-from vector is valid but its content is unspecified, so both lists are cleared
        // to make the next call start from nothing.
        published_.clear();
        parks_ = 0;
        feedbacks_.clear();
        return s;
    }

    // Guards the three recorder fields below, since the hooks may run on a command's thread.
    std::mutex mu_;
    std::vector<Collection> published_;
    int parks_ = 0;
    std::vector<PopupAnchor> feedbacks_;
};

TEST_F(AiCollectionDone, MakesOneMultiImageTaskAndEndsTheCollection) {
    const auto items = gather_two();
    ASSERT_EQ(items.size(), 2u);
    // Read now, because a successful end deletes the collected files and the task's copies must
    // still be compared with them.
    const std::vector<std::vector<std::uint8_t>> pictures{read_bytes(items[0]), read_bytes(items[1])};
    ASSERT_NE(pictures[0], pictures[1]);
    (void)take_seen();

    auto done = call("collection_done", R"({"annotations":[]})");
    ASSERT_EQ(done.kind, fakes::Answer::Json) << done.text;
    const auto tasks = stored_tasks();
    ASSERT_EQ(tasks.size(), 1u);
    const AiTask& t = tasks[0];
    EXPECT_EQ(done.text, write_ai_task_record(t));
    EXPECT_TRUE(t.multi_image);
    EXPECT_EQ(t.status, kAiTaskProcessing);
    const std::string folder = originals() + "/" + t.id;
    // The numbering follows the order of gathering, which the byte comparisons below confirm
    // picture by picture.
    ASSERT_EQ(t.original_paths, (std::vector<std::string>{folder + "/1.png", folder + "/2.png"}));
    EXPECT_EQ(read_bytes(t.original_paths[0]), pictures[0]);
    EXPECT_EQ(read_bytes(t.original_paths[1]), pictures[1]);
    EXPECT_EQ(started(), (std::vector<std::pair<std::string, AiWorkerMode>>{{t.id, AiWorkerMode::New}}));

    // The collection is over: its pictures gone, the status published inactive (which hides
    // the toolbar), the overlays parked and the feedback shown at the last selection's centre.
    for (const auto& item : items) EXPECT_FALSE(fs::exists(item)) << item;
    const Collection now = collection().snapshot();
    EXPECT_FALSE(now.active);
    EXPECT_TRUE(now.items.empty());
    const Seen seen = take_seen();
    // take_seen() before the call threw away what gathering had published, so the one entry left
    // belongs to the end of the collection.
    ASSERT_EQ(seen.published.size(), 1u);
    EXPECT_FALSE(seen.published[0].active);
    EXPECT_TRUE(seen.published[0].items.empty());
    EXPECT_EQ(seen.parks, 1);
    EXPECT_EQ(seen.feedbacks, std::vector<PopupAnchor>{std::make_pair(25.0, 40.5)});
}

TEST_F(AiCollectionDone, AFailureLeavesTheCollectionAsItWas) {
    struct Case {
        const char* what;
        bool signed_in;
        bool gather;  // two pictures, else a collection begun with none
        const char* text;
    } cases[] = {
        {"signed out", false, true, kSignInFirst},
        {"no pictures", true, false, "请先收集截图"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> items;
        if (c.gather) {
            items = gather_two();
        } else {
            // begin() gives an active collection with no items, so the missing pictures are the
            // reason for the refusal and not a missing collection.
            ASSERT_TRUE(collection().begin().ok()) << c.what;
        }
        // Signing out comes after the gathering, so the collection is complete and the session is
        // the one thing lacking.
        if (!c.signed_in) sign_out();
        const Collection before = collection().snapshot();
        (void)take_seen();

        auto done = call("collection_done", R"({"annotations":[]})");
        ASSERT_EQ(done.kind, fakes::Answer::Rejected) << c.what;
        EXPECT_EQ(done.text, json_quote(c.text)) << c.what;
        const Collection after = collection().snapshot();
        EXPECT_TRUE(after.active) << c.what;
        EXPECT_EQ(after.items, before.items) << c.what;
        for (const auto& item : items) EXPECT_TRUE(fs::exists(item)) << c.what << ": " << item;
        EXPECT_TRUE(stored_tasks().empty()) << c.what;
        EXPECT_TRUE(folder_entries(originals()).empty()) << c.what << ": copies left behind";
        EXPECT_TRUE(started().empty()) << c.what;
        const Seen seen = take_seen();
        EXPECT_TRUE(seen.published.empty()) << c.what;
        EXPECT_EQ(seen.parks, 0) << c.what;
        EXPECT_TRUE(seen.feedbacks.empty()) << c.what;

        // The failed call left the collection active and the first row signed the user out; both
        // are undone so the next row starts clean.
        collection().exit();
        sign_back_in();
    }
}

TEST_F(AiCommands, RetryWhoseSignInCheckIsLostChangesNothing) {
    fakes::FakeAuthService service{fakes::kSignInKey};
    // Declared after the service it refers to, so it is destroyed first.
    fakes::SignInEnv env{service};
    {
        auto& auth = shell::states().get<AuthState>();
        std::lock_guard g(auth.mu);
        // Replaces the plain session from SetUp with one the fake service issued, so that a
        // retry's check has an account to be verified against.
        fakes::SignInEnv::sign_in(service, auth.session);
    }
    AiTask t = completed({1});
    // The owner must be the user now signed in, or the retry could be refused for its owner before
    // the lost check matters.
    t.owner_id = service.user_id("a@x.y");
    ASSERT_TRUE(t.owner_id);
    ASSERT_TRUE(save_ai_tasks(app_state().app_data_dir, {t}).ok());
    record_worker_starts();
    const std::string id_arg = std::string(R"({"id":")") + kId + "\"}";

    // Two ways to lose the check: the spawner accepts the step and destroys it without running it,
    // or it throws as a system out of threads does. Both must end in the same answer and not in a
    // wait without end.
    struct Case {
        const char* what;
        BlockingSpawner spawner;
    } cases[] = {
        {"dropped unrun", [](std::function<void()> step) { step = nullptr; }},
        {"refused",
         [](std::function<void()>) {
             throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
         }},
    };
    for (const auto& c : cases) {
        install_blocking_spawner(c.spawner);
        auto r = call("retry_ai_task", id_arg);
        ASSERT_EQ(r.kind, fakes::Answer::Rejected) << c.what;
        EXPECT_EQ(r.text, json_quote("无法验证登录状态")) << c.what;
        // The stored attempt is still 1 after a lost check, so a later retry counts from the same
        // place.
        EXPECT_EQ(stored_tasks(), std::vector<AiTask>{t}) << c.what;
        EXPECT_TRUE(started().empty()) << c.what;
    }

    // With the pool back the same retry passes its check: the answers above came from the loss.
    install_blocking_spawner({});
    auto r = call("retry_ai_task", id_arg);
    ASSERT_EQ(r.kind, fakes::Answer::Json) << r.text;
    const auto tasks = stored_tasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].status, kAiTaskProcessing);
    // One step up from the 1 set by completed(): neither of the two lost retries used up an
    // attempt.
    EXPECT_EQ(tasks[0].attempt, 2u);
    EXPECT_EQ(started(), (std::vector<std::pair<std::string, AiWorkerMode>>{{kId, AiWorkerMode::Retry}}));
}

}  // namespace
