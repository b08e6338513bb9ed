#include "updates/flow.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/key_store.h"
#include "platform/layout.h"
#include "platform/self_path.h"
#include "shell/shell.h"
#include "updates/check.h"
#include "updates/pack.h"
#include "updates/prepared.h"
#include "updates/relaunch.h"
#include "updates/service.h"
#include "updates/status.h"
#include "util/log.h"
#include "util/thread.h"

extern char** environ;

namespace glimmora {

namespace {

constexpr char kBusy[] = "请先完成当前截图、录屏或AI任务，再重启更新";
constexpr char kSlotUnreadable[] = "无法读取更新状态";
constexpr char kNothingPrepared[] = "尚无已准备好的更新";
constexpr char kInstallLocationKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Glimmora";
constexpr auto kFirstLook = std::chrono::seconds(3);
constexpr auto kBetweenLooks = std::chrono::seconds(3600);
constexpr auto kRecordingWait = std::chrono::seconds(5);

std::mutex g_args_mu;
std::vector<std::string> g_args;

std::mutex g_sink_mu;
UpdateEventEmitter g_sink;

std::mutex g_host_mu;
UpdateHost g_host;

UpdateHost host() {
    std::lock_guard g(g_host_mu);
    return g_host;
}

bool idle_now() {
    const auto h = host();
    return h.idle && h.idle();
}

// An install and the removal of what an interrupted one left never overlap: the removal would
// take the folder being unpacked.
std::mutex g_versions_mu;

void emit_status(std::string_view phase, std::string_view message, std::string_view version) {
    UpdateEventEmitter sink;
    {
        std::lock_guard g(g_sink_mu);
        sink = g_sink;
    }
    emit_update_status(sink ? sink : UpdateEventEmitter(shell::emit), std::string(phase), std::string(message),
                       std::string(version));
}

bool auto_update_on() {
    const auto h = host();
    return h.auto_update && h.auto_update();
}

// Installs into the layout this program runs from. With `relaunch_args`, the new version is
// started with them and this process ends inside the call; without (at quit) the exit that is
// under way goes on.
VoidRes install_here(const OfferedRelease& release, const std::string& bytes,
                     std::optional<std::vector<std::string>> relaunch_args, bool check_idle_again) {
    const auto self = platform::real_executable_path();
    const auto place = self ? platform::layout_place_of(self.value()) : std::nullopt;
    // A build tree or a system copy has no layout to switch.
    if (!place) return AppError::msg(kInstallFailedText);
    InstallHooks hooks;
    hooks.running_folder = place->folder;
    if (check_idle_again) hooks.still_idle = [] { return idle_now(); };
    const std::string root = place->root;
    hooks.after_switch = [root] {
        (void)platform::key_store().write(kInstallLocationKey, "InstallLocation", root);
    };
    std::lock_guard versions(g_versions_mu);
    const bool restart = relaunch_args.has_value();
    std::optional<Relaunch> relaunch;
    if (restart)
        relaunch = prepare_relaunch(root + "/current/bin/glimmora", std::move(*relaunch_args), environ,
                                    shell::web_only_environment());
    return install_and_relaunch(root, release.version, bytes, hooks, relaunch,
                                [restart] {
                                    if (restart) shell::exit_now(0);
                                });
}

CheckServices check_services(const UpdaterRun& run) {
    CheckServices s;
    s.emit = emit_status;
    s.sync_styles = [run] {
        const auto h = host();
        return h.sync_styles && h.sync_styles(run.data_dir);
    };
    s.endpoint = [run] { return configured_endpoint(run.updater); };
    s.fetch_offer = [run](const std::string& endpoint) -> Res<std::optional<OfferedRelease>> {
        const auto current = parse_semver(run.current_version);
        if (!current) return AppError::msg(kCheckFailed);
        return fetch_update_offer(run.transport, endpoint, current.value());
    };
    const std::string folder = prepared_update_dir(run.data_dir);
    s.read_prepared = [run, folder](const OfferedRelease& r) { return read_prepared_update(folder, r, run.updater); };
    s.recording_active = [] {
        const auto h = host();
        return h.recording_active && h.recording_active();
    };
    s.wait_while_recording = [] { std::this_thread::sleep_for(kRecordingWait); };
    s.download = [run](const OfferedRelease& r) { return download_verified_package(run, r); };
    s.write_prepared = [folder](const OfferedRelease& r, const std::string& bytes) {
        return write_prepared_update(folder, r, bytes);
    };
    s.idle = [] { return idle_now(); };
    s.auto_update = auto_update_on;
    s.verify = [run](const OfferedRelease& r, const std::string& bytes) {
        return verify_prepared_update(run.updater, r, bytes);
    };
    // Only the start-up check installs at once; the program then comes back as the new version,
    // started as this run was.
    s.install = [](const OfferedRelease& r, const std::string& bytes) {
        return install_here(r, bytes, launch_arguments(), true);
    };
    s.store = [](OfferedRelease r, std::string bytes) {
        return store_prepared_update(PreparedUpdate{std::move(r), std::move(bytes)});
    };
    return s;
}

// The one place the "check running" flag is taken; check_for_updates gives it back when the
// check ends, however it ends.
bool claim_update_check() {
    bool expected = false;
    return update_check_running().compare_exchange_strong(expected, true);
}

// What waits for this start's update check (see after_start_up_update_check).
std::mutex g_start_check_mu;
bool g_start_check_pending = false;
std::vector<std::function<void()>> g_after_start_check;

void end_start_up_check() {
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard g(g_start_check_mu);
        if (!g_start_check_pending) return;
        g_start_check_pending = false;
        waiting.swap(g_after_start_check);
    }
    for (auto& then : waiting) then();
}

// Ends the wait for the start-up check when it goes out of scope, unless the check itself was
// handed the job; a throw on the way ends it too. Ending it twice is harmless.
struct StartUpCheckEnd {
    bool handed_to_check = false;
    ~StartUpCheckEnd() {
        if (!handed_to_check) end_start_up_check();
    }
};

// The check runs whole on a thread of the blocking pool: a long download must not hold the
// shared workers. Nobody waits for it, but what comes after the start-up check.
void spawn_update_check(bool install_if_prepared) {
    shell::spawn_blocking([install_if_prepared] {
        // Only the start-up check installs what it finds prepared.
        StartUpCheckEnd end{!install_if_prepared};
        check_for_updates(check_services(updater_run()), install_if_prepared, update_check_running());
    });
}

}  // namespace

