// The AI task store: every restyling request as a record (AiTask) in ai/tasks.json of the
// application data folder, newest first, and the submitted images in ai/originals/<id>/. The
// file is read and written whole, always under the AI-task lock.
//
// The AI-task lock is the one lock of the program held across file work: tasks.json's load and
// save and the copies and deletions of the originals happen under it, so that a list never
// reflects half of a change and a pruned task's images go only once its record is gone. It is
// never held across a request to the service, a pause, an event or a wait on the main thread.
//
// Functions that touch the disk take the application data folder (the one settings.json lives
// in); the app core passes its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "account/credits.h"
#include "encode/image.h"
#include "util/app_error.h"

namespace glimmora {

struct AiTask {
    std::string id;
    std::optional<std::string> owner_id;
    std::string status;
    std::string created_at;
    std::string updated_at;
    std::string original_path;
    std::vector<std::string> original_paths;
    bool multi_image = false;
    std::string output_ratio = "auto";
    std::string prompt_profile;
    std::string output_language;
    std::optional<std::string> result_path;
    std::optional<std::string> error;
    std::uint32_t attempt = 0;
    std::optional<std::string> remote_job_id;
    bool recoverable = false;
    bool pending_regeneration = false;

    bool operator==(const AiTask&) const = default;
};

inline constexpr char kAiTaskProcessing[] = "processing";
inline constexpr char kAiTaskCompleted[] = "completed";
inline constexpr char kAiTaskFailed[] = "failed";

inline constexpr char kAiTaskUpdatedEvent[] = "pavolkin://ai-task-updated";

inline constexpr char kAiTaskNotFound[] = "任务不存在";

// The largest result file: the most the worker downloads and saves, and the most the result's
// readers take from a file under a result's name.
inline constexpr std::uint64_t kAiResultCap = 20971520;

// The largest the list's file may be. The store keeps every text from the service short, so a
// list it writes stays far below; older lists of more than 1 MiB read again.
inline constexpr std::size_t kAiTasksFileCap = std::size_t{32} << 20;

// The largest result picture the program decodes (the worker's check of a downloaded result,
// the clipboard copy): a small file claiming more is refused before any pixel is made.
inline constexpr PixelLimit kAiResultPixelLimit{1u << 20, std::uint64_t{1} << 26};

// What a worker run does with a task: submit a new one, start a new attempt of a finished one,
// or continue the attempt under way.
enum class AiWorkerMode { New = 0, Retry = 1, Resume = 2 };

// The lock around every load, change and save of tasks.json and the originals' copies and
// deletions. Taken after the collection's lock when a collection is handed over, never before.
std::mutex& ai_task_mutex();

using AiClock = std::function<std::chrono::system_clock::time_point()>;
std::chrono::system_clock::time_point ai_clock_now();

// RFC 3339 in UTC with "+00:00": a fraction of 3, 6 or 9 digits, as few as hold the
// nanoseconds exactly, and none when they are zero.
std::string rfc3339_time(std::chrono::system_clock::time_point t);

// The ai folder of `data_dir`, made private to the user, with its originals folder. Shell error
// when there is no data folder, I/O error when the folders cannot be made.
Res<std::string> ai_dir(const std::string& data_dir);
Res<std::string> ai_originals_dir(const std::string& data_dir);
Res<std::string> ai_tasks_path(const std::string& data_dir);

// The caller holds ai_task_mutex(). No tasks.json is an empty list. One past kAiTasksFileCap, or
// one the reader refuses (a key given twice, a required key missing, a value of the wrong type,
// an attempt that is no unsigned 32-bit integer, a text cut short), is moved aside as
// tasks.json.roto (.roto.1, ... when taken; see keep_aside) and the list is empty; when it
// cannot be moved, the load fails as before (the I/O error for the size, the JSON error for the
// rest), so that no save replaces it. One that cannot be read (a link, permission, I/O, memory)
// stays and is the I/O error. Never a partial list.
Res<std::vector<AiTask>> load_ai_tasks(const std::string& data_dir);
// Where the latest load put a list it moved aside, once: the first call after that move answers
// its path, later ones none until a load moves one again. Start-up tells the user with it.
std::optional<std::string> take_ai_tasks_kept_aside();
// The same, taking the lock for the load: for readers outside the store (start-up's resume,
// the update installer's idle check).
Res<std::vector<AiTask>> load_ai_tasks_locked(const std::string& data_dir);
// The caller holds ai_task_mutex(). The whole list, replaced atomically (0600); the previous
// file stays whole on failure. A text past kAiTasksFileCap is not written (the I/O error, EFBIG).
VoidRes save_ai_tasks(const std::string& data_dir, const std::vector<AiTask>& tasks);

// The file form of the list: two-space indentation, every key in order, absent values null;
// an empty list is "[]". Unwritable text (not UTF-8) is the JSON error.
Res<std::string> ai_tasks_file_text(const std::vector<AiTask>& tasks);
// The file's reader (see load_ai_tasks); the error is the reader's message.
std::variant<std::vector<AiTask>, std::string> read_ai_tasks(std::string_view text);

// One record as a compact JSON object, keys in order: the event payload and every answer's
// form. Bytes that are not UTF-8 become U+FFFD.
std::string write_ai_task_record(const AiTask& task);

// Sends kAiTaskUpdatedEvent with the record to every window; a failure to send is ignored.
void emit_ai_task_updated(const AiTask& task);
// Test hook: the events' payloads go to `sink` instead of the windows (an empty one restores
// them).
void install_ai_task_event_sink(std::function<void(const std::string& payload_json)> sink);

// A copy of the first record whose id is `id` byte for byte, loaded under the lock (released
// before returning). kAiTaskNotFound, or the load's error.
Res<AiTask> find_ai_task(const std::string& data_dir, const std::string& id);

// The caller holds the lock.
void insert_ai_task_front(std::vector<AiTask>& tasks, AiTask task);
// Keeps every "processing" record and the first 100 others, in order; answers the rest.
std::vector<AiTask> prune_ai_tasks(std::vector<AiTask>& tasks);
inline constexpr std::size_t kAiFinishedTasksKept = 100;
// save_ai_tasks, then the removed records' images (nothing is deleted when the save fails).
VoidRes save_ai_tasks_and_purge(const std::string& data_dir, const std::vector<AiTask>& tasks,
                                const std::vector<AiTask>& removed);

// A task id as the store makes them: a version 4 UUID, lower-case hexadecimal with hyphens.
bool is_ai_task_id(std::string_view id);

// The task's image paths: originalPaths, or a legacy record's lone originalPath.
std::vector<std::string> ai_task_image_paths(const AiTask& task);

// Where one of a task's image paths lies when it lies where the store puts images: directly in
// ai/originals/<id>/ (a legacy record's lone originalPath: directly in ai/originals, or in
// ai/originals/<id>/), the id being a store-made one. An edited tasks.json names any file; only
// such paths are ever opened, sent or deleted.
struct AiOriginalFile {
    std::string path;    // as the record names it
    bool in_task_folder = false;  // ai/originals/<id>/ rather than ai/originals/
    std::string name;    // the file's name in that folder
};
std::optional<AiOriginalFile> checked_original_file(const std::string& data_dir, const AiTask& task,
                                                    const std::string& path);
// Opens the folder that holds `file` (ai/originals or ai/originals/<id>) with no link followed
// on the way (O_DIRECTORY | O_NOFOLLOW at every step); -1 with errno set otherwise.
int open_original_folder(const std::string& data_dir, const AiTask& task, bool task_folder);
// Opens `file` with `flags` | O_NOFOLLOW | O_CLOEXEC inside that folder; -1 with errno set
// otherwise (ELOOP for a link).
int open_original_file(const std::string& data_dir, const AiTask& task, const AiOriginalFile& file, int flags);

// Deletes the task's images that pass checked_original_file (others are skipped), then its own
// folder when that is left empty. Failures are ignored; the result image is never touched.
// The caller holds the lock.
void delete_ai_task_files(const std::string& data_dir, const AiTask& task);

// The sign-in check before a task goes to the service again: a record without owner is refused
// ("这是登录接入前的本地任务，请重新截图提交；原图和结果仍可查看"); otherwise require_signed_in
// with the owner, its failures worded by ai_owner_check_error. Blocking: never under the lock.
Res<ServiceCredentials> check_ai_task_owner(AuthState& auth, const AiTask& task);
// "auth_rate_limit" and "auth_network" → "暂时无法验证登录，请检查网络后继续处理";
// "auth_storage" → "无法访问 Windows 安全凭证存储，请重新登录后继续处理"; any other "auth_" code →
// "登录状态验证失败，请重新登录"; anything else unchanged.
AppError ai_owner_check_error(const AppError& e);

// The record-change pattern of every retry and worker step: under the lock, load, find `id`
// (kAiTaskNotFound when it is gone), apply `change` (its error stops everything, nothing is
// saved), stamp updatedAt, save the whole list; then, with the lock released, emit the changed
// record. Answers that record, or the first failure (nothing emitted).
using AiTaskChange = std::function<VoidRes(AiTask&)>;
Res<AiTask> change_ai_task(const std::string& data_dir, const std::string& id, const AiTaskChange& change,
                           const AiClock& clock = ai_clock_now);

// delete_ai_task's work: "正在处理的任务不能删除" for a processing task; a failed save keeps the
// record and its images.
VoidRes delete_ai_task(const std::string& data_dir, const std::string& id);

}  // namespace glimmora
