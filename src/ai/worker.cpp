#include "ai/worker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "account/endpoints.h"
#include "encode/jpeg.h"
#include "util/files.h"
#include "util/json.h"
#include "util/thread.h"
#include "util/uuid.h"

namespace glimmora {
namespace {

using namespace std::chrono_literals;

constexpr char kNoNetwork[] = "无法初始化网络连接";
constexpr char kCannotReadOriginal[] = "无法读取原始截图";
constexpr char kCannotReach[] = "无法连接 AI 服务";
constexpr char kUnreadableAnswer[] = "AI 服务返回了无法识别的内容";
constexpr char kAnswerTooLarge[] = "AI 服务返回的内容过大，请稍后继续处理";
constexpr char kTimedOut[] = "AI 整理等待超时，请稍后重试";
constexpr char kJobFailed[] = "AI 整理失败";
constexpr char kStatusFailed[] = "查询任务状态失败，请恢复连接后继续处理";
constexpr char kNoImage[] = "任务完成但没有图片";
constexpr char kUnsafeResultUrl[] = "AI 服务返回了不安全的结果地址";
constexpr char kCannotDownload[] = "无法下载 AI 整理结果";
constexpr char kResultTooLarge[] = "AI 整理结果文件过大";
constexpr char kNotAnImage[] = "AI 服务返回的不是有效图片";
constexpr char kCannotCreateFolder[] = "无法创建截图保存目录";
constexpr char kCannotSave[] = "无法保存 AI 整理结果";

constexpr auto kPollPause = 2s;
constexpr auto kJobWaitLimit = 720s;

// What a refused request's status and code say to the user; " （HTTP n）" follows.
std::string refusal_text(long status, const std::optional<std::string>& code) {
    switch (status) {
        case 401: return "登录已失效，请退出后重新登录";
        case 402:
            if (code == "credits_exhausted") return "今日免费额度和永久额度已用完，请购买额度或明天再试";
            break;
        case 403: return "当前账号无权提交此任务";
        case 404: return "服务器找不到此任务，请重新截图提交";
        case 409:
            if (code == "job_already_processing") return "服务端提示任务仍在处理中，请稍后继续";
            break;
        case 413: return "截图文件过大，请缩小截图范围后重试";
        case 422: return "提交参数不匹配，请更新客户端后重试";
        case 429: return "提交过于频繁，请稍后重试";
        case 503: return "AI 服务暂不可用，请稍后重试";
        default: break;
    }
    return "AI 服务暂时无法接收任务，请稍后重试";
}

struct ApiJob {
    std::string job_id;
    std::string status;
    std::optional<std::string> result_url;
    // The job's `error`: none, or its `message`.
    std::optional<std::string> error_message;
};

// A member that may be left out; null counts as left out.
const Json* optional_member(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// The message as the list keeps it. The answer was read as JSON, so the text is UTF-8 and a
// character begins at every byte that does not continue one.
std::string bounded_message(std::string text) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars++ == kAiJobMessageMaxChars) {
            text.resize(i);
            text += "…";
            break;
        }
    }
    return text;
}

std::optional<ApiJob> read_api_job(std::string_view text) {
    auto parsed = parse_json_strict(text);
    const Json* v = std::get_if<Json>(&parsed);
    if (!v || !v->is_object()) return std::nullopt;
    const auto id = v->find("job_id");
    const auto status = v->find("status");
    if (id == v->end() || !id->is_string() || status == v->end() || !status->is_string()) return std::nullopt;
    if (id->get_ref<const std::string&>().size() > kAiJobIdMaxBytes) return std::nullopt;
    ApiJob job{id->get<std::string>(), status->get<std::string>(), std::nullopt, std::nullopt};
    if (const Json* url = optional_member(*v, "result_url")) {
        if (!url->is_string()) return std::nullopt;
        job.result_url = url->get<std::string>();
    }
    if (const Json* error = optional_member(*v, "error")) {
        if (!error->is_object()) return std::nullopt;
        const auto message = error->find("message");
        if (message == error->end() || !message->is_string()) return std::nullopt;
        job.error_message = bounded_message(message->get<std::string>());
    }
    return job;
}

