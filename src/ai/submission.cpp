/*
 * Turns image files or a cut capture into a stored task record with a running worker, and puts
 * tasks that have stopped back to work. An overlay capture passes through submit_ai_task, then
 * submit_capture_to_ai, then enqueue_ai_task, which copies the images, saves the record and starts
 * the worker; retries edit the record through change_ai_task. The task list is changed under
 * ai_task_mutex(), and a worker is started only once the record is saved and that lock released.
 */
#include "ai/submission.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <variant>

#include "ai/styles.h"
#include "encode/png.h"
#include "util/files.h"
#include "util/log.h"
#include "util/uuid.h"

namespace glimmora {

namespace {

constexpr char kTooManyImages[] = "最多支持10张图片整理";
constexpr char kAuthBusy[] = "正在恢复登录，请稍后再试";
constexpr char kSubmitting[] = "正在提交截图，请稍候";
constexpr char kStaleCapture[] = "截图已失效，请重新截图后整理";
constexpr char kAlreadySubmitted[] = "此截图已提交，请重新截图后整理";
constexpr char kAlreadyProcessing[] = "此任务正在处理，请勿重复提交";

// Copies the images into `folder` as 1.png, 2.png, ...; on a failure the copies made so far
// and the folder go, and the I/O error is answered.
Res<std::vector<std::string>> copy_images(const std::vector<std::string>& images, const std::string& folder) {
    std::vector<std::string> copies;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const std::string to = folder + "/" + std::to_string(i + 1) + ".png";
        if (auto r = copy_file_atomic(images[i], to, 0600); !r) {
            remove_all_quiet(folder);
            return r.error();
        }
        copies.push_back(to);
    }
    return copies;
}

}  // namespace

std::string ai_output_language(const std::string& language, const std::function<std::string()>& system_language) {
    // Only these three exact values pass through; another setting, such as "sistema", asks
    // system_language, and "en" stands in when that function is empty.
    if (language == "es" || language == "en" || language == "zh-CN") return language;
    return system_language ? system_language() : "en";
}

Res<AiTask> enqueue_ai_task(const AiServices& s, const std::vector<std::string>& images, bool multi_image) {
    if (images.empty() || images.size() > kAiMaxImages) return AppError::msg(kTooManyImages);

    std::optional<std::string> owner;
    {
        if (!s.auth) return AppError::msg(kSignInForAi);
        auto who = try_signed_in_user(*s.auth);
        if (std::holds_alternative<AuthBusy>(who)) return AppError::msg(kAuthBusy);
        if (std::holds_alternative<SignedOut>(who)) return AppError::msg(kSignInForAi);
        owner = std::get<std::string>(who);
    }

    const Style style = current_style(s.settings().ai_style, s.data_dir);

    AiTask task;
    {
        // Held from load to save: the list is written whole, so a change made by another thread in
        // between would be overwritten with this older copy.
        std::lock_guard g(ai_task_mutex());
        auto tasks = load_ai_tasks(s.data_dir);
        if (!tasks) return tasks.error();

        auto id = uuid_v4_hyphenated();
        if (!id) return id.error();
        auto originals = ai_originals_dir(s.data_dir);
        if (!originals) return originals.error();
        // The folder bears the task's id because checked_original_file later accepts a task's
        // images only under that name.
        const std::string folder = originals.value() + "/" + id.value();
        if (auto made = ensure_private_dir(folder); !made) return made.error();
        auto copies = copy_images(images, folder);
        if (!copies) return copies.error();

        const std::string now = rfc3339_time(s.clock());
        const AiSettings settings = s.settings();

        task.id = id.value();
        task.owner_id = owner;
        task.status = kAiTaskProcessing;
        task.created_at = task.updated_at = now;
        // Must come before the next line, which moves the vector away; the size check at the top
        // guarantees a first element.
        task.original_path = copies.value().front();
        task.original_paths = std::move(copies.value());
        task.multi_image = multi_image;
        task.output_ratio = settings.ai_output_ratio == "auto" ? style.default_ratio : settings.ai_output_ratio;
        task.prompt_profile = multi_image ? style.multi_profile : style.single_profile;
        task.output_language = ai_output_language(settings.language, s.system_language);
        task.attempt = 1;
        task.recoverable = true;

        auto& list = tasks.value();
        insert_ai_task_front(list, task);
        // The new record is processing, so pruning cannot drop it; only finished records past the
        // limit fall out.
        const std::vector<AiTask> removed = prune_ai_tasks(list);
        // When the save fails, the pruned records' images stay, since the old list still names
        // them, and only the new copies are deleted.
        if (auto saved = save_ai_tasks_and_purge(s.data_dir, list, removed); !saved) {
            delete_ai_task_files(s.data_dir, task);
            return saved.error();
        }
    }
    // The starter gets just the id, so the record has to be on disk by now. The lock is already
    // released, as the store's functions that take it themselves would block on it.
    start_ai_worker(s, task.id, AiWorkerMode::New);
    return task;
}

