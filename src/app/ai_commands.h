// The AI task commands and the services the AI work gets from the app: the settings, the
// sign-in state, the user's language and the worker thread.
#pragma once

#include <optional>
#include <string>

#include "ai/results.h"
#include "ai/submission.h"
#include "app/state.h"

namespace glimmora {

// The services as they stand now, over the registered states.
AiServices app_ai_services();

// The worker starter the services hand out; setup installs start_ai_worker_thread. Left
// unset (tests), no worker can start and a task waits, processing, for the next start.
void install_ai_worker_starter(AiWorkerStarter starter);

// The job worker's thread for one task; false when none could be made.
bool start_ai_worker_thread(const std::string& id, AiWorkerMode mode);

// Start-up: every task still processing carries on where it was (a failed load resumes
// nothing and says nothing).
void resume_ai_tasks_at_start();

// What the toast says when a load has moved an unusable task list aside: that it could not be
// read, and where it is kept (opening the toast shows it). None when nothing was moved.
std::optional<ToastNotice> ai_tasks_kept_aside_notice(const std::optional<std::string>& kept_at);
// Start-up, after the resume: shows that toast once, for the list a load of this start moved,
// when the start-up update check is over.
void announce_ai_tasks_kept_aside();

// The save-as dialog of save_ai_result_as; tests install one that answers without a dialog,
// an empty one restores the real dialog.
void install_ai_save_dialog(AiSaveDialog dialog);

// list_ai_tasks, delete_ai_task, submit_ai_task, retry_ai_task, copy_ai_result, ai_result_bytes,
// save_ai_result_as, open_ai_original and collection_done.
void register_ai_commands();

}  // namespace glimmora
