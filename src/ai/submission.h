// Turning captures into AI tasks and sending finished ones through the worker again: the
// hand-over of image files (a collection, a staged capture), the overlay's submission with its
// one-per-capture guard, and the retry. What these need of the rest of the program (the
// settings, the sign-in, the worker thread, the windows) comes in as services.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account/auth_state.h"
#include "ai/task_store.h"
#include "encode/anotacion.h"
#include "encode/image.h"
#include "util/app_error.h"

namespace glimmora {

// What the AI work reads of the settings, copied under the settings lock.
struct AiSettings {
    std::string ai_style;
    std::string ai_output_ratio;
    std::string language;
    std::string save_directory;
};

// Starts the worker thread for a task; false when no thread could be made.
using AiWorkerStarter = std::function<bool(const std::string& id, AiWorkerMode mode)>;

struct AiServices {
    std::string data_dir;  // the application data folder
    AuthState* auth = nullptr;
    std::function<AiSettings()> settings;
    // "zh-CN", "es" or "en" from the user's locale, for the language setting "sistema".
    std::function<std::string()> system_language;
    AiWorkerStarter start_worker;
    AiClock clock = ai_clock_now;
};

inline constexpr std::size_t kAiMaxImages = 10;

// Creates a processing task from 1 to kAiMaxImages image files (copied, in order, as 1.png,
// 2.png, ... into the task's own folder before it returns), stores it and starts its worker.
// The sign-in is only looked at, never waited for. Every failure leaves no task, no copies and
// tasks.json as it was, and starts no worker.
Res<AiTask> enqueue_ai_task(const AiServices& s, const std::vector<std::string>& images, bool multi_image);

// One capture as a single-image task: staged as a PNG named by a fresh UUID in the originals
// folder, enqueued, and the staged file deleted whatever happened.
Res<AiTask> submit_capture_to_ai(const AiServices& s, const RgbaImage& image);

// Hands the task to the worker starter; when no thread can be made the record stays
// "processing" (the next start resumes it) and one line goes to stderr.
void start_ai_worker(const AiServices& s, const std::string& id, AiWorkerMode mode);

// The record as the commands answer it: compact JSON, or the JSON error for text that is not
// UTF-8.
Res<std::string> ai_task_json(const AiTask& task);

// The language sent with a job for a `language` setting.
std::string ai_output_language(const std::string& language, const std::function<std::string()>& system_language);

// The overlay's submission guard: the generation of the last capture submitted, try-locked
// only, so a second press never waits behind the first.
struct AiSubmissionGuard {
    std::mutex& mu;
    std::optional<std::uint64_t>& generation;
};

// What the overlay's submission needs of the windows and the frozen screens.
struct CaptureSubmission {
    std::function<std::uint64_t()> current_generation;
    // Cuts the region out of the frozen screens and stores it as the last capture region.
    std::function<Res<RgbaImage>()> cut;
    // Hides the overlays (a new generation starts); waits on the main thread.
    std::function<void()> park_overlays;
    std::function<void(std::pair<double, double> anchor)> feedback;
};

// The overlay's "AI 整理": one submission per frozen capture. The guard is released once the
// generation is stored, before the overlays are parked and the feedback shown (both wait on or
// post to the main thread).
Res<AiTask> submit_ai_task(const AiServices& s, AiSubmissionGuard guard, const CaptureSubmission& c,
                           std::pair<double, double> anchor, std::uint64_t generation,
                           const std::vector<Anotacion>& annotations);

// A retry's sign-in check, run on the pool for blocking work without any lock of the store:
// the task's record, or "任务不存在", the load's error or the owner check's text.
VoidRes check_ai_task_retry(const AiServices& s, const std::string& id);
// The retry itself once the check passed: a finished task starts a new attempt (mode Retry),
// one that failed without the service's verdict continues its attempt (mode Resume); a
// processing one is refused. The record is saved and announced before its worker starts.
Res<AiTask> retry_ai_task(const AiServices& s, const std::string& id);

}  // namespace glimmora
