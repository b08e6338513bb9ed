// The AI task commands as the pages call them and the services the app hands the AI work: the
// settings and locale a new task reads, the answers' forms (a JSON list, raw bytes, a path or
// null), what reaches the clipboard and the launcher, and the resume at start.
#include "app/ai_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "account/auth_state.h"
#include "app/commands.h"
#include "app/state.h"
#include "encode/jpeg.h"
#include "encode/png.h"
#include "fakes/fake_responder.h"
#include "fakes/pictures.h"
#include "fakes/test_app.h"
#include "platform/launch.h"
#include "util/json.h"

using namespace glimmora;
namespace fs = std::filesystem;

namespace {

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

constexpr char kId[] = "44444444-4444-4444-8444-444444444444";

class AiCommands : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::test_app();
        auto& st = app_state();
        fs::remove_all(st.app_data_dir);
        {
            std::unique_lock g(st.settings_mu);
            st.settings = default_settings();
            st.settings.save_directory = fakes::test_app().dir + "/saves";
        }
        auto& auth = shell::states().get<AuthState>();
        std::lock_guard g(auth.mu);
        auth.session = AuthSession{"user-1", "a@b.c", "email", "token", {}};
    }
    void TearDown() override {
        install_ai_worker_starter({});
        install_ai_save_dialog({});
        platform::install_uri_launcher({});
        fakes::test_app().platform->locale = "es_ES.UTF-8";
        auto& auth = shell::states().get<AuthState>();
        {
            std::lock_guard g(auth.mu);
            auth.session.reset();
        }
        fs::remove_all(app_state().app_data_dir);
    }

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
        t.original_path = data + "/ai/originals/" + kId + "/1.png";
        t.original_paths = {t.original_path};
        write_bytes(t.original_path, {1, 2, 3});
        t.result_path = app_state().settings_copy().save_directory + "/Glimmora-AI-20240101-000000-x.png";
        write_bytes(*t.result_path, result);
        EXPECT_TRUE(save_ai_tasks(data, {t}).ok());
        return t;
    }
};

TEST_F(AiCommands, ListAnswersTheStoredRecordsAndMakesTheFolders) {
    auto empty = call("list_ai_tasks", "{}");
    ASSERT_EQ(empty.kind, fakes::Answer::Json) << empty.text;
    EXPECT_EQ(empty.text, "[]");
    EXPECT_TRUE(fs::is_directory(app_state().app_data_dir + "/ai/originals"));

    const AiTask t = completed({1});
    auto listed = call("list_ai_tasks", "{}");
    ASSERT_EQ(listed.kind, fakes::Answer::Json) << listed.text;
    EXPECT_EQ(listed.text, "[" + write_ai_task_record(t) + "]");

    write_bytes(app_state().app_data_dir + "/ai/tasks.json", {'['});
    auto broken = call("list_ai_tasks", "{}");
    ASSERT_EQ(broken.kind, fakes::Answer::Rejected);
    EXPECT_EQ(broken.text.rfind("\"error de JSON: ", 0), 0u) << broken.text;
}

TEST_F(AiCommands, NewTaskReadsTheSettingsAndTheLocale) {
    fakes::test_app().platform->locale = "zh_CN.UTF-8";
    {
        auto& st = app_state();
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
    write_bytes(image, {9, 9});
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
    auto stale = call("submit_ai_task",
                      R"({"region":{"x":0,"y":0,"width":4,"height":4},"generation":0,"annotations":[]})");
    ASSERT_EQ(stale.kind, fakes::Answer::Rejected);
    EXPECT_EQ(stale.text, "\"截图已失效，请重新截图后整理\"");
    EXPECT_EQ(call("delete_ai_task", R"({"id":"nope"})").text, "\"任务不存在\"");
}

TEST_F(AiCommands, ResultCommandsAnswerBytesClipboardAndPaths) {
    const RgbaImage image = fakes::filled(5, 3, 200, 10, 10);
    const auto jpeg = encode_jpeg(image, 90).value();
    const AiTask t = completed(jpeg);
    const std::string id_arg = std::string(R"({"id":")") + kId + "\"}";

    auto bytes = call("ai_result_bytes", id_arg);
    ASSERT_EQ(bytes.kind, fakes::Answer::Bytes) << bytes.text;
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

    std::optional<std::string> chosen;
    std::string asked_folder;
    install_ai_save_dialog([&](const std::string& folder, const std::string&) {
        asked_folder = folder;
        return chosen;
    });
    EXPECT_EQ(call("save_ai_result_as", id_arg).text, "null");
    EXPECT_EQ(asked_folder, app_state().settings_copy().save_directory);
    chosen = fakes::test_app().dir + "/chosen/mine.png";
    fs::create_directories(fakes::test_app().dir + "/chosen");
    auto saved = call("save_ai_result_as", id_arg);
    ASSERT_EQ(saved.kind, fakes::Answer::Json) << saved.text;
    EXPECT_EQ(saved.text, json_quote(*chosen));
    EXPECT_TRUE(fs::exists(*chosen));
    fs::remove_all(fakes::test_app().dir + "/chosen");

    std::vector<std::string> launched;
    platform::install_uri_launcher([&](const std::string& uri) -> VoidRes {
        launched.push_back(uri);
        return Ok{};
    });
    EXPECT_EQ(call("open_ai_original", id_arg).text, "null");
    EXPECT_EQ(launched, std::vector<std::string>{"file://" + t.original_path});
    fs::remove(t.original_path);
    EXPECT_EQ(call("open_ai_original", id_arg).text, "\"原图已经不存在\"");
}

TEST_F(AiCommands, RetryOfALocalTaskChangesNothing) {
    AiTask t = completed({1});
    t.owner_id.reset();
    ASSERT_TRUE(save_ai_tasks(app_state().app_data_dir, {t}).ok());
    auto r = call("retry_ai_task", std::string(R"({"id":")") + kId + "\"}");
    ASSERT_EQ(r.kind, fakes::Answer::Rejected);
    EXPECT_EQ(r.text, "\"这是登录接入前的本地任务，请重新截图提交；原图和结果仍可查看\"");
    EXPECT_EQ(load_ai_tasks(app_state().app_data_dir).value(), std::vector<AiTask>{t});
}

TEST_F(AiCommands, StartResumesEveryProcessingTask) {
    AiTask done = completed({1});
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
    EXPECT_EQ(started, (std::vector<std::pair<std::string, AiWorkerMode>>{{running.id, AiWorkerMode::Resume}}));

    started.clear();
    write_bytes(app_state().app_data_dir + "/ai/tasks.json", {'x'});
    resume_ai_tasks_at_start();
    EXPECT_TRUE(started.empty());
}

}  // namespace
