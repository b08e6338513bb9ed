// The update work of the running program: checks started at start-up, hourly and from the
// settings window, the restart into a prepared update and the install at quit.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/config_record.h"
#include "updates/status.h"

namespace glimmora {

// This run's own arguments, as it was started, for the version that a restart starts.
void remember_launch_arguments(std::vector<std::string> args);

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

// Setup's update steps: the start-up check when a prepared update waits and automatic updates
// are on, then the loop on a thread of its own.
void start_update_work(UpdateLoopSleep sleep = {});

// The install at quit, for an exit with code 0: only with automatic updates on and nothing busy.
void install_update_at_quit();

void register_update_commands();

// `glimmora --install [ROOT]`: installs this program's own files as the current version of the
// layout at ROOT (by default the user's data folder's "glimmora"), and, when the settings say
// so, the login entry for it. The exit code: 0 installed, 1 not.
int run_first_install(const std::vector<std::string>& args, const std::string& single_instance_dir,
                      const std::string& version, const std::optional<std::string>& app_data_dir);

}  // namespace glimmora
