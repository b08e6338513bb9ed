// The update work of the running program: checks started at start-up, hourly and from the
// settings window, the restart into a prepared update, the install at quit and the first
// install. The "check running" flag is taken here alone and given back by the check itself.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/config_record.h"
#include "updates/status.h"
#include "util/app_error.h"

namespace glimmora {

// What the update work asks of the rest of the program; a missing answer counts as "no".
struct UpdateHost {
    std::function<bool()> idle;              // nothing the user is doing would be cut off
    std::function<bool()> recording_active;  // a recording is under way: downloads wait
    std::function<bool()> auto_update;       // the settings' automatic updates
    // Synchronises the style catalog kept in the data folder; whether it could.
    std::function<bool(const std::string& data_dir)> sync_styles;
};
void install_update_host(UpdateHost host);

// This run's own arguments, as it was started (the program path first): what the version that
// an install at start-up starts is given, and what a restart's caller starts from.
void remember_launch_arguments(std::vector<std::string> args);
std::vector<std::string> launch_arguments();

// The updater of this run from the configuration record (a build with test hooks may point it
// at a loopback service through GLIMMORA_TEST_UPDATER).
void prepare_updater(const ConfigRecord& record, const std::string& app_data_dir);

// Where update statuses go: every window by default; tests listen here.
void install_update_event_sink(UpdateEventEmitter sink);

// The loop's waits: sleeps the given time and answers whether the loop goes on (always, in the
// program).
using UpdateLoopSleep = std::function<bool(std::chrono::seconds)>;

// The update loop: a first look shortly after start, then one an hour; each look starts a check
// when automatic updates are on.
void update_check_loop(const UpdateLoopSleep& sleep);

// Setup's update steps, on a thread of their own: what interrupted installs left is removed,
// the start-up check runs when a prepared update waits and automatic updates are on, then the
// loop.
void start_update_work(UpdateLoopSleep sleep = {});

// Runs `then` once this start's update check is over: at once when there is none (or
// start_update_work was not called), on the thread that ends the check otherwise, and never
// when the check installs (the process ends with it). For what the user would see on screen
// at start: a window shown meanwhile counts as work in hand and would hold that install back.
void after_start_up_update_check(std::function<void()> then);

// A check asked for from the settings window: the status after it started, or the current one
// when a check already runs or an update is already prepared.
UpdateStatus start_update_check();

// Installs the prepared update and starts the new version with `relaunch_args` (the program path
// first; this process then ends), or says why not; a refused install keeps the update prepared.
Res<std::string> restart_to_update(std::vector<std::string> relaunch_args);

// The install at quit, for an exit with code 0: only with automatic updates on and nothing busy.
void install_update_at_quit();

// Run once the first install has switched `program` in (the login entry, when the settings ask
// for it).
using FirstInstallStep = std::function<VoidRes(const std::string& program)>;

// `glimmora --install [ROOT]`: installs this program's own files as the current version of the
// layout at ROOT (by default the user's data folder's "glimmora"), then `after_install`. The
// exit code: 0 installed, 1 not.
int install_this_program(const std::vector<std::string>& args, const std::vector<std::string>& instance_guard_dirs,
                         const std::string& version, const FirstInstallStep& after_install);

}  // namespace glimmora
