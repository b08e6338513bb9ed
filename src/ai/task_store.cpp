/*
 * Keeps the AI task records as one JSON array on disk and controls access to the image files they
 * name. A change takes ai_task_mutex(), loads the whole list, edits it in memory and saves it
 * whole; images are deleted or the record announced only after that save. The mutex is not
 * recursive, so code holding it calls load_ai_tasks, not the functions that lock for themselves,
 * such as find_ai_task or change_ai_task. Image paths from records are first matched against the
 * originals folder as text, then opened folder by folder without following links.
 */
#include "ai/task_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <utility>

#include "shell/shell.h"
#include "util/files.h"
#include "util/json.h"
#include "util/log.h"

namespace glimmora {

namespace {

constexpr char kTasksFile[] = "tasks.json";
constexpr char kLocalTask[] = "这是登录接入前的本地任务，请重新截图提交；原图和结果仍可查看";
constexpr char kCannotVerifyNetwork[] = "暂时无法验证登录，请检查网络后继续处理";
constexpr char kCannotReachKeyring[] = "无法访问 Windows 安全凭证存储，请重新登录后继续处理";
constexpr char kVerificationFailed[] = "登录状态验证失败，请重新登录";
constexpr char kProcessingNotDeletable[] = "正在处理的任务不能删除";

using Error = std::string;

Error type_error(const Json& v, std::string_view expected, const char* key) {
    return "invalid type: " + describe_json(v) + ", expected " + std::string(expected) + " at key `" + key + "`";
}

Error missing(const char* key) { return std::string("missing field `") + key + "`"; }

// Each reader leaves `out` as it is when the key is absent and `required` is false.
std::optional<Error> read_text(const Json& o, const char* key, bool required, std::string& out) {
    auto it = o.find(key);
    if (it == o.end()) return required ? std::optional<Error>(missing(key)) : std::nullopt;
    // A null is not taken as absent here: it fails this test and is a type error, unlike in
    // read_optional_text.
    if (!it->is_string()) return type_error(*it, "a string", key);
    out = it->get<std::string>();
    return std::nullopt;
}

std::optional<Error> read_optional_text(const Json& o, const char* key, std::optional<std::string>& out) {
    auto it = o.find(key);
    // The writer stores an empty optional as null, so null and a missing key both leave it unset.
    if (it == o.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return type_error(*it, "a string", key);
    out = it->get<std::string>();
    return std::nullopt;
}

std::optional<Error> read_flag(const Json& o, const char* key, bool& out) {
    auto it = o.find(key);
    if (it == o.end()) return std::nullopt;
    if (!it->is_boolean()) return type_error(*it, "a boolean", key);
    out = it->get<bool>();
    return std::nullopt;
}

std::optional<Error> read_texts(const Json& o, const char* key, std::vector<std::string>& out) {
    auto it = o.find(key);
    if (it == o.end()) return std::nullopt;
    if (!it->is_array()) return type_error(*it, "a sequence", key);
    for (const Json& e : *it) {
        if (!e.is_string()) return type_error(e, "a string", key);
        // On a later bad element the texts read so far stay in the output; read_task then gives up
        // the whole record, so they are not seen.
        out.push_back(e.get<std::string>());
    }
    return std::nullopt;
}

std::variant<AiTask, Error> read_task(const Json& v) {
    if (!v.is_object()) return "invalid type: " + describe_json(v) + ", expected struct AiTask";
    // Optional keys that are missing keep the defaults of AiTask, so a record without outputRatio
    // reads as "auto". The first failing key ends the reading and is the one reported.
    AiTask t;
    if (auto e = read_text(v, "id", true, t.id)) return *e;
    if (auto e = read_optional_text(v, "ownerId", t.owner_id)) return *e;
    if (auto e = read_text(v, "status", true, t.status)) return *e;
    if (auto e = read_text(v, "createdAt", true, t.created_at)) return *e;
    if (auto e = read_text(v, "updatedAt", true, t.updated_at)) return *e;
    if (auto e = read_text(v, "originalPath", true, t.original_path)) return *e;
    if (auto e = read_texts(v, "originalPaths", t.original_paths)) return *e;
    if (auto e = read_flag(v, "multiImage", t.multi_image)) return *e;
    if (auto e = read_text(v, "outputRatio", false, t.output_ratio)) return *e;
    if (auto e = read_text(v, "promptProfile", false, t.prompt_profile)) return *e;
    if (auto e = read_text(v, "outputLanguage", false, t.output_language)) return *e;
    if (auto e = read_optional_text(v, "resultPath", t.result_path)) return *e;
    if (auto e = read_optional_text(v, "error", t.error)) return *e;
    auto attempt = v.find("attempt");
    // The only number in a record, and required: a missing attempt is an error rather than 0.
    if (attempt == v.end()) return missing("attempt");
    auto n = json_to_u32(*attempt);
    if (auto* e = std::get_if<std::string>(&n)) return *e + " at key `attempt`";
    t.attempt = std::get<std::uint32_t>(n);
    if (auto e = read_optional_text(v, "remoteJobId", t.remote_job_id)) return *e;
    if (auto e = read_flag(v, "recoverable", t.recoverable)) return *e;
    if (auto e = read_flag(v, "pendingRegeneration", t.pending_regeneration)) return *e;
    return t;
}

OrderedJson optional_json(const std::optional<std::string>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }

// Has to match read_task key for key. The file is always rewritten from these values, so a key
// that only one of the two knows is lost on the next load and save.
OrderedJson task_value(const AiTask& t) {
    OrderedJson j = OrderedJson::object();
    j["id"] = t.id;
    j["ownerId"] = optional_json(t.owner_id);
    j["status"] = t.status;
    j["createdAt"] = t.created_at;
    j["updatedAt"] = t.updated_at;
    j["originalPath"] = t.original_path;
    j["originalPaths"] = t.original_paths;
    j["multiImage"] = t.multi_image;
    j["outputRatio"] = t.output_ratio;
    j["promptProfile"] = t.prompt_profile;
    j["outputLanguage"] = t.output_language;
    j["resultPath"] = optional_json(t.result_path);
    j["error"] = optional_json(t.error);
    j["attempt"] = t.attempt;
    j["remoteJobId"] = optional_json(t.remote_job_id);
    j["recoverable"] = t.recoverable;
    j["pendingRegeneration"] = t.pending_regeneration;
    return j;
}

// Created on first use, so it does not depend on the order in which static objects of different
// source files are initialised.
std::mutex& sink_mutex() {
    static std::mutex mu;
    return mu;
}

// Callers hold sink_mutex() while they use the returned reference.
std::function<void(const std::string&)>& event_sink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Accepts a single path component: "1.png" passes, while "..", "a/b" and an empty name do not. A
// NUL is refused because the system calls would end the name there and act on a different file.
bool is_plain_name(std::string_view s) {
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
           s.find('\0') == std::string_view::npos;
}

}  // namespace

std::mutex& ai_task_mutex() {
    static std::mutex mu;
    return mu;
}

std::chrono::system_clock::time_point ai_clock_now() { return std::chrono::system_clock::now(); }

std::string rfc3339_time(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto since = duration_cast<nanoseconds>(t.time_since_epoch());
    auto secs = duration_cast<seconds>(since);
    // The cast cuts towards zero: 1.5 seconds before 1970 gives -1, which is later than the
    // instant, so it becomes -2 and leaves 500,000,000 nanoseconds. The result ends in
    // 23:59:58.500+00:00.
    if (secs > since) secs -= seconds(1);  // instants before 1970 round down, not towards zero
    const long long nanos = (since - secs).count();  // 0 .. 999,999,999
    const std::time_t tt = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    ::gmtime_r(&tt, &tm);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = date;
    if (nanos != 0) {
        char frac[32];
        // The coarsest exact unit wins: 120,000,000 gives .120, 120,500,000 gives .120500, and 1
        // gives .000000001. The zero padding keeps the leading zeros of the fraction.
        if (nanos % 1000000 == 0) std::snprintf(frac, sizeof frac, ".%03lld", nanos / 1000000);
        else if (nanos % 1000 == 0) std::snprintf(frac, sizeof frac, ".%06lld", nanos / 1000);
        else std::snprintf(frac, sizeof frac, ".%09lld", nanos);
        out += frac;
    }
    return out + "+00:00";
}

Res<std::string> ai_dir(const std::string& data_dir) {
    if (data_dir.empty()) return AppError::shell("no se ha podido resolver la carpeta de la aplicación");
    const std::string dir = data_dir + "/ai";
    // The parent has to exist before originals can be made in it. Both are ensured on each call,
    // so callers of the path functions can create files there straight away.
    if (auto r = ensure_private_dir(dir); !r) return r.error();
    if (auto r = ensure_private_dir(dir + "/originals"); !r) return r.error();
    return dir;
}

Res<std::string> ai_originals_dir(const std::string& data_dir) {
    auto dir = ai_dir(data_dir);
    if (!dir) return dir;
    return dir.value() + "/originals";
}

Res<std::string> ai_tasks_path(const std::string& data_dir) {
    auto dir = ai_dir(data_dir);
    if (!dir) return dir;
    return dir.value() + "/" + kTasksFile;
}

std::variant<std::vector<AiTask>, std::string> read_ai_tasks(std::string_view text) {
    auto parsed = parse_json_strict(text);
    if (auto* e = std::get_if<std::string>(&parsed)) return *e;
    const Json& v = std::get<Json>(parsed);
    if (!v.is_array()) return "invalid type: " + describe_json(v) + ", expected a sequence";
    std::vector<AiTask> tasks;
    tasks.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        auto t = read_task(v[i]);
        // One bad record fails the whole list, named by its index from 0. Skipping it instead
        // would let the next save erase it.
        if (auto* e = std::get_if<Error>(&t)) return *e + " in element " + std::to_string(i);
        tasks.push_back(std::move(std::get<AiTask>(t)));
    }
    return tasks;
}

namespace {

// Separate from ai_task_mutex(), which is already held while a load sets the slot;
// take_ai_tasks_kept_aside needs only this one.
std::mutex& kept_aside_mutex() {
    static std::mutex mu;
    return mu;
}

std::optional<std::string>& kept_aside_slot() {
    static std::optional<std::string> slot;
    return slot;
}

// A list that can never be read again would fail every later load, and with it the list, every
// submission and the idle check that holds updates back: it goes aside for the user to look at,
// and the store starts empty. A list that could not be read this time (permission, I/O, memory)
// may read next time and stays; so does one that cannot be moved, which the failed load then
// keeps from being written over.
Res<std::vector<AiTask>> keep_list_aside(const std::string& path, const AppError& why) {
    std::string kept;
    // The original error is answered when the move fails, so the caller stops before any save.
    if (!keep_aside(path, &kept)) return why;
    log_line("ai task list kept aside as " + kept + " (" + why.display() + "); the list starts empty");
    {
        std::lock_guard g(kept_aside_mutex());
        kept_aside_slot() = kept;
    }
    return std::vector<AiTask>{};
}

}  // namespace

Res<std::vector<AiTask>> load_ai_tasks(const std::string& data_dir) {
    auto path = ai_tasks_path(data_dir);
    if (!path) return path.error();
    struct stat st{};
    // lstat looks at the name itself, so a tasks.json that is a link to a vanished target still
    // counts as present and goes on to the read, rather than passing for an empty list.
    if (::lstat(path.value().c_str(), &st) != 0) return std::vector<AiTask>{};
    try {
        auto bytes = read_small_file(path.value(), kAiTasksFileCap);
        if (auto* err = std::get_if<int>(&bytes)) {
            if (*err == EFBIG) return keep_list_aside(path.value(), io_error_from_errno(*err));
            return io_error_from_errno(*err);
        }
        auto read = read_ai_tasks(std::get<std::string>(bytes));
        if (auto* e = std::get_if<std::string>(&read)) return keep_list_aside(path.value(), AppError::json(*e));
        return std::move(std::get<std::vector<AiTask>>(read));
    } catch (const std::bad_alloc&) {
        return io_error_from_errno(ENOMEM);
    }
}

std::optional<std::string> take_ai_tasks_kept_aside() {
    std::lock_guard g(kept_aside_mutex());
    // Reads and empties the slot in one step under the lock, so two callers cannot both receive
    // the same path.
    return std::exchange(kept_aside_slot(), std::nullopt);
}

Res<std::vector<AiTask>> load_ai_tasks_locked(const std::string& data_dir) {
    std::lock_guard g(ai_task_mutex());
    return load_ai_tasks(data_dir);
}

Res<std::string> ai_tasks_file_text(const std::vector<AiTask>& tasks) {
    OrderedJson list = OrderedJson::array();
    for (const AiTask& t : tasks) list.push_back(task_value(t));
    try {
        // With its default error handling dump throws on text that is not UTF-8, which becomes the
        // JSON error; a save then stops before the old file is touched.
        return list.dump(2);
    } catch (const std::exception& e) {
        return AppError::json(e.what());
    }
}

VoidRes save_ai_tasks(const std::string& data_dir, const std::vector<AiTask>& tasks) {
    auto path = ai_tasks_path(data_dir);
    if (!path) return path.error();
    auto text = ai_tasks_file_text(tasks);
    if (!text) return text.error();
    // Written, it would make every later load fail, and nothing could be changed any more.
    if (text.value().size() > kAiTasksFileCap) return io_error_from_errno(EFBIG);
    return write_file_atomic(path.value(), text.value(), 0600);
}

std::string write_ai_task_record(const AiTask& task) {
    // An indent of -1 puts the record on one line, and false leaves characters outside ASCII
    // unescaped.
    return task_value(task).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

void install_ai_task_event_sink(std::function<void(const std::string&)> sink) {
    std::lock_guard g(sink_mutex());
    event_sink() = std::move(sink);
}

void emit_ai_task_updated(const AiTask& task) {
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard g(sink_mutex());
        // Copied so that the call below runs with the lock released; a sink that installs another
        // sink would otherwise block on the mutex its own thread holds.
        sink = event_sink();
    }
    const std::string payload = write_ai_task_record(task);
    if (sink) return sink(payload);
    (void)shell::emit(kAiTaskUpdatedEvent, payload);
}

Res<AiTask> find_ai_task(const std::string& data_dir, const std::string& id) {
    auto tasks = load_ai_tasks_locked(data_dir);
    if (!tasks) return tasks.error();
    // The list is this call's own copy of the file, so moving a record out of it changes nothing
    // stored.
    for (AiTask& t : tasks.value())
        if (t.id == id) return std::move(t);
    return AppError::msg(kAiTaskNotFound);
}

void insert_ai_task_front(std::vector<AiTask>& tasks, AiTask task) { tasks.insert(tasks.begin(), std::move(task)); }

std::vector<AiTask> prune_ai_tasks(std::vector<AiTask>& tasks) {
    std::vector<AiTask> kept, removed;
    std::size_t finished = 0;
    for (AiTask& t : tasks) {
        // The status is tested first, so processing records do not use up the count. With a limit
        // of 100, a list of 3 processing and 102 finished records keeps 103 and gives back the
        // last 2 finished ones, the oldest when new records are put in front.
        if (t.status == kAiTaskProcessing || finished++ < kAiFinishedTasksKept) kept.push_back(std::move(t));
        else removed.push_back(std::move(t));
    }
    tasks = std::move(kept);
    return removed;
}

VoidRes save_ai_tasks_and_purge(const std::string& data_dir, const std::vector<AiTask>& tasks,
                                const std::vector<AiTask>& removed) {
    // The save comes first: after a failure the file still lists the removed records, and their
    // images must still be there.
    if (auto r = save_ai_tasks(data_dir, tasks); !r) return r;
    for (const AiTask& t : removed) delete_ai_task_files(data_dir, t);
    return Ok{};
}

bool is_ai_task_id(std::string_view id) {
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        // The hyphens split the 36 characters into groups of 8, 4, 4, 4 and 12. An id that passes
        // holds no slash or dot, so it can serve as a single folder name.
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? id[i] != '-' : !is_lower_hex(id[i])) return false;
    }
    return true;
}

