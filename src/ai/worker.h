// The AI job worker: one detached thread per running task carries it through the AI service
// (upload or regeneration, the job id recorded, the job's state asked for every 2 seconds for at
// most 720 seconds, the result downloaded, checked and saved) and writes every outcome into the
// task's record through the store's record change. Each failure ends the run with one text,
// stored in the record's `error`.
//
// What the worker needs of the program it runs in comes as AiWorkerServices; the app core
// fills them (its data folder, the sign-in check, the completion toast's post) and copies the
// settings a run uses once, when it starts the run.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "account/credits.h"
#include "ai/task_store.h"
#include "util/app_error.h"
#include "util/http.h"
#include "util/local_time.h"

namespace glimmora {

inline constexpr std::uint64_t kAiErrorBodyCap = 16384;
// A job answer longer than this, to the upload or to a status request, fails the run at once.
inline constexpr std::uint64_t kAiJobAnswerCap = 1u << 20;
// A job's id and a failed job's message are kept in the task list, so neither may be as long as
// an answer can be: an id past this many bytes makes the answer unreadable, and a message is cut
// after this many characters, "…" in place of the rest.
inline constexpr std::size_t kAiJobIdMaxBytes = 256;
inline constexpr std::size_t kAiJobMessageMaxChars = 1000;
// A result is decoded only as a check; a picture beyond this many pixels is not one we take.
inline constexpr std::uint64_t kAiResultPixelCap = std::uint64_t{1} << 26;

inline constexpr char kAiSingleProfile[] = "single_minimal_v1";
inline constexpr char kAiMultiProfile[] = "multi_minimal_v1";

// The settings one run uses, copied when it starts; a later change does not reach it.
struct AiWorkerSettings {
    std::string save_directory;
    // "sistema", "es", "en" or "zh-CN": the job's language when the task has none of its own.
    std::string language;
    // What "sistema" means on this machine ("es", "en" or "zh-CN").
    std::string system_language;
};

struct AiWorkerTimeouts {
    std::chrono::milliseconds connect{10000};
    // Submission, regeneration, the first job-state request and the download, each whole.
    std::chrono::milliseconds request{120000};
    std::chrono::milliseconds status{15000};
};

struct AiWorkerServices {
    std::string data_dir;
    // The sign-in check before every step that goes to the service (check_ai_task_owner on the
    // app's sign-in state). Blocking; called with no lock held.
    std::function<Res<ServiceCredentials>(const AiTask&)> check_owner;
    // Posts the completion toast to the main thread; false when it could not be posted.
    std::function<bool()> post_completion_toast;
    // Runs `body` on a new detached thread; false when no thread could be made.
    std::function<bool(std::function<void()> body)> start_thread;
    // The waiting limit is counted on this clock, and the pause between status requests is this
    // sleep: tests pass their own to run the 720 seconds at once.
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    // The records' updatedAt; the result's file name.
    AiClock wall_clock = ai_clock_now;
    LocalClock local_clock = local_now;
    AiWorkerTimeouts timeouts;
};

// Services with the real thread, clocks and sleep; the caller fills data_dir, check_owner and
// post_completion_toast.
AiWorkerServices default_ai_worker_services();

struct AiWorkerJob {
    std::string task_id;
    AiWorkerMode mode = AiWorkerMode::New;
    AiWorkerSettings settings;
};

// Starts the run on a thread of its own and returns at once. False when the thread could not
// be made: no run takes place and the record stays "processing" (the next start resumes it).
bool spawn_ai_worker(const AiWorkerServices& services, AiWorkerJob job);

// The whole run, on the calling thread. Never throws.
void ai_worker_loop(const AiWorkerServices& services, const AiWorkerJob& job);

// An answer's body within `cap` bytes: a body cut off in transfer is "无法下载 AI 整理结果", one
// longer than `cap` (the request's max_body was `cap`) "AI 整理结果文件过大"; exactly `cap` passes.
Res<std::string> read_body_capped(const http::Response& response, std::uint64_t cap);

// The check a downloaded result passes before it is saved: the bytes decode as a PNG or JPEG
// of at most kAiResultPixelCap pixels.
bool is_ai_result_image(const std::string& bytes);

// `path` with its first "/v1/jobs" turned into "/v1/multi-jobs"; unchanged without one.
std::string multi_job_path(const std::string& path);

// A job id as one path segment: every byte but letters, digits and "-._~" percent-encoded.
std::string job_id_segment(const std::string& job_id);

// `folder` joined with "Glimmora-AI-<timestamp_name>-<uuid>.png". Fails only when no random
// UUID can be had.
Res<std::string> ai_result_file_name(const std::string& folder, const LocalClock& clock = local_now);

// Posts the completion toast; when that fails, says so on standard error and does nothing else.
void notify_ai_task_done(const AiWorkerServices& services);

}  // namespace glimmora