Res<AiTask> submit_capture_to_ai(const AiServices& s, const RgbaImage& image) {
    auto originals = ai_originals_dir(s.data_dir);
    if (!originals) return originals.error();
    auto name = uuid_v4_hyphenated();
    if (!name) return name.error();
    const std::string staged = originals.value() + "/" + name.value() + ".png";
    auto png = encode_png(image, false);
    if (!png) return png.error();
    const auto& bytes = png.value();
    if (auto w = write_file_atomic(staged, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                   0600);
        !w)
        return w.error();
    auto task = enqueue_ai_task(s, {staged}, false);
    (void)::unlink(staged.c_str());
    return task;
}

void start_ai_worker(const AiServices& s, const std::string& id, AiWorkerMode mode) {
    // An empty starter counts as a failed start; calling it would throw std::bad_function_call.
    if (s.start_worker && s.start_worker(id, mode)) return;
    log_line("ai worker could not start for task " + id + "; it stays processing until the next start");
}

Res<std::string> ai_task_json(const AiTask& task) {
    // Serves as a check only: this form fails on text that is not UTF-8, while
    // write_ai_task_record would replace the bad bytes and hide them.
    auto text = ai_tasks_file_text({task});
    if (!text) return text.error();
    return write_ai_task_record(task);
}

Res<AiTask> submit_ai_task(const AiServices& s, AiSubmissionGuard guard, const CaptureSubmission& c,
                           std::pair<double, double> anchor, std::uint64_t generation,
                           const std::vector<Anotacion>& annotations) {
    Res<AiTask> task = AppError::msg(kSubmitting);
    {
        std::unique_lock lock(guard.mu, std::try_to_lock);
        if (!lock.owns_lock()) return AppError::msg(kSubmitting);
        const std::uint64_t current = c.current_generation();
        // Zero is refused even when the caller passes zero too. A press made for generation 7
        // while 8 is current is stale.
        if (current == 0 || current != generation) return AppError::msg(kStaleCapture);
        if (guard.generation == generation) return AppError::msg(kAlreadySubmitted);
        {
            auto image = c.cut();
            if (!image) return image.error();
            if (!annotations.empty()) render_annotations(image.value(), annotations);
            task = submit_capture_to_ai(s, image.value());
        }
        // A failed submission leaves the guard's generation alone, so the same capture can be
        // tried again.
        if (!task) return task;
        guard.generation = generation;
    }
    // Read again because a new capture may have begun meanwhile, and parking would hide its
    // overlays. The feedback is given either way.
    if (c.current_generation() == generation) c.park_overlays();
    c.feedback(anchor);
    return task;
}

VoidRes check_ai_task_retry(const AiServices& s, const std::string& id) {
    auto task = find_ai_task(s.data_dir, id);
    if (!task) return task.error();
    if (!s.auth) return AppError::msg(kSignInForAi);
    auto owner = check_ai_task_owner(*s.auth, task.value());
    if (!owner) return owner.error();
    return Ok{};
}

Res<AiTask> retry_ai_task(const AiServices& s, const std::string& id) {
    AiWorkerMode mode = AiWorkerMode::Resume;
    auto changed = change_ai_task(
        s.data_dir, id,
        [&](AiTask& t) -> VoidRes {
            if (t.status == kAiTaskProcessing) return AppError::msg(kAlreadyProcessing);
            // Attempt 1 with a remote job becomes attempt 2 with pending_regeneration set; without
            // a remote job that flag is false. A recoverable task skips this block and keeps its
            // attempt number and language.
            if (!t.recoverable) {
                mode = AiWorkerMode::Retry;
                // Stops at the largest value instead of wrapping round to 0.
                if (t.attempt < UINT32_MAX) t.attempt += 1;
                t.pending_regeneration = t.remote_job_id.has_value();
                t.output_language = ai_output_language(s.settings().language, s.system_language);
            }
            t.recoverable = true;
            t.status = kAiTaskProcessing;
            t.error = std::nullopt;
            return Ok{};
        },
        s.clock);
    if (!changed) return changed;
    start_ai_worker(s, id, mode);
    return changed;
}

}  // namespace glimmora