std::vector<std::string> ai_task_image_paths(const AiTask& task) {
    if (!task.original_paths.empty()) return task.original_paths;
    return {task.original_path};
}

std::optional<AiOriginalFile> checked_original_file(const std::string& data_dir, const AiTask& task,
                                                    const std::string& path) {
    if (data_dir.empty() || !is_ai_task_id(task.id)) return std::nullopt;
    const std::string originals = data_dir + "/ai/originals/";
    // A comparison of text only, with nothing resolved on disk. A path such as originals/<id>/../x
    // gets past the prefix, but the rest of it contains a slash and is refused as a name below.
    if (path.compare(0, originals.size(), originals) != 0) return std::nullopt;
    const std::string_view rest = std::string_view(path).substr(originals.size());
    const std::string task_prefix = task.id + "/";
    if (rest.substr(0, task_prefix.size()) == task_prefix) {
        const std::string_view name = rest.substr(task_prefix.size());
        if (!is_plain_name(name)) return std::nullopt;
        return AiOriginalFile{path, true, std::string(name)};
    }
    // Before tasks had folders of their own, the one image lay in the originals folder itself.
    if (!task.original_paths.empty() || !is_plain_name(rest)) return std::nullopt;
    return AiOriginalFile{path, false, std::string(rest)};
}