// The code of a refusal's {"error": {"code": "…"}}; none when the body is anything else.
std::optional<std::string> read_refusal_code(std::string_view text) {
    auto parsed = parse_json_strict(text);
    const Json* v = std::get_if<Json>(&parsed);
    if (!v || !v->is_object()) return std::nullopt;
    const auto error = v->find("error");
    if (error == v->end() || !error->is_object()) return std::nullopt;
    const auto code = error->find("code");
    if (code == error->end() || !code->is_string()) return std::nullopt;
    return code->get<std::string>();
}

bool success(long status) { return status >= 200 && status <= 299; }

// A run's failure: the text the record keeps.
struct Failure {
    std::string text;
};

template <class T>
using Step = std::variant<T, Failure>;

Failure fail(std::string text) { return Failure{std::move(text)}; }
Failure fail(const AppError& e) { return Failure{e.display()}; }

// The part type of an image by its name; the store keeps PNG files only.
std::string content_type_for(const std::string& name) {
    const auto dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    return "application/octet-stream";
}

class Run {
public:
    Run(const AiWorkerServices& services, const AiWorkerJob& job) : s_(services), job_(job) {}

    // The run up to the saved result; the text of the first failure, or none when it was saved.
    std::optional<Failure> carry() {
        auto found = find_ai_task(s_.data_dir, job_.task_id);
        if (!found) return fail(found.error());
        task_ = std::move(found).value();

        auto base = ai_service_base_url();
        if (!base) return fail(base.error());
        base_ = std::move(base).value();
        if (!http::available()) return fail(kNoNetwork);
        if (auto f = check_owner()) return f;

        auto first = first_answer();
        if (auto* f = std::get_if<Failure>(&first)) return *f;
        ApiJob current = std::get<ApiJob>(std::move(first));

        auto recorded = change_ai_task(
            s_.data_dir, task_.id,
            [&](AiTask& t) -> VoidRes {
                t.remote_job_id = current.job_id;
                t.pending_regeneration = false;
                return Ok{};
            },
            s_.wall_clock);
        if (!recorded) return fail(recorded.error());
        job_id_ = current.job_id;

        if (auto f = wait_for(current)) return f;
        return fetch_result(current);
    }

private:
    std::optional<Failure> check_owner() {
        auto c = s_.check_owner(task_);
        if (!c) return fail(c.error());
        credentials_ = std::move(c).value();
        return std::nullopt;
    }

    http::Request request(std::string method, const std::string& path, std::chrono::milliseconds total) const {
        http::Request r;
        r.method = std::move(method);
        r.url = base_ + path;
        r.headers = {{"Authorization", "Bearer " + credentials_.access_token}, {"X-Client-Id", credentials_.user_id}};
        r.connect_timeout = s_.timeouts.connect;
        r.total_timeout = total;
        r.max_body = kAiJobAnswerCap;
        return r;
    }

    std::string output_language() const {
        if (!task_.output_language.empty()) return task_.output_language;
        if (job_.settings.language == "sistema") return job_.settings.system_language;
        return job_.settings.language;
    }

    // The upload form; every image opened where the store keeps it, or none is sent.
    Step<http::Form> build_form(bool with_profile) const {
        http::Form form;
        form.add_text("output_ratio", task_.output_ratio);
        form.add_text("output_language", output_language());
        form.add_text("request_id", task_.id + "-" + std::to_string(task_.attempt));
        const char* part = task_.multi_image ? "files" : "file";
        for (const std::string& path : ai_task_image_paths(task_)) {
            const auto file = checked_original_file(s_.data_dir, task_, path);
            if (!file) return fail(kCannotReadOriginal);
            const int dir = open_original_folder(s_.data_dir, task_, file->in_task_folder);
            if (dir < 0) return fail(kCannotReadOriginal);
            const VoidRes added = form.add_file(part, file->name, file->name, content_type_for(file->name), dir);
            ::close(dir);
            if (!added) return fail(kCannotReadOriginal);
        }
        if (with_profile) {
            std::string profile = task_.prompt_profile;
            if (profile.empty()) profile = task_.multi_image ? kAiMultiProfile : kAiSingleProfile;
            form.add_text("prompt_profile", profile);
        }
        return form;
    }