UpdateStatus start_update_check() {
    if (prepared_update_held()) return current_update_status();
    if (!claim_update_check()) return current_update_status();
    emit_status("checking", kCheckingText, "");
    spawn_update_check(false);
    return current_update_status();
}

Res<std::string> restart_to_update(std::vector<std::string> relaunch_args) {
    if (!idle_now()) return AppError::msg(kBusy);
    PreparedUpdateTake taken = take_prepared_update();
    if (taken.poisoned) return AppError::msg(kSlotUnreadable);
    if (!taken.update) return AppError::msg(kNothingPrepared);
    const UpdaterRun run = updater_run();
    const PreparedUpdate& u = *taken.update;
    if (auto v = verify_prepared_update(run.updater, u.release, u.bytes); !v) return v.error();
    if (auto i = install_here(u.release, u.bytes, std::move(relaunch_args), false); !i) {
        // The update stays prepared: the panel comes back to "ready" on its next look, and a
        // later restart or the quit may try again.
        (void)store_prepared_update(std::move(*taken.update));
        return AppError::msg(kInstallFailedText);
    }
    return std::string("null");
}

namespace {

#ifdef GLIMMORA_TEST_HOOKS
// A test build may be pointed at a loopback update service: {"endpoint", "pubkey", "caFile"}.
void apply_test_updater(UpdaterRun& run) {
    const char* text = std::getenv("GLIMMORA_TEST_UPDATER");
    if (!text) return;
    auto parsed = parse_json_strict(text);
    const Json* json = std::get_if<Json>(&parsed);
    if (!json || !json->is_object()) return;
    const std::string endpoint = json->value("endpoint", "");
    if (!endpoint.starts_with("https://127.0.0.1:") && !endpoint.starts_with("https://127.0.0.1/")) return;
    run.updater["endpoints"] = Json::array({endpoint});
    run.updater["pubkey"] = json->value("pubkey", "");
    if (const std::string ca = json->value("caFile", ""); !ca.empty()) run.transport.ca_file = ca;
}
#endif

}  // namespace

void install_update_host(UpdateHost h) {
    std::lock_guard g(g_host_mu);
    g_host = std::move(h);
}

void install_update_event_sink(UpdateEventEmitter sink) {
    std::lock_guard g(g_sink_mu);
    g_sink = std::move(sink);
}

// Version folders an interrupted install left can be large; they go before anything is
// installed again. Only a program started from its layout has one to clean.
static void remove_unfinished_installs() {
    const auto self = platform::real_executable_path();
    const auto place = self ? platform::layout_place_of(self.value()) : std::nullopt;
    if (!place) return;
    std::lock_guard versions(g_versions_mu);
    remove_unfinished_versions(place->root, place->folder);
}

