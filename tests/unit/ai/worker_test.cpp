// The AI job worker against the loopback AI service: the upload form as it crossed the wire, the
// choice of the first request, refusals and their texts, the status requests and what they
// tolerate, the waiting limit on a clock of the test's own, the result's checks and its file,
// paths from an edited task list that are never sent, and what is left of the record after each.
#include "ai/worker.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ai/task_store.h"
#include "encode/jpeg.h"
#include "fakes/crafted_pictures.h"
#include "fakes/fake_ai_service.h"
#include "fakes/fake_auth_service.h"
#include "fakes/fake_http_service.h"
#include "fakes/multipart.h"
#include "fakes/pictures.h"
#include "fakes/sign_in_env.h"

using namespace glimmora;
using namespace std::chrono_literals;
using fakes::JobStart;
using fakes::reply;

namespace {

namespace fs = std::filesystem;

// Route labels as the fake service records them, with :id and :name standing in for the real
// values. Tests compare them with a request's route; the literal path that was asked for is in its
// target.
constexpr char kSubmit[] = "POST /v1/jobs";
constexpr char kSubmitMulti[] = "POST /v1/multi-jobs";
constexpr char kRegenerate[] = "POST /v1/jobs/:id/retry";
constexpr char kRegenerateMulti[] = "POST /v1/multi-jobs/:id/retry";
constexpr char kState[] = "GET /v1/jobs/:id";
constexpr char kResult[] = "GET /v1/results/:name";

// The exact texts a failed task must store. They are spelled out here, so a changed wording in the
// worker fails the tests that compare against them.
constexpr char kCannotReadOriginal[] = "无法读取原始截图";
constexpr char kOtherRefusal[] = "AI 服务暂时无法接收任务，请稍后重试";
constexpr char kUnreadable[] = "AI 服务返回了无法识别的内容";
constexpr char kAnswerTooLarge[] = "AI 服务返回的内容过大，请稍后继续处理";
constexpr char kTimedOut[] = "AI 整理等待超时，请稍后重试";
constexpr char kStatusFailed[] = "查询任务状态失败，请恢复连接后继续处理";
constexpr char kUnsafe[] = "AI 服务返回了不安全的结果地址";
constexpr char kCannotDownload[] = "无法下载 AI 整理结果";
constexpr char kTooLarge[] = "AI 整理结果文件过大";
constexpr char kNotAnImage[] = "AI 服务返回的不是有效图片";

// Names the task's folder under the originals and begins the request_id of an upload, so attempt 1
// sends this id followed by "-1".
constexpr char kTaskId[] = "5f0c6a1e-3b7d-4c2a-9e8f-0a1b2c3d4e5f";

std::string bytes_of(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A PNG of exactly `size` bytes: a 1×1 picture with a private ancillary chunk of padding, which
// readers skip.
std::string png_of_size(std::size_t size) {
    const std::string sample = fakes::FakeAiService::kSamplePng;
    // An IEND chunk carries no data and is always 12 bytes: four of length, four of type, four of
    // checksum. The padding chunk has to go in front of it, because IEND ends a PNG.
    const std::size_t iend = sample.size() - 12;
    std::vector<std::uint8_t> chunk;
    // The new chunk has 12 bytes of framing of its own, so the padding is what remains after the
    // sample and that frame. With a 70-byte sample and a size of 100, 18 zeros make a 30-byte
    // chunk and 100 bytes in all. The size must be at least the sample plus 12, or the unsigned
    // subtraction wraps round.
    fakes::detail::put_chunk(chunk, "paDd", std::vector<std::uint8_t>(size - sample.size() - 12, 0));
    return sample.substr(0, iend) + bytes_of(chunk) + sample.substr(iend);
}

// A whole, decodable 1-bit grey PNG of `width` × `height` (rows of zeros compress to little).
std::string grey_png(std::uint32_t width, std::uint32_t height) {
    // One filter byte, then the one-bit pixels rounded up to whole bytes. A width of 65537 gives 1
    // + 65544 / 8 = 8194 bytes a row.
    const std::size_t row = 1 + (width + 7) / 8;
    const std::vector<std::uint8_t> raw(row * height, 0);
    // zlib uses this variable in both directions: the room available going in, the bytes written
    // coming out. The buffer therefore starts at the worst case and is cut to the real size
    // afterwards.
    uLongf packed_size = compressBound(raw.size());
    std::vector<std::uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), raw.size(), 9) != Z_OK) return {};
    packed.resize(packed_size);
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> ihdr;
    fakes::detail::put_be32(ihdr, width);
    fakes::detail::put_be32(ihdr, height);
    // The rest of the header after the two sizes: bit depth 1, colour type 0 (grey), then the
    // standard compression and filter methods and no interlacing.
    ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});
    fakes::detail::put_chunk(out, "IHDR", ihdr);
    fakes::detail::put_chunk(out, "IDAT", packed);
    fakes::detail::put_chunk(out, "IEND", {});
    return bytes_of(out);
}

// A file that cannot be opened reads as an empty string rather than as an error, so comparing with
// known non-empty content also proves that the file exists.
std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The extra members go in as raw text after the status, so a non-empty rest must begin with its
// own comma. Nothing is escaped: an id or status containing a quote or backslash would break the
// JSON. With "j" and "failed" the result is {"job_id":"j","status":"failed"}.
std::string job_answer(const std::string& id, const std::string& status, const std::string& rest = "") {
    return R"({"job_id":")" + id + R"(","status":")" + status + "\"" + rest + "}";
}