    // The submission, the regeneration or the first job-state request, and what its answer says.
    Step<ApiJob> first_answer() {
        const bool has_job = task_.remote_job_id.has_value();
        const bool regenerate =
            has_job && (task_.pending_regeneration || job_.mode == AiWorkerMode::Retry);
        const bool ask_state = has_job && !task_.pending_regeneration && job_.mode == AiWorkerMode::Resume;

        http::Response r;
        if (ask_state) {
            r = http::perform(
                request("GET", "/v1/jobs/" + job_id_segment(*task_.remote_job_id), s_.timeouts.request));
        } else {
            std::string path = regenerate ? "/v1/jobs/" + job_id_segment(*task_.remote_job_id) + "/retry" : "/v1/jobs";
            if (task_.multi_image) path = multi_job_path(path);
            auto form = build_form(path == "/v1/jobs" || path == "/v1/multi-jobs");
            if (auto* f = std::get_if<Failure>(&form)) return *f;
            http::Request req = request("POST", path, s_.timeouts.request);
            req.form = &std::get<http::Form>(form);
            req.max_error_body = kAiErrorBodyCap;
            r = http::perform(req);
        }
        if (r.outcome == http::Outcome::NotSent || r.outcome == http::Outcome::NoAnswer) return fail(kCannotReach);
        if (!success(r.status)) {
            // A body cut short or longer than the cap is no body at all.
            std::optional<std::string> code;
            if (auto body = read_body_capped(r, kAiErrorBodyCap)) code = read_refusal_code(body.value());
            return fail(refusal_text(r.status, code) + "（HTTP " + std::to_string(r.status) + "）");
        }
        if (r.too_large) return fail(kAnswerTooLarge);
        if (r.outcome != http::Outcome::Answered) return fail(kUnreadableAnswer);
        auto job = read_api_job(r.body);
        if (!job) return fail(kUnreadableAnswer);
        return std::move(*job);
    }

    // The wait for the job's end. The status an answer carries is acted on before the waiting limit is looked at,
    // so a job that finished in the last status request is taken, not given up on.
    std::optional<Failure> wait_for(ApiJob& current) {
        const auto deadline = s_.now() + kJobWaitLimit;
        for (;;) {
            if (current.status == "failed") {
                auto changed = change_ai_task(
                    s_.data_dir, task_.id,
                    [](AiTask& t) -> VoidRes {
                        t.recoverable = false;
                        return Ok{};
                    },
                    s_.wall_clock);
                if (!changed) return fail(changed.error());
                return fail(current.error_message.value_or(kJobFailed));
            }
            if (current.status == "completed") return std::nullopt;
            if (s_.now() >= deadline) return fail(kTimedOut);
            s_.sleep(kPollPause);
            if (auto f = check_owner()) return f;
            const http::Response r =
                http::perform(request("GET", "/v1/jobs/" + job_id_segment(job_id_), s_.timeouts.status));
            if (r.outcome == http::Outcome::NotSent || r.outcome == http::Outcome::NoAnswer) continue;
            if (r.status >= 400 && r.status <= 499 && r.status != 429) return fail(kStatusFailed);
            if (!success(r.status) || r.outcome != http::Outcome::Answered) continue;
            // A service that answers past the cap does so again at every request (a failure
            // carrying a huge message, most likely): asking on would download it every pause
            // until the waiting limit. The task stays recoverable, so resuming asks again.
            if (r.too_large) return fail(kAnswerTooLarge);
            if (auto job = read_api_job(r.body)) current = std::move(*job);
        }
    }

    // The download, its checks and the saved file.
    std::optional<Failure> fetch_result(const ApiJob& current) {
        if (auto f = check_owner()) return f;
        if (!current.result_url) return fail(kNoImage);
        const std::string& url = *current.result_url;
        if (url.empty() || url[0] != '/' || url.rfind("//", 0) == 0) return fail(kUnsafeResultUrl);
        http::Request req = request("GET", url, s_.timeouts.request);
        req.max_body = kAiResultCap;
        const http::Response r = http::perform(req);
        if (r.outcome == http::Outcome::NotSent || r.outcome == http::Outcome::NoAnswer || !success(r.status)) {
            return fail(kCannotDownload);
        }
        auto body = read_body_capped(r, kAiResultCap);
        if (!body) return fail(body.error());
        const std::string& bytes = body.value();
        if (!is_ai_result_image(bytes)) return fail(kNotAnImage);
        if (!create_dirs(job_.settings.save_directory)) return fail(kCannotCreateFolder);
        auto path = ai_result_file_name(job_.settings.save_directory, s_.local_clock);
        if (!path) return fail(kCannotSave);
        if (!write_file_atomic(path.value(), bytes, 0644)) return fail(kCannotSave);
        if (auto f = check_owner()) return f;
        auto done = change_ai_task(
            s_.data_dir, task_.id,
            [&](AiTask& t) -> VoidRes {
                t.status = kAiTaskCompleted;
                t.result_path = path.value();
                t.error.reset();
                t.recoverable = false;
                return Ok{};
            },
            s_.wall_clock);
        if (!done) return fail(done.error());
        notify_ai_task_done(s_);
        return std::nullopt;
    }