void update_check_loop(const UpdateLoopSleep& sleep) {
    if (!sleep(kFirstLook)) return;
    for (;;) {
        if (auto_update_on()) (void)start_update_check();
        if (!sleep(kBetweenLooks)) return;
    }
}

void remember_launch_arguments(std::vector<std::string> args) {
    std::lock_guard g(g_args_mu);
    g_args = std::move(args);
}

std::vector<std::string> launch_arguments() {
    std::lock_guard g(g_args_mu);
    return g_args;
}

void prepare_updater(const ConfigRecord& record, const std::string& app_data_dir) {
    UpdaterRun run;
    if (auto it = record.plugins.find("updater"); it != record.plugins.end()) run.updater = it->second;
    run.current_version = record.version;
    run.data_dir = app_data_dir;
#ifdef GLIMMORA_TEST_HOOKS
    apply_test_updater(run);
#endif
    install_updater_run(std::move(run));
}

void start_update_work(UpdateLoopSleep sleep) {
    if (!sleep) sleep = [](std::chrono::seconds s) {
        std::this_thread::sleep_for(s);
        return true;
    };
    {
        std::lock_guard g(g_start_check_mu);
        g_start_check_pending = true;
    }
    // Without its thread the program still runs; it only misses its update checks.
    const auto started = start_detached_thread("update-loop", [sleep = std::move(sleep)] {
        {
            StartUpCheckEnd end;
            remove_unfinished_installs();
            if (auto_update_on()) {
                const std::string manifest = prepared_update_dir(updater_run().data_dir) + "/manifest.json";
                if (::access(manifest.c_str(), F_OK) == 0 && claim_update_check()) {
                    spawn_update_check(true);
                    end.handed_to_check = true;
                }
            }
        }
        update_check_loop(sleep);
    }, [](std::string_view what) { log_line("las comprobaciones de actualización se han detenido: " + std::string(what)); });
    if (!started) end_start_up_check();
}

void after_start_up_update_check(std::function<void()> then) {
    {
        std::lock_guard g(g_start_check_mu);
        if (g_start_check_pending) {
            g_after_start_check.push_back(std::move(then));
            return;
        }
    }
    then();
}

void install_update_at_quit() {
    if (!auto_update_on() || !idle_now()) return;
    PreparedUpdateTake taken = take_prepared_update();
    if (taken.poisoned || !taken.update) return;
    const UpdaterRun run = updater_run();
    const PreparedUpdate& u = *taken.update;
    if (!verify_prepared_update(run.updater, u.release, u.bytes)) {
        emit_status("error", kSignatureRefused, "");
        return;
    }
    if (!install_here(u.release, u.bytes, std::nullopt, false)) emit_status("error", kInstallFailedText, "");
}

int install_this_program(const std::vector<std::string>& args, const std::vector<std::string>& instance_guard_dirs,
                         const std::string& version, const FirstInstallStep& after_install) {
    const auto fail = [](const std::string& why) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    };
    std::string root;
    if (args.size() > 2) {
        root = args[2];
    } else if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
        root = std::string(data) + "/glimmora";
    } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
        root = std::string(home) + "/.local/share/glimmora";
    } else {
        return fail("no se sabe dónde instalar: indique la carpeta");
    }
    // No instance may run from the layout while its files change.
    std::string why;
    switch (shell::take_single_instance_guard(instance_guard_dirs, why)) {
        case shell::GuardTake::Held: break;
        case shell::GuardTake::Busy: return fail("Glimmora está en marcha: ciérralo antes de instalarlo");
        case shell::GuardTake::Failed: return fail(why);
    }
    const auto real = platform::real_executable_path();
    if (!real) return fail(real.error().display());
    const std::string self = real.value();
    const std::string dir = self.substr(0, self.rfind('/'));
    auto package = pack_files({{"bin/glimmora", self, 0755},
                               {"bin/libglimmora-webprefault.so", dir + "/libglimmora-webprefault.so", 0644}});
    if (!package) return fail(package.error().display());
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    char* real_root = ::realpath(root.c_str(), nullptr);
    if (!real_root) return fail(kInstallFailedText);
    root = real_root;
    std::free(real_root);
    InstallHooks hooks;
    if (auto place = platform::layout_place_of(self)) hooks.running_folder = place->folder;
    hooks.after_switch = [root] {
        (void)platform::key_store().write(kInstallLocationKey, "InstallLocation", root);
    };
    if (auto installed = install_update_package(root, version, package.value(), hooks); !installed)
        return fail(installed.error().display());
    if (after_install) {
        if (auto r = after_install(root + "/current/bin/glimmora"); !r) return fail(r.error().display());
    }
    std::printf("%s/current/bin/glimmora\n", root.c_str());
    return 0;
}


}  // namespace glimmora
