/*
 * Connects the update work to the rest of the program. The host callbacks answer its questions
 * about idleness, recording, settings and styles at the moment they are called, and three
 * synchronous commands expose checking, status and restarting. The remaining functions prepare a
 * start of the program: one adjusts the arguments for a restart, the other installs the program
 * and applies the login setting.
 */
#include "app/update_commands.h"

#include <algorithm>
#include <shared_mutex>

#include "ai/styles.h"
#include "app/app.h"
#include "app/autostart.h"
#include "app/commands.h"
#include "app/idle.h"
#include "app/neighbours.h"
#include "app/state.h"

namespace glimmora {

void register_update_commands() {
    UpdateHost host;
    host.idle = [] { return app_is_idle(); };
    host.recording_active = [] { return recording_session_active(); };
    host.auto_update = [] {
        const auto& st = app_state();
        // Read under a shared lock on each call, so a changed switch counts without installing the
        // host again.
        std::shared_lock g(st.settings_mu);
        return st.settings.auto_update;
    };
    host.sync_styles = [](const std::string& data_dir) { return sync_style_catalog(data_dir).ok(); };
    install_update_host(std::move(host));

    register_commands({
        {"check_updates", Launch::Sync, false, false, {},
         [](const Call& c) { c.resolve_json(write_update_status_json(start_update_check())); }},
        {"update_status", Launch::Sync, false, false, {},
         [](const Call& c) { c.resolve_json(write_update_status_json(current_update_status())); }},
        {"restart_to_update", Launch::Sync, false, false, {},
         [](const Call& c) { c.answer(restart_to_update(restart_arguments(launch_arguments()))); }},
    });
}

std::vector<std::string> restart_arguments(std::vector<std::string> launch_args) {
    // {"--x"} becomes {"--x", "--settings"}; a list that already has the flag is returned
    // unchanged, so repeated restarts do not pile up copies.
    if (std::find(launch_args.begin(), launch_args.end(), "--settings") == launch_args.end())
        launch_args.push_back("--settings");
    return launch_args;
}

int run_first_install(const std::vector<std::string>& args, const std::vector<std::string>& instance_guard_dirs,
                      const std::string& version, const std::optional<std::string>& app_data_dir) {
    // The callback holds app_data_dir by reference, so it must not outlive this call.
    return install_this_program(args, instance_guard_dirs, version, [&app_data_dir](const std::string& program) {
        const Settings settings = load_settings_at_start(
            app_data_dir ? std::optional<std::string>(*app_data_dir + "/settings.json") : std::nullopt);
        // A switched-off setting counts as success: the install goes on and no login entry is
        // written here.
        if (!settings.start_with_windows) return VoidRes(Ok{});
        return write_autostart_entry(program, true);
    });
}

}  // namespace glimmora