// Runs the real worker and task store on a temporary folder, with the sign-in and AI services
// replaced by local fakes. The usual path through a test is task(), store(), perhaps some scripted
// answers, run(), and then stored() and routes() to see what is left. Counters, saved files and
// the clock carry over between the cases of one test, so loops reset what they measure.
class AiWorker : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so the template has to be a
        // writable array and not a pointer to a literal.
        char tmpl[] = "/tmp/glimmora-ai-worker-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // These two folders are named but not created here. task() makes the part it needs, and
        // the save folder has to come into being during a run that stores a result.
        data_dir_ = root_ + "/config";
        save_dir_ = root_ + "/saved/AI";
        ::setenv("GLIMMORA_AI_SERVICE_URL", ai_.base_url().c_str(), 1);
        // The sink captures this fixture, so TearDown has to remove it before the members are
        // gone. The lock is there because a spawned worker runs on a thread of its own.
        install_ai_task_event_sink([this](const std::string& payload) {
            std::lock_guard g(mu_);
            events_.push_back(payload);
        });
        fakes::SignInEnv::sign_in(auth_, auth_state_.session);
        // The id that owns the tasks and fake jobs, and the one expected in the X-Client-Id header
        // of an upload.
        user_ = auth_.user_id("a@x.y").value_or("");
        // The number is how many times a job answers "processing" before it completes. With 0, the
        // first status request already finds it done.
        ai_.set_polls_before_completion(0);

        // Starts from the real services and replaces the ones a test has to observe or control;
        // what is not assigned below stays as in production.
        services_ = default_ai_worker_services();
        services_.data_dir = data_dir_;
        // The hook runs before the real ownership check, so a test can change the world, such as
        // the clock, at the moment the worker looks at the sign-in.
        services_.check_owner = [this](const AiTask& t) {
            ++owner_checks_;
            if (on_owner_check_) on_owner_check_();
            return check_ai_task_owner(auth_state_, t);
        };
        services_.post_completion_toast = [this] {
            ++toasts_;
            return true;
        };
        // Time stands still except when the worker pauses or a test moves the clock, so a wait of
        // twelve minutes is over at once and its length is exact.
        services_.now = [this] { return clock_.load(); };
        services_.sleep = [this](std::chrono::milliseconds d) {
            ++pauses_;
            // Reading and writing the clock are two separate steps, which is enough while one
            // worker at a time advances it. A second concurrent worker could lose a pause.
            clock_ = clock_.load() + d;
        };
        services_.timeouts.connect = 2s;
        services_.timeouts.request = 10s;
        // Has to stay well below the 60-second stalls scripted in the status test, which relies on
        // those requests timing out.
        services_.timeouts.status = 2s;
    }
    void TearDown() override {
        install_ai_task_event_sink({});
        ::unsetenv("GLIMMORA_AI_SERVICE_URL");
        fs::remove_all(root_);
    }

    std::string task_dir() const { return data_dir_ + "/ai/originals/" + kTaskId; }

    // A processing task of the signed-in user with `images` originals where the store keeps them.
    AiTask task(int images = 1) {
        auto originals = ai_originals_dir(data_dir_);
        EXPECT_TRUE(originals);
        fs::create_directories(task_dir());
        AiTask t;
        t.id = kTaskId;
        t.owner_id = user_;
        t.status = kAiTaskProcessing;
        t.created_at = t.updated_at = "2026-03-01T10:00:00+00:00";
        for (int i = 1; i <= images; ++i) {
            const std::string path = task_dir() + "/" + std::to_string(i) + ".png";
            // Every image differs in content and length: the first ends in 1,000 bytes of value 1,
            // the second in 2,000 of value 2. Swapped or repeated files in an upload therefore
            // show up. The content is no real picture, although the name ends in .png.
            std::ofstream(path, std::ios::binary) << "image " << i << std::string(1000 * i, static_cast<char>(i));
            t.original_paths.push_back(path);
        }
        // Repeats the first entry of the list, so a test that changes original_paths[0] would have
        // to change this as well.
        t.original_path = t.original_paths.front();
        t.multi_image = images > 1;
        t.output_ratio = "4:3";
        t.prompt_profile = images > 1 ? "multi_ink_v1" : "single_ink_v1";
        t.output_language = "es";
        t.attempt = 1;
        t.recoverable = true;
        return t;
    }

    void store(const std::vector<AiTask>& tasks) {
        // Takes the store's mutex itself, so a caller must not already hold it. The given list
        // replaces the whole stored one. A failed assertion leaves this helper but not the test
        // that called it.
        std::lock_guard g(ai_task_mutex());
        auto saved = save_ai_tasks(data_dir_, tasks);
        ASSERT_TRUE(saved) << saved.error().display();
    }

    void run(AiWorkerMode mode, AiWorkerSettings settings = {}) {
        // Runs the job on the calling thread and returns when it is over, so tests can look at the
        // record straight away. The language settings stay empty unless a test passes its own.
        if (settings.save_directory.empty()) settings.save_directory = save_dir_;
        ai_worker_loop(services_, AiWorkerJob{kTaskId, mode, settings});
    }

    AiTask stored() {
        auto t = find_ai_task(data_dir_, kTaskId);
        EXPECT_TRUE(t) << t.error().display();
        // A missing record has already been reported as a failure; the default task lets the
        // caller's remaining checks run instead of reading an absent value.
        return t ? t.value() : AiTask{};
    }

    std::vector<std::string> routes() {
        std::vector<std::string> out;
        for (const auto& r : ai_.requests()) out.push_back(r.route);
        return out;
    }

    std::vector<std::string> saved_files() {
        std::vector<std::string> out;
        std::error_code ec;
        // Until a result has been saved the folder may not exist. The error_code form then gives
        // an empty range where the plain one would throw.
        for (const auto& e : fs::directory_iterator(save_dir_, ec)) out.push_back(e.path().string());
        return out;
    }

    // Runs a fresh single-image task whose submission is answered with `first` and expects it to
    // fail with `text` without a result.
    void expect_failure_after_first_answer(const fakes::ScriptedAnswer& first, const std::string& text) {
        // Replaces the list with a task that has no job id. The checks on saved files and toasts
        // below cover the whole test so far, so this helper cannot follow a completed run in the
        // same test.
        store({task()});
        ai_.clear_requests();
        ai_.script(kSubmit, first);
        run(AiWorkerMode::New);
        const AiTask t = stored();
        EXPECT_EQ(t.status, kAiTaskFailed);
        // The placeholder tells a task with no error at all from one whose error is an empty text.
        EXPECT_EQ(t.error.value_or("<none>"), text);
        EXPECT_TRUE(t.recoverable);
        EXPECT_TRUE(saved_files().empty());
        EXPECT_EQ(toasts_, 0);
    }

    std::string root_, data_dir_, save_dir_, user_;
    // Declared before the AI service and the sign-in environment because both are built from it,
    // and so it is also destroyed after them.
    fakes::FakeAuthService auth_{fakes::kSignInKey};
    fakes::FakeAiService ai_{auth_};
    fakes::SignInEnv env_{auth_};
    AuthState auth_state_;
    AiWorkerServices services_;
    // Begins at the zero point of the steady clock. It is atomic, like the counters below, because
    // a spawned worker uses it from another thread.
    std::atomic<std::chrono::steady_clock::time_point> clock_{std::chrono::steady_clock::time_point{}};
    std::atomic<int> pauses_{0}, owner_checks_{0}, toasts_{0};
    // Empty means no hook. A test whose hook captures local variables by reference must clear it
    // before they go out of scope.
    std::function<void()> on_owner_check_;
    std::mutex mu_;
    std::vector<std::string> events_;
};

