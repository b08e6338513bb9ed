/*
 * Connects the AI task code to the running app. The command handlers read a call's arguments, pass
 * them to the task functions and turn the outcome into an answer, while app_ai_services supplies
 * settings, sign-in state, language and a way to start workers. Starting a worker goes through a
 * replaceable hook, normally the function here that spawns the thread; the save dialog has a
 * similar hook. At start-up the worker hook has to be installed before unfinished tasks are
 * resumed, or none of them can start.
 */
#include "app/ai_commands.h"

#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "account/auth_state.h"
#include "ai/worker.h"
#include "app/app.h"
#include "app/capture_actions.h"
#include "app/commands.h"
#include "app/folders.h"
#include "app/overlays.h"
#include "app/popups.h"
#include "app/state.h"
#include "capture/collection.h"
#include "capture/crop.h"
#include "platform/launch.h"
#include "shell/shell.h"
#include "updates/flow.h"
#include "util/log.h"

namespace glimmora {

namespace {

constexpr char kCannotVerifySignIn[] = "无法验证登录状态";
constexpr char kAiTasksKeptAside[] = "AI 任务列表无法读取，已另存";

// Guards both hooks below. It is held only to copy or replace one, and the copy is called after
// the lock is released, so an open dialog never blocks an install or a worker start.
std::mutex g_hooks_mu;
AiWorkerStarter g_starter;
AiSaveDialog g_save_dialog;

AiWorkerStarter worker_starter() {
    std::lock_guard g(g_hooks_mu);
    return g_starter;
}

std::optional<std::string> native_save_dialog(const std::string& folder, const std::string& name) {
    return shell::save_file_dialog(folder, name, {{"PNG", {"png"}}});
}

// The dialog waits on the main thread; the wait goes to the pool for blocking work.
std::optional<std::string> run_save_dialog(const std::string& folder, const std::string& name) {
    AiSaveDialog dialog;
    {
        std::lock_guard g(g_hooks_mu);
        dialog = g_save_dialog;
    }
    // The fallback goes into the local copy, so the shared hook stays empty and a dialog installed
    // later is still picked up.
    if (!dialog) dialog = native_save_dialog;
    return run_blocking<std::optional<std::string>>([dialog, folder, name] { return dialog(folder, name); });
}

Res<std::string> task_answer(const Res<AiTask>& task) {
    if (!task) return task.error();
    return ai_task_json(task.value());
}

std::string data_dir() { return app_state().app_data_dir; }

void list_ai_tasks_command(const Call& c) {
    auto tasks = load_ai_tasks_locked(data_dir());
    if (!tasks) return c.reject(tasks.error());
    std::string out = "[";
    for (const AiTask& t : tasks.value()) {
        // The text begins as "[", so a length above 1 means a record is already in it and a comma
        // is due. No tasks give "[]".
        if (out.size() > 1) out += ",";
        out += write_ai_task_record(t);
    }
    c.resolve_json(out + "]");
}

void submit_ai_task_command(const Call& c) {
    auto& st = app_state();
    const Rect region = c.rect("region");
    CaptureSubmission capture;
    // The function is handed over rather than its present value, so the generation is read at the
    // moment it is called and can be compared with the one sent in the call.
    capture.current_generation = current_overlay_generation;
    capture.cut = [&st, region]() -> Res<RgbaImage> {
        // The inner lambda bounds the shared lock: frozen_mu is released before last_region_mu is
        // taken, so the two are never held together here.
        Res<RgbaImage> image = [&]() -> Res<RgbaImage> {
            std::shared_lock g(st.frozen_mu);
            return crop_frozen_region(st.frozen, region);
        }();
        if (!image) return image;
        std::unique_lock g(st.last_region_mu);
        // Reached only after a successful crop, so a failed one leaves the previous region in
        // place.
        st.last_region = region;
        return image;
    };
    capture.park_overlays = park_overlays;
    capture.feedback = [](std::pair<double, double> anchor) { dispatch_submission_feedback(anchor); };
    // The feedback is anchored at the centre of the region: x 100 with width 300 gives 250.
    const std::pair<double, double> anchor{region.x + region.width * 0.5, region.y + region.height * 0.5};
    c.answer(task_answer(submit_ai_task(app_ai_services(), {st.submitted_mu, st.submitted_generation}, capture,
                                        anchor, c.u64("generation"), c.annotations("annotations"))));
}

void retry_ai_task_command(const Call& c) {
    const AiServices services = app_ai_services();
    const std::string id = c.text("id");
    // Begins as an error, so the variable never stands for a passed check before one has been
    // made.
    VoidRes checked = AppError::msg(kCannotVerifySignIn);
    try {
        checked = run_blocking<VoidRes>([services, id] { return check_ai_task_retry(services, id); });
    } catch (...) {
        // A check that throws counts as one that could not verify the sign-in, and the retry below
        // is not reached.
        return c.reject(AppError::msg(kCannotVerifySignIn));
    }
    if (!checked) return c.reject(checked.error());
    // Runs only once the check has passed, with the same services the check used.
    c.answer(task_answer(retry_ai_task(services, id)));
}

void save_ai_result_as_command(const Call& c) {
    const std::string save_directory = app_state().settings_copy().save_directory;
    auto saved = save_ai_result_as(data_dir(), c.text("id"), save_directory, run_save_dialog);
    if (!saved) return c.reject(saved.error());
    c.resolve_json(optional_path_json(saved.value()));
}

void collection_done_command(const Call& c) {
    // The region is declared optional, so its presence is tested before it is read; a missing one
    // is passed on as no region.
    const std::optional<Rect> region = c.has("region") ? std::optional<Rect>(c.rect("region")) : std::nullopt;
    c.answer(collection().done(region, c.annotations("annotations"), [](const std::vector<std::string>& items) {
        // The collection calls this with its items, and the enqueued task or its error becomes the
        // text to answer with.
        return task_answer(enqueue_ai_task(app_ai_services(), items, true));
    }));
}

}  // namespace

AiServices app_ai_services() {
    AiServices s;
    s.data_dir = data_dir();
    // A borrowed pointer, null when no sign-in state is registered. The services do not keep the
    // state alive, so it has to outlive them.
    s.auth = shell::states().try_get<AuthState>().get();
    // Settings are fetched at each call, so services built earlier still see later changes.
    s.settings = [] {
        const Settings copy = app_state().settings_copy();
        return AiSettings{copy.ai_style, copy.ai_output_ratio, copy.language, copy.save_directory};
    };
    s.system_language = [] { return ui_language(); };
    s.start_worker = [](const std::string& id, AiWorkerMode mode) {
        // The hook is looked up at each start, so one installed after these services were made
        // still counts. An empty hook answers false.
        AiWorkerStarter starter = worker_starter();
        return starter && starter(id, mode);
    };
    return s;
}

void install_ai_worker_starter(AiWorkerStarter starter) {
    std::lock_guard g(g_hooks_mu);
    g_starter = std::move(starter);
}

void install_ai_save_dialog(AiSaveDialog dialog) {
    std::lock_guard g(g_hooks_mu);
    g_save_dialog = std::move(dialog);
}

bool start_ai_worker_thread(const std::string& id, AiWorkerMode mode) {
    AiWorkerServices services = default_ai_worker_services();
    services.data_dir = data_dir();
    // The closure holds its own handle to the sign-in state, since the worker thread can outlast
    // this call. Without a registered state the answer is the sign-in error, and no ownership
    // check is tried.
    services.check_owner = [auth = shell::states().try_get<AuthState>()](const AiTask& task) -> Res<ServiceCredentials> {
        if (!auth) return AppError::msg(kSignInForAi);
        return check_ai_task_owner(*auth, task);
    };
    // The worker is on its own thread, so the toast is posted to the main one; the result tells
    // whether the post was accepted.
    services.post_completion_toast = [] { return shell::post_main(open_completion_toast); };
    // The run keeps the save folder and language it started with.
    const Settings settings = app_state().settings_copy();
    AiWorkerJob job;
    job.task_id = id;
    job.mode = mode;
    job.settings = {settings.save_directory, settings.language, ui_language()};
    return spawn_ai_worker(services, std::move(job));
}

void resume_ai_tasks_at_start() {
    const AiServices services = app_ai_services();
    auto tasks = load_ai_tasks_locked(services.data_dir);
    if (!tasks) return;
    // Each unfinished task is started separately and the outcome is not looked at, so one that
    // cannot start does not hold up the rest.
    for (const AiTask& t : tasks.value())
        if (t.status == kAiTaskProcessing) start_ai_worker(services, t.id, AiWorkerMode::Resume);
}

std::optional<ToastNotice> ai_tasks_kept_aside_notice(const std::optional<std::string>& kept_at) {
    if (!kept_at) return std::nullopt;
    // The path is given twice: once as the text shown and once as what opening the toast leads to.
    return ToastNotice{kAiTasksKeptAside, *kept_at, true, *kept_at};
}

void announce_ai_tasks_kept_aside() {
    // The load that moved it said so in the log already; this is the user's one word of it. The
    // toast waits for the start-up update check: on screen, it would hold back the install of a
    // prepared update, which the broken list no longer does.
    auto notice = ai_tasks_kept_aside_notice(take_ai_tasks_kept_aside());
    if (!notice) return;
    // The notice is copied into both closures because they run after this function has returned:
    // the first after the update check, the second on the main thread. If the post fails, only the
    // log tells of it.
    after_start_up_update_check([n = *notice] {
        if (!shell::post_main([n] { open_notice_toast(n); })) log_line("ai task list notice unavailable");
    });
}

void register_ai_commands() {
    const ArgSpec id{"id", ArgType::Text};
    // The retry and save-as handlers wait in run_blocking, and those two are launched with
    // AsyncPool; the handlers under Async make no such wait.
    register_commands({
        {"list_ai_tasks", Launch::Async, false, false, {}, list_ai_tasks_command},
        {"delete_ai_task", Launch::Async, false, false, {id},
         [](const Call& c) {
             if (auto r = delete_ai_task(data_dir(), c.text("id")); !r) return c.reject(r.error());
             c.resolve_null();
         }},
        {"submit_ai_task", Launch::Async, false, false,
         {{"region", ArgType::Rect}, {"generation", ArgType::U64}, {"annotations", ArgType::Annotations}},
         submit_ai_task_command},
        {"retry_ai_task", Launch::AsyncPool, false, false, {id}, retry_ai_task_command},
        {"copy_ai_result", Launch::Async, false, false, {id},
         [](const Call& c) {
             // The clipboard function is passed in, as the file and folder openers are further
             // down, so the task code receives these desktop actions from its caller.
             if (auto r = copy_ai_result(data_dir(), c.text("id"), copy_image_to_clipboard); !r)
                 return c.reject(r.error());
             c.resolve_null();
         }},
        {"ai_result_bytes", Launch::Async, false, false, {id},
         [](const Call& c) {
             auto bytes = ai_result_bytes(data_dir(), c.text("id"));
             if (!bytes) return c.reject(bytes.error());
             // Answered as raw bytes instead of JSON, and moved so that the image is not copied
             // once more.
             c.resolve_bytes(std::move(bytes.value()));
         }},
        {"save_ai_result_as", Launch::AsyncPool, false, false, {id}, save_ai_result_as_command},
        {"open_ai_original", Launch::Async, false, false, {id},
         [](const Call& c) {
             if (auto r = open_ai_original(data_dir(), c.text("id"), platform::open_file, platform::open_folder); !r)
                 return c.reject(r.error());
             c.resolve_null();
         }},
        {"collection_done", Launch::Async, false, false,
         {{"region", ArgType::Rect, true}, {"annotations", ArgType::Annotations}}, collection_done_command},
    });
}

}  // namespace glimmora