    const AiWorkerServices& s_;
    const AiWorkerJob& job_;
    AiTask task_;
    std::string base_;
    ServiceCredentials credentials_;
    std::string job_id_;
};

// The record keeps everything but its status, error and stamp (its job id, result and whether a
// retry continues the attempt among them); a failure here is dropped, and the record keeps its
// last saved state.
void record_failure(const AiWorkerServices& s, const std::string& id, const std::string& text) {
    (void)change_ai_task(
        s.data_dir, id,
        [&](AiTask& t) -> VoidRes {
            t.status = kAiTaskFailed;
            t.error = text;
            return Ok{};
        },
        s.wall_clock);
}

// The body tells its own failures (ai_worker_loop catches everything); only what that lets by
// would reach the log.
bool start_detached(std::function<void()> body) {
    return start_detached_thread("ai-worker", std::move(body), nullptr).ok();
}

}  // namespace

AiWorkerServices default_ai_worker_services() {
    AiWorkerServices s;
    s.start_thread = start_detached;
    s.now = [] { return std::chrono::steady_clock::now(); };
    s.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    return s;
}

bool spawn_ai_worker(const AiWorkerServices& services, AiWorkerJob job) {
    // The caller says why on failure: it knows the task stays processing.
    return services.start_thread([services, job = std::move(job)] { ai_worker_loop(services, job); });
}

void ai_worker_loop(const AiWorkerServices& services, const AiWorkerJob& job) {
    try {
        Run run(services, job);
        if (auto failure = run.carry()) record_failure(services, job.task_id, failure->text);
        return;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "AI task %s: the worker stopped: %s\n", job.task_id.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "AI task %s: the worker stopped\n", job.task_id.c_str());
    }
    // Out of memory, most likely: the task is not left "processing" with no worker behind it.
    try {
        record_failure(services, job.task_id, kJobFailed);
    } catch (...) {
    }
}

bool is_ai_result_image(const std::string& bytes) {
    const std::vector<std::uint8_t> encoded(bytes.begin(), bytes.end());
    const PixelLimit limit{static_cast<std::uint32_t>(kAiResultPixelCap), kAiResultPixelCap};
    return decode_image(encoded, limit).ok();
}

Res<std::string> read_body_capped(const http::Response& response, std::uint64_t cap) {
    if (response.too_large || response.body.size() > cap) return AppError::msg(kResultTooLarge);
    if (response.outcome != http::Outcome::Answered) return AppError::msg(kCannotDownload);
    return response.body;
}

std::string multi_job_path(const std::string& path) {
    static const std::string from = "/v1/jobs";
    const auto at = path.find(from);
    if (at == std::string::npos) return path;
    std::string out = path;
    out.replace(at, from.size(), "/v1/multi-jobs");
    return out;
}

std::string job_id_segment(const std::string& job_id) {
    static const char hex[] = "0123456789ABCDEF";
    // "." and ".." would be taken as steps through the path and dropped on the way.
    const bool dots_only = job_id.find_first_not_of('.') == std::string::npos;
    std::string out;
    for (unsigned char c : job_id) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || (c == '.' && !dots_only) || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

Res<std::string> ai_result_file_name(const std::string& folder, const LocalClock& clock) {
    auto uuid = uuid_v4_hyphenated();
    if (!uuid) return uuid.error();
    const std::string name = "Glimmora-AI-" + timestamp_name(clock()) + "-" + uuid.value() + ".png";
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

void notify_ai_task_done(const AiWorkerServices& services) {
    if (!services.post_completion_toast || !services.post_completion_toast()) {
        std::fprintf(stderr, "completion notification dispatch unavailable\n");
    }
}

}  // namespace glimmora