// Single and multi-image submissions and a multi-image regeneration, read back from the bytes
// the service received; each run then completes with the service's bytes in the save folder.
TEST_F(AiWorker, UploadFormCarriesThePartsInOrderAndTheRunCompletes) {
    struct Case {
        const char* name;
        int images;
        bool regeneration;
        const char* route;
        const char* file_part;
        bool profile;
    };
    for (const Case& c : {Case{"single", 1, false, kSubmit, "file", true},
                          Case{"three images", 3, false, kSubmitMulti, "files", true},
                          Case{"regeneration of three", 3, true, kRegenerateMulti, "files", false}}) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's result too; otherwise the later check that the save folder
        // holds exactly one file would fail from the second case on.
        fs::remove_all(root_);
        AiTask t = task(c.images);
        t.attempt = c.regeneration ? 2 : 1;
        if (c.regeneration) {
            // The service has to know the job under this user before it can be asked to regenerate
            // it.
            ai_.add_job("job-known", user_);
            t.remote_job_id = "job-known";
            t.pending_regeneration = true;
            t.recoverable = true;
        }
        store({t});
        ai_.clear_requests();
        toasts_ = 0;
        // The mode is New even for the regeneration: the pending flag on the record is what sends
        // that case to the retry route.
        run(AiWorkerMode::New);

        const auto reqs = ai_.requests();
        ASSERT_GE(reqs.size(), 1u);
        const auto& post = reqs[0];
        EXPECT_EQ(post.route, c.route);
        // The seven characters cut off are "Bearer ", which the next line checks. What is left
        // must be a token that the sign-in service ties to this user.
        EXPECT_EQ(auth_.user_for_access_token(post.header("Authorization").substr(7)).value_or("?"), user_);
        EXPECT_EQ(post.header("Authorization").rfind("Bearer ", 0), 0u);
        EXPECT_EQ(post.header("X-Client-Id"), user_);
        const auto parts = fakes::parse_multipart(post.header("Content-Type"), post.body);
        ASSERT_TRUE(parts);
        std::vector<std::string> names;
        for (const auto& p : *parts) names.push_back(p.name);
        // The expected order on the wire: three text fields, then the images, then the profile. A
        // regeneration sends no profile, so its last part is an image.
        std::vector<std::string> want = {"output_ratio", "output_language", "request_id"};
        for (int i = 0; i < c.images; ++i) want.push_back(c.file_part);
        if (c.profile) want.push_back("prompt_profile");
        EXPECT_EQ(names, want);
        EXPECT_EQ((*parts)[0].data, "4:3");
        EXPECT_EQ((*parts)[1].data, "es");
        // The request id is the task id, a hyphen and the attempt number, so the regeneration,
        // stored with attempt 2, ends in "-2" and the others in "-1".
        EXPECT_EQ((*parts)[2].data, std::string(kTaskId) + (c.regeneration ? "-2" : "-1"));
        for (int i = 0; i < c.images; ++i) {
            // The three text fields come first, so image i is part 3 + i: the third image is part
            // 5 and must be called 3.png.
            const auto& file = (*parts)[3 + i];
            EXPECT_EQ(file.file_name.value_or(""), std::to_string(i + 1) + ".png");
            EXPECT_EQ(file.content_type, "image/png");
            EXPECT_EQ(file.data, file_bytes(t.original_paths[i]));
        }
        if (c.profile) {
            EXPECT_EQ(parts->back().data, t.prompt_profile);
        }

        const AiTask after = stored();
        EXPECT_EQ(after.status, kAiTaskCompleted);
        EXPECT_FALSE(after.error);
        EXPECT_FALSE(after.recoverable);
        EXPECT_FALSE(after.pending_regeneration);
        EXPECT_TRUE(after.remote_job_id);
        EXPECT_EQ(after.attempt, t.attempt);
        ASSERT_TRUE(after.result_path);
        // Exactly one file, and the one on record: a temporary file left beside the result would
        // fail this as well.
        EXPECT_EQ(saved_files(), std::vector<std::string>{*after.result_path});
        // A date, a time and a random UUID. The fixed 4 and the [89ab] are the version and variant
        // digits of a version 4 UUID.
        EXPECT_TRUE(std::regex_match(fs::path(*after.result_path).filename().string(),
                                     std::regex("Glimmora-AI-[0-9]{8}-[0-9]{6}-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                                "[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.png")));
        EXPECT_EQ(file_bytes(*after.result_path), fakes::FakeAiService::kSamplePng);
        struct stat st {};
        ASSERT_EQ(::stat(after.result_path->c_str(), &st), 0);
        // Others may read the saved picture. A file left with the owner-only mode that mkstemp
        // gives, 0600, would fail here.
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        EXPECT_EQ(toasts_, 1);
    }
}

// The task's own language wins; without one, the setting copied at the start decides.
TEST_F(AiWorker, OutputLanguageComesFromTheTaskElseTheCopiedSetting) {
    struct Case {
        const char* task_language;
        const char* setting;
        const char* want;
    };
    for (const Case& c : {Case{"en", "es", "en"}, Case{"", "sistema", "zh-CN"}, Case{"", "es", "es"},
                          Case{"", "zh-CN", "zh-CN"}}) {
        SCOPED_TRACE(std::string(c.task_language) + "/" + c.setting);
        AiTask t = task();
        t.output_language = c.task_language;
        // With no profile on the record, the worker has to fill in the default for a single image,
        // which the last check of the loop expects as the final part.
        t.prompt_profile = "";
        store({t});
        ai_.clear_requests();
        // The third value is also the language wanted in the "sistema" row: that setting names no
        // language itself, so the upload must not carry it as it stands.
        run(AiWorkerMode::New, AiWorkerSettings{save_dir_, c.setting, "zh-CN"});
        const auto reqs = ai_.requests_to(kSubmit);
        ASSERT_EQ(reqs.size(), 1u);
        const auto parts = fakes::parse_multipart(reqs[0].header("Content-Type"), reqs[0].body);
        ASSERT_TRUE(parts);
        EXPECT_EQ((*parts)[1].data, c.want);
        EXPECT_EQ(parts->back().data, kAiSingleProfile);
    }
}

// The pending flag is looked at first and, with a job id, leads to a retry whatever the mode.
// Without the flag, New uploads even when a job is known, Retry regenerates it, and Resume goes
// straight to its state. With no job id, each of these ends in a fresh upload.
TEST_F(AiWorker, FirstRequestFollowsTheRegenerationFlagTheModeAndTheJobId) {
    struct Case {
        bool pending;
        AiWorkerMode mode;
        bool has_job;
        std::vector<std::string> want;  // every request of the run
    };
    const std::vector<std::string> submitted = {kSubmit, kState, kResult};
    const std::vector<std::string> regenerated = {kRegenerate, kState, kResult};
    const Case cases[] = {
        {true, AiWorkerMode::Resume, true, regenerated},
        {true, AiWorkerMode::Resume, false, submitted},
        {false, AiWorkerMode::New, true, submitted},
        {false, AiWorkerMode::Retry, true, regenerated},
        {false, AiWorkerMode::Retry, false, submitted},
        {false, AiWorkerMode::Resume, true, {kState, kResult}},
        {false, AiWorkerMode::Resume, false, submitted},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(++row);
        fs::remove_all(root_);
        AiTask t = task();
        t.pending_regeneration = c.pending;
        if (c.has_job) {
            // A new id for each row, so the fake's memory of a job from an earlier row cannot
            // influence this one.
            t.remote_job_id = "job-old-" + std::to_string(row);
            ai_.add_job(*t.remote_job_id, user_);
        }
        store({t});
        ai_.clear_requests();
        // The counter runs on over the whole test, and the check at the end of the loop is about
        // this row alone.
        pauses_ = 0;
        run(c.mode);
        EXPECT_EQ(routes(), c.want);
        EXPECT_EQ(stored().status, kAiTaskCompleted) << stored().error.value_or("");
        // A job already known answers its state at once: no pause before the download.
        EXPECT_EQ(pauses_, c.want.size() == 2 ? 0 : 1);
    }
}

// The status picks the text, and for 402 and 409 the error code in the body matters too. An
// unknown or missing code falls back to the general refusal, and the status is added at the end in
// each refusal. A 200 whose body is no valid job has its own text without a status.
TEST_F(AiWorker, RefusedSubmissionsFailWithTheirTextAndStatus) {
    const std::string code_402 = R"({"error":{"code":"credits_exhausted"}})";
    // The same body padded to the cap, and one byte past it.
    const std::string at_cap = code_402 + std::string(16384 - code_402.size(), ' ');
    const std::string past_cap = at_cap + " ";
    struct Case {
        const char* name;
        fakes::ScriptedAnswer answer;
        std::string text;
    };
    const Case cases[] = {
        {"402 credits", reply(402, code_402), "今日免费额度和永久额度已用完，请购买额度或明天再试（HTTP 402）"},
        {"402 other code", reply(402, R"({"error":{"code":"other"}})"), std::string(kOtherRefusal) + "（HTTP 402）"},
        {"402 no body", reply(402), std::string(kOtherRefusal) + "（HTTP 402）"},
        {"402 error body at the cap", reply(402, at_cap), "今日免费额度和永久额度已用完，请购买额度或明天再试（HTTP 402）"},
        {"402 error body past the cap", reply(402, past_cap), std::string(kOtherRefusal) + "（HTTP 402）"},
        {"409 processing", reply(409, R"({"error":{"code":"job_already_processing"}})"),
         "服务端提示任务仍在处理中，请稍后继续（HTTP 409）"},
        {"409 without code", reply(409, "{}"), std::string(kOtherRefusal) + "（HTTP 409）"},
        {"401", reply(401), "登录已失效，请退出后重新登录（HTTP 401）"},
        {"413", reply(413), "截图文件过大，请缩小截图范围后重试（HTTP 413）"},
        {"429", reply(429), "提交过于频繁，请稍后重试（HTTP 429）"},
        {"503", reply(503), "AI 服务暂不可用，请稍后重试（HTTP 503）"},
        {"500", reply(500), std::string(kOtherRefusal) + "（HTTP 500）"},
        {"302 to a job", reply(302, job_answer("j", "completed"), {{"Location", "/v1/jobs"}}),
         std::string(kOtherRefusal) + "（HTTP 302）"},
        {"200 not a job", reply(200, R"({"job_id":5,"status":"queued"})"), kUnreadable},
        {"200 garbage", reply(200, "<html>"), kUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_failure_after_first_answer(c.answer, c.text);
        EXPECT_EQ(routes(), std::vector<std::string>{kSubmit}) << "the redirect is never followed";
        // Holds for the redirect as well, whose body is a well-formed job answer: a body is not
        // taken as a job unless the status allows it.
        EXPECT_FALSE(stored().remote_job_id);
    }
}

TEST_F(AiWorker, JobAnswerIsReadUpToOneMebibyte) {
    const std::string job = job_answer("job-big", "completed", R"(,"result_url":"/v1/results/1.png")");
    // The padding brings the answer to exactly the cap, and the call below adds one byte to go
    // past it. Since spaces do not affect the JSON, length is the one difference between the two
    // runs.
    const std::string at_cap = job + std::string(kAiJobAnswerCap - job.size(), ' ');
    expect_failure_after_first_answer(reply(200, at_cap + " "), kAnswerTooLarge);

    // At the cap the answer is read; its result is unknown to the service, which proves it was.
    store({task()});
    ai_.clear_requests();
    ai_.script(kSubmit, reply(200, at_cap));
    run(AiWorkerMode::New);
    // There is no status request in between: an upload answered with "completed" goes straight to
    // the download.
    EXPECT_EQ(routes(), (std::vector<std::string>{kSubmit, kResult}));
    // The job id is kept although the download failed, so the finished job can still be asked for
    // later.
    EXPECT_EQ(stored().remote_job_id.value_or(""), "job-big");
    EXPECT_EQ(stored().error.value_or(""), kCannotDownload);
}

TEST_F(AiWorker, NoServiceToReachFailsWithoutAJob) {
    ::setenv("GLIMMORA_AI_SERVICE_URL", fakes::closed_loopback_url().c_str(), 1);
    // The address was changed after the fixture had built its services, so this also shows that
    // the worker reads the variable when it runs. TearDown unsets it again.
    store({task()});
    run(AiWorkerMode::New);
    EXPECT_EQ(stored().error.value_or(""), "无法连接 AI 服务");
    EXPECT_TRUE(stored().recoverable);
}

// Status requests pass over what they cannot use and ask again after the pause; a refusal of
// the 4xx kind other than 429 ends the run, and the record keeps its job id, result and flag.
TEST_F(AiWorker, StatusRequestsToleratePassingTroubleAndEndOnARefusal) {
    // Read, it would lead to a result the service does not have.
    const std::string big = job_answer("job-1", "completed", R"(,"result_url":"/v1/results/none.png")") +
                            std::string(kAiJobAnswerCap, ' ');
    struct Case {
        const char* name;
        std::vector<fakes::ScriptedAnswer> answers;
        std::string error;  // "" = completes
        // For a run that completes, this is the first "processing" answer, the scripted ones and
        // the final unscripted one: three scripted answers make 1 + 3 + 1 = 5. A run that ends
        // early stops at the refusal, so 429 then 404 makes 3.
        std::size_t state_requests;  // the first one included
    };
    const std::vector<Case> cases = {
        {"429 then 503", {reply(429), reply(503), reply(502)}, "", 5},
        {"garbage repeated", {reply(200, "garbage"), reply(200, "garbage"), reply(200, "{}")}, "", 5},
        // Stalls that outlast the status time-out: the worker stops waiting, the fake never answers.
        {"no answer", {fakes::stall(60s), fakes::stall(60s)}, "", 4},
        {"302", {reply(302, "", {{"Location", "/v1/jobs/job-1"}})}, "", 3},
        {"404 ends", {reply(429), reply(404)}, kStatusFailed, 3},
        {"400 ends", {reply(400)}, kStatusFailed, 2},
        {"1 MiB + 1 ends", {reply(200, big)}, kAnswerTooLarge, 2},
        // Only a job answer counts: a refusal's page past the cap is passed over like the status.
        {"503 past the cap", {reply(503, big)}, "", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_);
        AiTask t = task();
        t.remote_job_id = "job-1";
        // An earlier result that no run here produced. A failed run must leave it on the record,
        // as checked below.
        t.result_path = "/somewhere/earlier.png";
        // Completes at its first state request that is not scripted.
        ai_.add_job("job-1", user_);
        store({t});
        // Resumed: the first state request says "processing", the scripted ones follow.
        ai_.clear_requests();
        // Scripted answers are used up in the order they were added, so this one has to be queued
        // before those of the case.
        ai_.script(kState, reply(200, job_answer("job-1", "processing")));
        for (const auto& a : c.answers) ai_.script(kState, a);
        run(AiWorkerMode::Resume);
        const AiTask after = stored();
        EXPECT_EQ(ai_.requests_to(kState).size(), c.state_requests);
        if (c.error.empty()) {
            EXPECT_EQ(after.status, kAiTaskCompleted) << after.error.value_or("");
        } else {
            EXPECT_EQ(after.status, kAiTaskFailed);
            EXPECT_EQ(after.error.value_or(""), c.error);
            EXPECT_TRUE(after.recoverable);
            EXPECT_EQ(after.remote_job_id.value_or(""), "job-1");
            EXPECT_EQ(after.result_path.value_or(""), "/somewhere/earlier.png");
            EXPECT_TRUE(ai_.requests_to(kResult).empty());
        }
    }
}

// A service that fails a job with a message of a mebibyte sends an answer just past the cap, and
// would send it again at every request: the run ends at that answer, with nothing more asked for
// the task, and the task stays recoverable, so resuming it asks again once the service has mended
// its answer.
TEST_F(AiWorker, AnswerPastTheCapEndsTheRunAtOnceAndResumingAsksAgain) {
    const std::string head = R"({"job_id":"job-1","status":"failed","error":{"message":")";
    const std::string tail = "\"}}";
    // The filler is sized so that the whole answer is 1,048,600 bytes, 24 more than a mebibyte. It
    // is well-formed JSON, so its length is what makes the worker refuse it.
    const std::string huge = head + std::string(1048600 - head.size() - tail.size(), 'm') + tail;
    ASSERT_EQ(huge.size(), 1048600u);
    struct Case {
        const char* name;
        bool known_job;  // resumed with its job id: the first request asks for its state
        std::vector<std::pair<const char*, fakes::ScriptedAnswer>> answers;
        std::vector<std::string> requests;
        std::vector<std::string> resumed;
    };
    const std::vector<Case> cases = {
        {"the upload's answer", false, {{kSubmit, reply(200, huge)}}, {kSubmit}, {kSubmit, kState, kResult}},
        {"a status request's answer", true,
         {{kState, reply(200, job_answer("job-1", "processing"))}, {kState, reply(200, huge)}},
         {kState, kState}, {kState, kResult}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_);
        AiTask t = task();
        if (c.known_job) {
            t.remote_job_id = "job-1";
            ai_.add_job("job-1", user_);
        }
        store({t});
        ai_.clear_requests();
        for (const auto& [route, answer] : c.answers) ai_.script(route, answer);
        run(c.known_job ? AiWorkerMode::Resume : AiWorkerMode::New);
        AiTask after = stored();
        EXPECT_EQ(routes(), c.requests);
        EXPECT_EQ(after.status, kAiTaskFailed);
        EXPECT_EQ(after.error.value_or(""), kAnswerTooLarge);
        EXPECT_TRUE(after.recoverable);
        // Unchanged by the refused answer. After the upload there is still no id, so resuming has
        // to upload again; in the other case job-1 is kept and resuming asks for its state.
        EXPECT_EQ(after.remote_job_id, t.remote_job_id);
        EXPECT_TRUE(saved_files().empty());

        // "继续处理" of a recoverable task: the same attempt, resumed.
        after.status = kAiTaskProcessing;
        // Status and error are the fields put back. The attempt stays at 1, so a repeated upload
        // carries the same request id as the first.
        after.error.reset();
        store({after});
        ai_.clear_requests();
        run(AiWorkerMode::Resume);
        EXPECT_EQ(routes(), c.resumed);
        EXPECT_EQ(stored().status, kAiTaskCompleted) << stored().error.value_or("");
    }
}

// The limit runs from the moment the job id is recorded (time spent before does not count), and
// the answer of the last status request is acted on before the limit is looked at.
TEST_F(AiWorker, WaitingLimitIs720SecondsAfterTheJobIdAndALateCompletionStillCounts) {
    struct Case {
        int processing_answers;
        bool completes;
    };
    // The 360 pauses fit a wait of two seconds each: 360 × 2 s = 720 s. With 359 "processing"
    // answers the 360th request, made right at the limit, brings the completion and counts. With
    // 360 that request still says "processing" and the run times out.
    for (const Case& c : {Case{359, true}, Case{360, false}}) {
        SCOPED_TRACE(c.processing_answers);
        fs::remove_all(root_);
        store({task()});
        ai_.clear_requests();
        ai_.set_polls_before_completion(c.processing_answers);
        pauses_ = 0;
        int checks = 0;
        // An hour passes while the sign-in is checked before the upload.
        on_owner_check_ = [&] {
            // Happens at the first check alone, before a job id exists. An hour is far more than
            // 720 seconds, so a limit counted from the start of the run would fail both cases.
            if (++checks == 1) clock_ = clock_.load() + 1h;
        };
        run(AiWorkerMode::New);
        // The hook refers to the local counter, which ends with this pass of the loop.
        on_owner_check_ = {};
        const AiTask after = stored();
        EXPECT_EQ(pauses_, 360);
        EXPECT_EQ(ai_.requests_to(kState).size(), 360u);
        if (c.completes) {
            EXPECT_EQ(after.status, kAiTaskCompleted) << after.error.value_or("");
        } else {
            EXPECT_EQ(after.status, kAiTaskFailed);
            EXPECT_EQ(after.error.value_or(""), kTimedOut);
            EXPECT_TRUE(after.recoverable);
        }
    }
}

// A job the service reports as failed is final, so the task stops being recoverable, unlike after
// a refusal or a lost connection. Without a message from the service a general text is stored.
TEST_F(AiWorker, FailedJobStoresItsMessageAndIsNoLongerRecoverable) {
    struct Case {
        const char* rest;
        const char* error;
    };
    for (const Case& c : {Case{R"(,"error":{"message":"El estilo no está disponible"})", "El estilo no está disponible"},
                          Case{"", "AI 整理失败"}}) {
        SCOPED_TRACE(c.error);
        store({task()});
        ai_.clear_requests();
        ai_.set_polls_before_completion(1);
        // Late as well: the failure arrives after the limit and is still taken for what it says.
        ai_.script(kState, reply(200, job_answer("job-x", "failed", c.rest)));
        // Replaces the fixture's pause: a single one now takes the clock past the 720-second
        // limit, and pauses are no longer counted in this test.
        services_.sleep = [this](std::chrono::milliseconds) { clock_ = clock_.load() + 721s; };
        run(AiWorkerMode::New);
        const AiTask after = stored();
        EXPECT_EQ(after.status, kAiTaskFailed);
        EXPECT_EQ(after.error.value_or(""), c.error);
        EXPECT_FALSE(after.recoverable);
        EXPECT_TRUE(ai_.requests_to(kResult).empty());
    }
}

// A failed job's message is kept in the list and shown there: a service answer of any length
// leaves a list that still reads back, the message cut after 1,000 characters (never inside one).
TEST_F(AiWorker, FailedJobMessageIsKeptBoundedAndTheListStaysReadable) {
    // These 998 letters and the two wide characters after them make exactly 1,000 characters but
    // 1,004 bytes, so a cut that counted bytes would give a different text.
    const std::string head(998, 'a');
    std::string hostile = head + "错误";
    // Leaves room for the JSON around the message: 1,048,450 bytes plus 56 make 1,048,506, still
    // below the mebibyte at which an answer is refused unread.
    hostile += std::string(1048450 - hostile.size(), 'b');
    std::string thousand_wide;
    // 1,000 characters of three bytes each, 3,000 bytes in all. It has to be stored whole, which a
    // limit counted in bytes would not do.
    for (int i = 0; i < 1000; ++i) thousand_wide += "错";
    struct Case {
        const char* name;
        std::string message;
        std::string stored;
    };
    const std::vector<Case> cases = {
        // As long as the service's whole answer may be (just under 1 MiB).
        {"hostile", hostile, head + "错误…"},
        // The 1,000th character is four bytes long and straddles the 1,000th byte.
        {"wide character at the cut", std::string(999, 'a') + "😀z", std::string(999, 'a') + "😀…"},
        {"1,000 characters kept whole", thousand_wide, thousand_wide},
        {"1,001 characters", thousand_wide + "x", thousand_wide + "…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store({task()});
        ai_.clear_requests();
        // The message is put in unescaped, so the cases may not contain quotes or backslashes.
        const std::string answer = R"({"job_id":"J1","status":"failed","error":{"message":")" + c.message + "\"}}";
        ai_.script(kSubmit, reply(200, answer));
        run(AiWorkerMode::New);
        // Reads the list back through the store's own loader, so a stored message that made the
        // file unreadable would fail here.
        auto list = load_ai_tasks_locked(data_dir_);
        ASSERT_TRUE(list) << list.error().display();
        ASSERT_EQ(list.value().size(), 1u);
        const AiTask& after = list.value()[0];
        EXPECT_EQ(after.status, kAiTaskFailed);
        EXPECT_EQ(after.error.value_or("<none>"), c.stored);
        EXPECT_EQ(after.remote_job_id.value_or(""), "J1");
        EXPECT_FALSE(after.recoverable);
        EXPECT_TRUE(ai_.requests_to(kResult).empty());
    }
}

// The job id is kept in the list and named in every later request: one past 256 bytes is no
// answer the worker takes.
TEST_F(AiWorker, JobIdPast256BytesIsAnUnreadableAnswer) {
    // The status is "failed" on purpose of the check: had the id been accepted, the task would
    // hold the general job failure and not be recoverable, and the helper expects neither.
    expect_failure_after_first_answer(reply(200, job_answer(std::string(300, 'j'), "failed")), kUnreadable);
    EXPECT_FALSE(stored().remote_job_id);
    expect_failure_after_first_answer(reply(200, job_answer(std::string(257, 'j'), "failed")), kUnreadable);
    EXPECT_FALSE(stored().remote_job_id);

    // The longest id that is still accepted. The run then fails for what the job says, and the id
    // is kept in full.
    const std::string longest(256, 'j');
    store({task()});
    ai_.script(kSubmit, reply(200, job_answer(longest, "failed")));
    run(AiWorkerMode::New);
    EXPECT_EQ(stored().remote_job_id.value_or(""), longest);
    EXPECT_EQ(stored().error.value_or(""), "AI 整理失败");
}

TEST_F(AiWorker, ResultAddressMustBeAPathUnderTheService) {
    struct Case {
        const char* rest;
        const char* error;
        bool downloads;
    };
    // An address has to begin with one slash. "//x" begins with two, which in a URL names another
    // host. An empty address is refused as unusable, while a missing one has a text of its own. A
    // bare "/" passes the check, so it is requested and fails at the download.
    for (const Case& c : {Case{R"(,"result_url":"https://x/y")", kUnsafe, false},
                          Case{R"(,"result_url":"//x")", kUnsafe, false}, Case{R"(,"result_url":"")", kUnsafe, false},
                          Case{R"(,"result_url":"x/y")", kUnsafe, false},
                          Case{R"(,"result_url":"/")", kCannotDownload, true},
                          Case{"", "任务完成但没有图片", false}}) {
        SCOPED_TRACE(c.rest);
        store({task()});
        ai_.clear_requests();
        ai_.script(kSubmit, reply(200, job_answer("job-r", "completed", c.rest)));
        run(AiWorkerMode::New);
        EXPECT_EQ(stored().error.value_or(""), c.error);
        const auto reqs = ai_.requests();
        // One request is the upload alone, which shows that a refused address was not contacted.
        EXPECT_EQ(reqs.size(), c.downloads ? 2u : 1u);
        if (c.downloads && reqs.size() == 2) {
            EXPECT_EQ(reqs[1].target, "/");
        }
    }
}

// What the service sends as the result: kept byte for byte when it is a picture within the caps.
TEST_F(AiWorker, ResultIsCheckedAndSavedUnchanged) {
    auto jpeg = encode_jpeg(fakes::filled(16, 9, 200, 30, 30), 90);
    ASSERT_TRUE(jpeg);
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;  // nullptr: saved
    };
    // The two sizes around 20 MiB differ by one padding byte. The grey picture is fully decodable,
    // with 65537 × 1024 = 67,109,888 pixels, so it is refused for its dimensions even though its
    // compressed file is small.
    const Case cases[] = {
        {"PNG of exactly 20 MiB", png_of_size(kAiResultCap), nullptr},
        {"PNG one byte over", png_of_size(kAiResultCap + 1), kTooLarge},
        {"JPEG", bytes_of(jpeg.value()), nullptr},
        {"text", "this is no picture", kNotAnImage},
        {"PNG past the pixel cap", grey_png(65537, 1024), kNotAnImage},
        {"PNG claiming a huge picture", bytes_of(fakes::png_claiming(1u << 20, 1u << 20)), kNotAnImage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_);
        store({task()});
        // The service declares image/png for each of these, the text included, so what is refused
        // is refused for its bytes and not for the declared type.
        ai_.set_result(c.bytes, "image/png");
        run(AiWorkerMode::New);
        const AiTask after = stored();
        if (!c.error) {
            ASSERT_EQ(after.status, kAiTaskCompleted) << after.error.value_or("");
            ASSERT_TRUE(after.result_path);
            // The JPEG is also saved under a .png name; its bytes are not converted, as the next
            // line checks.
            EXPECT_EQ(fs::path(*after.result_path).extension(), ".png");
            // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of up to
            // 20 MiB.
            EXPECT_TRUE(file_bytes(*after.result_path) == c.bytes);
        } else {
            EXPECT_EQ(after.error.value_or(""), c.error);
            EXPECT_TRUE(saved_files().empty());
        }
    }
}

TEST_F(AiWorker, JobIdTravelsAsOnePathSegment) {
    store({task()});
    // Unescaped, the slash would split the id into two path segments, the question mark would
    // start a query and the hash a fragment.
    ai_.set_next_job_id("a/b?c#d");
    // One "processing" answer before completion gives two status requests, so the escaping is seen
    // on a repeated request too.
    ai_.set_polls_before_completion(1);
    run(AiWorkerMode::New);
    const auto states = ai_.requests_to(kState);
    ASSERT_EQ(states.size(), 2u);
    for (const auto& r : states) EXPECT_EQ(r.target, "/v1/jobs/a%2Fb%3Fc%23d");
    // The record keeps the id as the service sent it. Storing the escaped form would escape it a
    // second time in the next request.
    EXPECT_EQ(stored().remote_job_id.value_or(""), "a/b?c#d");
    EXPECT_EQ(stored().status, kAiTaskCompleted) << stored().error.value_or("");

    // A regeneration names it the same way.
    AiTask again = stored();
    again.status = kAiTaskProcessing;
    again.pending_regeneration = true;
    store({again});
    ai_.clear_requests();
    run(AiWorkerMode::Retry);
    ASSERT_FALSE(ai_.requests().empty());
    EXPECT_EQ(ai_.requests()[0].target, "/v1/jobs/a%2Fb%3Fc%23d/retry");
}

// An edited task list can name any file; only the store's own images are ever sent.
TEST_F(AiWorker, ImagesOutsideTheTaskFolderAreNeverSent) {
    fs::create_directories(root_ + "/private");
    const std::string secret = root_ + "/private/1.png";
    std::ofstream(secret) << "not for upload";
    // Another task's folder under the same originals folder, so a check that a path lies somewhere
    // among the originals would not be enough.
    const std::string other_task = data_dir_ + "/ai/originals/0b5c7a2e-3b7d-4c2a-9e8f-0a1b2c3d4e5f";
    struct Case {
        const char* name;
        // A function and not a ready path, because the links and folders can be made only after
        // the data folder has been emptied and the task folder created again.
        std::function<std::string()> path;
    };
    const Case cases[] = {
        {"outside", [&] { return secret; }},
        {"a link out", [&] {
             const std::string link = task_dir() + "/2.png";
             // task(2) has already written a real 2.png, and a link cannot be created over an
             // existing file.
             fs::remove(link);
             fs::create_symlink(secret, link);
             return link;
         }},
        {"through ..", [&] {
             fs::create_directories(other_task);
             std::ofstream(other_task + "/1.png") << "another task's";
             // As text this begins with the task's own folder, so comparing prefixes would accept
             // it; the path has to be resolved first.
             return task_dir() + "/../" + fs::path(other_task).filename().string() + "/1.png";
         }},
        {"a folder link", [&] {
             const std::string dir = task_dir() + "/sub";
             // Here the last component is an ordinary file and the link is a folder on the way to
             // it, so looking at the file itself would not reveal it.
             fs::create_directory_symlink(root_ + "/private", dir);
             return dir + "/1.png";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the data folder alone, since the private file beside it has to last through all
        // the cases.
        fs::remove_all(data_dir_);
        AiTask t = task(2);
        // The first image stays a proper one. The run must still send nothing, so the paths have
        // to be checked before the upload starts.
        t.original_paths[1] = c.path();
        store({t});
        ai_.clear_requests();
        run(AiWorkerMode::New);
        EXPECT_EQ(stored().error.value_or(""), kCannotReadOriginal);
        EXPECT_TRUE(ai_.requests().empty());
        EXPECT_EQ(file_bytes(secret), "not for upload");
    }
}

TEST_F(AiWorker, RecordGoneBeforeTheRunChangesNothing) {
    AiTask other = task();
    // The list now holds a task under another id, while run() still asks for the usual one.
    other.id = "0b5c7a2e-3b7d-4c2a-9e8f-0a1b2c3d4e5f";
    store({other});
    const std::string before = file_bytes(data_dir_ + "/ai/tasks.json");
    run(AiWorkerMode::New);
    EXPECT_EQ(file_bytes(data_dir_ + "/ai/tasks.json"), before);
    EXPECT_TRUE(ai_.requests().empty());
    // Taken because the event list is shared with the sink, which appends to it under the same
    // lock.
    std::lock_guard g(mu_);
    EXPECT_TRUE(events_.empty());
}

TEST_F(AiWorker, SpawnRunsOnItsOwnThreadOrLeavesTheTaskProcessing) {
    store({task()});
    // Reports that no thread could be started. The spawn must pass that on and leave the record as
    // it was, so the task can be taken up again later.
    services_.start_thread = [](std::function<void()>) { return false; };
    EXPECT_FALSE(spawn_ai_worker(services_, AiWorkerJob{kTaskId, AiWorkerMode::New, {save_dir_, "es", "es"}}));
    EXPECT_EQ(stored().status, kAiTaskProcessing);
    EXPECT_TRUE(ai_.requests().empty());

    services_.start_thread = default_ai_worker_services().start_thread;
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> other_thread{false};
    services_.post_completion_toast = [&] {
        // Set before the toast is counted. The wait below ends on the counter, so by then this
        // flag already has its final value.
        other_thread = std::this_thread::get_id() != caller;
        ++toasts_;
        return true;
    };
    ASSERT_TRUE(spawn_ai_worker(services_, AiWorkerJob{kTaskId, AiWorkerMode::New, {save_dir_, "es", "es"}}));
    // Uses the real clock, because the fixture's moves only when the worker pauses and a stuck
    // worker would keep it still for ever.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (toasts_ == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(toasts_, 1);
    EXPECT_TRUE(other_thread);
    // Read as soon as the toast has been counted, so the worker has to save the completed record
    // before it posts the toast.
    EXPECT_EQ(stored().status, kAiTaskCompleted);
}

TEST(AiWorkerParts, PathsNamesAndCappedBodies) {
    EXPECT_EQ(multi_job_path("/v1/jobs"), "/v1/multi-jobs");
    EXPECT_EQ(multi_job_path("/v1/jobs/x/retry"), "/v1/multi-jobs/x/retry");
    // Only the leading "/v1/jobs" is replaced, once; the same text further on stays. A path that
    // does not begin with it, like the next one, comes back unchanged.
    EXPECT_EQ(multi_job_path("/v1/jobs/v1/jobs"), "/v1/multi-jobs/v1/jobs");
    EXPECT_EQ(multi_job_path("/v2/tasks"), "/v2/tasks");

    EXPECT_EQ(job_id_segment("job-1_a.b~"), "job-1_a.b~");
    // The percent sign itself becomes %25, so an id that already looks escaped is not decoded into
    // something else by the service.
    EXPECT_EQ(job_id_segment("a/b?c#d %"), "a%2Fb%3Fc%23d%20%25");
    // A dot inside an id is left alone, as in the first example, but a segment of two dots would
    // mean the parent folder and is escaped in full.
    EXPECT_EQ(job_id_segment(".."), "%2E%2E");

    LocalTime t;
    // The C calendar counts years from 1900 and months from 0, so 126 and 2 stand for March 2026
    // and appear in the name as 202603.
    t.tm.tm_year = 126;
    t.tm.tm_mon = 2;
    t.tm.tm_mday = 7;
    t.tm.tm_hour = 9;
    t.tm.tm_min = 5;
    t.tm.tm_sec = 3;
    auto name = ai_result_file_name("/home/u/Pictures", [&] { return t; });
    ASSERT_TRUE(name);
    // 36 characters is the length of a UUID: 32 hexadecimal digits and four hyphens. Single-digit
    // parts of the date and time must be padded with a zero, as in 090503.
    EXPECT_TRUE(std::regex_match(name.value(), std::regex("/home/u/Pictures/Glimmora-AI-20260307-090503-[0-9a-f-]{36}\\.png")));

    http::Response r;
    r.outcome = http::Outcome::Answered;
    r.body = std::string(10, 'x');
    // A body exactly as long as the cap is still accepted.
    EXPECT_TRUE(read_body_capped(r, 10));
    // From here on the response's own flag decides: the body is empty and well within the cap, yet
    // the answer counts as too large.
    r.too_large = true;
    r.body.clear();
    EXPECT_EQ(read_body_capped(r, 10).error().display(), kTooLarge);
    r.too_large = false;
    // The connection broke after the status had arrived. What was read may be incomplete, so this
    // counts as a failed download and not as an empty result.
    r.outcome = http::Outcome::FailedAfterStatus;
    EXPECT_EQ(read_body_capped(r, 10).error().display(), kCannotDownload);
}

}  // namespace