int open_original_folder(const std::string& data_dir, const AiTask& task, bool task_folder) {
    if (data_dir.empty() || !is_ai_task_id(task.id)) {
        errno = EINVAL;
        return -1;
    }
    constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // O_NOFOLLOW covers only the last part of a path. Opening each folder from its parent's
    // descriptor applies it to ai, originals and the task folder in turn, where one open of the
    // full path would follow a link in the middle.
    UniqueFd ai(::open((data_dir + "/ai").c_str(), kDirFlags));
    if (ai.get() < 0) return -1;
    UniqueFd originals(::openat(ai.get(), "originals", kDirFlags));
    // release() hands the descriptor over, so the caller has to close it; the parent's descriptor
    // is closed on return.
    if (originals.get() < 0 || !task_folder) return originals.release();
    return ::openat(originals.get(), task.id.c_str(), kDirFlags);
}

int open_original_file(const std::string& data_dir, const AiTask& task, const AiOriginalFile& file, int flags) {
    UniqueFd folder(open_original_folder(data_dir, task, file.in_task_folder));
    if (folder.get() < 0) return -1;
    return ::openat(folder.get(), file.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

void delete_ai_task_files(const std::string& data_dir, const AiTask& task) {
    for (const std::string& path : ai_task_image_paths(task)) {
        auto file = checked_original_file(data_dir, task, path);
        if (!file) continue;
        UniqueFd folder(open_original_folder(data_dir, task, file->in_task_folder));
        if (folder.get() < 0) continue;
        // A link is removed as itself; what it points at is never reached.
        (void)::unlinkat(folder.get(), file->name.c_str(), 0);
    }
    // A record without originalPaths has its one image in the shared folder or predates the list,
    // so no folder is removed for it.
    if (task.original_paths.empty() || !checked_original_file(data_dir, task, task.original_path)) return;
    UniqueFd originals(open_original_folder(data_dir, task, false));
    // AT_REMOVEDIR fails on a folder that still holds something, so files the record does not name
    // keep it in place.
    if (originals.get() >= 0) (void)::unlinkat(originals.get(), task.id.c_str(), AT_REMOVEDIR);
}

AppError ai_owner_check_error(const AppError& e) {
    const std::string text = e.display();
    // The exact codes are compared before the prefix test below, which would also match them and
    // give the general text.
    if (text == "auth_rate_limit" || text == "auth_network") return AppError::msg(kCannotVerifyNetwork);
    if (text == "auth_storage") return AppError::msg(kCannotReachKeyring);
    if (text.rfind("auth_", 0) == 0) return AppError::msg(kVerificationFailed);
    return e;
}

Res<ServiceCredentials> check_ai_task_owner(AuthState& auth, const AiTask& task) {
    // Decided before the sign-in is asked, as there is no owner to compare the signed-in user
    // with.
    if (!task.owner_id) return AppError::msg(kLocalTask);
    auto r = require_signed_in(auth, task.owner_id);
    if (!r) return ai_owner_check_error(r.error());
    return r;
}

Res<AiTask> change_ai_task(const std::string& data_dir, const std::string& id, const AiTaskChange& change,
                           const AiClock& clock) {
    AiTask changed;
    {
        std::lock_guard g(ai_task_mutex());
        auto tasks = load_ai_tasks(data_dir);
        if (!tasks) return tasks.error();
        auto& list = tasks.value();
        auto it = std::find_if(list.begin(), list.end(), [&](const AiTask& t) { return t.id == id; });
        if (it == list.end()) return AppError::msg(kAiTaskNotFound);
        // The change edits only the list in memory, so an error here drops the edit along with the
        // list and leaves the file as it was.
        if (auto r = change(*it); !r) return r.error();
        it->updated_at = rfc3339_time(clock());
        if (auto r = save_ai_tasks(data_dir, list); !r) return r.error();
        changed = *it;
    }
    // Sent after the lock is released, so a receiver that looks the task up at once, which takes
    // the same lock, does not deadlock. The copy made above outlives the list.
    emit_ai_task_updated(changed);
    return changed;
}

VoidRes delete_ai_task(const std::string& data_dir, const std::string& id) {
    std::lock_guard g(ai_task_mutex());
    auto tasks = load_ai_tasks(data_dir);
    if (!tasks) return tasks.error();
    auto& list = tasks.value();
    auto it = std::find_if(list.begin(), list.end(), [&](const AiTask& t) { return t.id == id; });
    if (it == list.end()) return AppError::msg(kAiTaskNotFound);
    if (it->status == kAiTaskProcessing) return AppError::msg(kProcessingNotDeletable);
    // Moved out before the erase because its image paths are still needed after the save.
    AiTask removed = std::move(*it);
    list.erase(it);
    if (auto r = save_ai_tasks(data_dir, list); !r) return r;
    delete_ai_task_files(data_dir, removed);
    return Ok{};
}

}  // namespace glimmora
