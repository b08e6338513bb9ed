#include "app/app.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <malloc.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>

#include "account/auth_state.h"
#include "ai/styles.h"
#include "app/account_commands.h"
#include "app/ai_commands.h"
#include "app/autostart.h"
#include "app/capture_actions.h"
#include "app/collection_commands.h"
#include "app/commands.h"
#include "app/export.h"
#include "app/folders.h"
#include "app/neighbours.h"
#include "app/ocr_commands.h"
#include "app/overlays.h"
#include "app/recording.h"
#include "app/popups.h"
#include "app/scroll_begin.h"
#include "app/session_commands.h"
#include "app/state.h"
#include "app/style_commands.h"
#include "app/takeovers.h"
#include "app/timing.h"
#include "app/tray.h"
#include "app/update_commands.h"
#include "app/windows.h"
#include "capture/ocr_results.h"
#include "capture/save_path.h"
#include "config/config_record.h"
#include "config/page_assets.h"
#include "platform/platform.h"
#include "util/files.h"
#include "util/json.h"
#include "util/idle_trim.h"
#include "util/log.h"
#include "util/thread.h"
#include "util/memory.h"

namespace glimmora {

std::string ui_language_from_locale(const std::optional<std::string>& locale) {
    if (!locale) return "en";
    std::string l = *locale;
    std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return std::tolower(c); });
    if (l.size() >= 2 && l.compare(0, 2, "zh") == 0) return "zh-CN";
    if (l.size() >= 2 && l.compare(0, 2, "es") == 0) return "es";
    return "en";
}

std::string ui_language() { return ui_language_from_locale(platform::current().user_locale()); }

MissingRuntimeMessage missing_runtime_message(const std::string& language) {
    if (language == "zh-CN")
        return {"pavolkin 需要 WebView2",
                "pavolkin 使用 Edge 的 WebView2 引擎显示窗口，但此电脑尚未安装它。\n\n请从 Microsoft 免费下载“WebView2 "
                "Runtime”，安装完成后即可运行 pavolkin。\n\nWindows 11 和已更新的 Windows 10 通常已自带 "
                "WebView2，因此很少会遇到此问题。"};
    if (language == "es")
        return {"pavolkin necesita WebView2",
                "pavolkin dibuja su ventana con WebView2, el motor de Edge, y en este equipo no está "
                "instalado.\n\nSe descarga gratis de Microsoft, buscando «WebView2 Runtime», y pavolkin "
                "funcionará en cuanto lo instales.\n\nWindows 11 y Windows 10 actualizado lo traen de serie, "
                "así que esto no suele pasar."};
    return {"pavolkin needs WebView2",
            "pavolkin draws its window with WebView2, the Edge engine, and it is not installed on this "
            "machine.\n\nIt is a free download from Microsoft, search for \"WebView2 Runtime\", and pavolkin "
            "will work as soon as it is installed.\n\nWindows 11 and an up to date Windows 10 ship with it, so "
            "this is unusual."};
}

Settings load_settings_at_start(const std::optional<std::string>& path, bool* left_alone) {
    if (left_alone) *left_alone = false;
    if (!path) return default_settings();
    // Whatever is there but cannot be used as it stands stays untouched; the first settings
    // write keeps it aside instead of replacing it (see write_settings_file).
    auto content = read_small_file(*path);
    if (const int* err = std::get_if<int>(&content)) {
        if (left_alone) *left_alone = *err != ENOENT;
        return default_settings();
    }
    std::string_view text = std::get<std::string>(content);
    if (!is_valid_utf8(text)) {
        if (left_alone) *left_alone = true;
        return default_settings();
    }
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    while (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());

    // Parsed once: the reader and the look for `onboarded` share the value (read_settings takes
    // nothing but an object).
    auto parsed = parse_json_strict(text);
    const Json* value = std::get_if<Json>(&parsed);
    auto read = value ? read_settings(*value) : std::variant<Settings, std::string>(std::string());
    Settings* s = std::get_if<Settings>(&read);
    if (!s) {
        // Kept for the user to inspect instead of being overwritten later. When it cannot be
        // moved now it is left alone, so the first write tries again before replacing anything.
        if (!keep_aside(*path) && left_alone) *left_alone = true;
        return default_settings();
    }
    if (!value->contains("onboarded")) s->onboarded = true;
    if (!is_output_ratio(s->ai_output_ratio)) s->ai_output_ratio = "auto";
    return *s;
}

void clean_old_sessions(const std::string& sessions_dir, std::chrono::system_clock::time_point now) {
    // The folder is opened without following a link, each entry is judged by its own time and
    // removed inside that open folder: a link in place of sessions/ or of a session never leads
    // the clean-up anywhere else.
    const int fd = ::open(sessions_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    const auto limit = now - std::chrono::seconds(86400);
    std::vector<std::string> old;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st{};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const auto mtime = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (mtime < limit) old.emplace_back(name);
    }
    for (const auto& name : old) remove_all_at_quiet(::dirfd(d), name);
    ::closedir(d);
}

VoidRes prepare_data_root(const std::string& root, std::chrono::system_clock::time_point now) {
    if (auto r = ensure_private_dir(root); !r) return r;
    if (auto r = claim_private_dir(root + "/sessions"); !r) return r.error();
    clean_old_sessions(root + "/sessions", now);
    // Start-up deletes these whole; a link there goes as a link, whatever it points at stays.
    // The pin action claims its folder again when it makes it.
    remove_all_quiet(root + "/pins");
    remove_all_quiet(root + "/collection");
    // Kept recordings stay until their result is saved; each session claims its own folder.
    if (auto r = claim_private_dir(root + "/recordings"); !r) return r.error();
    return Ok{};
}

void remove_stale_temporaries_at_start(const std::string& data_root, const std::string& app_data_dir,
                                       const std::string& save_dir, std::chrono::system_clock::time_point now) {
    remove_stale_temporaries(data_root, {}, now);
    // The settings, the key store and the style catalogue sit in the app data folder itself;
    // the AI tasks, their originals and a prepared update in the folders the program makes there.
    if (!app_data_dir.empty())
        remove_stale_temporaries(app_data_dir, {"ai", "ai/originals", "prepared-update"}, now);
    remove_stale_temporaries(save_dir, {}, now);
}

std::optional<ToastNotice> recovery_notice(const std::vector<recording::RecoveredRecording>& found,
                                           const std::string& save_dir) {
    if (found.empty()) return std::nullopt;
    for (const auto& f : found) {
        // Where the user finds what could not be read, or the scratch still in the data root.
        if (f.kept_aside)
            return ToastNotice{"No se pudo guardar la grabación recuperada", *f.kept_aside, true, *f.kept_aside};
        if (!f.saved || f.error)
            return ToastNotice{"No se pudo guardar la grabación recuperada", f.scratch, true, f.scratch};
    }
    if (found.size() == 1) return ToastNotice{"Grabación recuperada", *found[0].saved, false, *found[0].saved};
    return ToastNotice{"Grabaciones recuperadas", save_dir, false, *found[0].saved};
}

void recover_recordings_at_start(const std::string& data_root, const std::string& save_dir) {
    recording::RecoveryHost host;
    host.save_folder = [save_dir] { return save_dir; };
    host.reserve_save_path = [](const std::string& folder) { return unique_save_path(folder, "mp4"); };
    const auto found = recording::recover_recordings(data_root + "/recordings", host);
    for (const auto& f : found) {
        if (f.saved) log_line("recording recovered: " + *f.saved);
        if (f.kept_aside) log_line("recording kept aside, not all of it readable: " + *f.kept_aside);
        if (f.error) log_line("recording kept for the next start: " + f.scratch + ": " + *f.error);
    }
    if (auto notice = recovery_notice(found, save_dir))
        if (!shell::post_main([n = *notice] { open_notice_toast(n); })) log_line("recovery notice unavailable");
}

std::optional<std::string> data_root_path() {
    auto t = platform::current().temp_root();
    if (!t) return std::nullopt;
    return *t + "/pavolkin";
}

std::optional<std::string> app_data_dir_path() {
    auto a = platform::current().app_data_root();
    if (!a) return std::nullopt;
    return *a + "/" + kIdentifier;
}

namespace {

std::vector<std::string> g_argv;

}  // namespace

shell::Status setup_app(const std::vector<std::string>& argv) {
    // 1. Settings.
    const auto app_dir = app_data_dir_path();
    std::optional<std::string> settings_file;
    if (app_dir) {
        if (create_dirs(*app_dir)) settings_file = *app_dir + "/settings.json";
    }
    bool settings_left_alone = false;
    Settings settings = load_settings_at_start(settings_file, &settings_left_alone);

    // 2. Data root with its sessions folder; the program cannot run without it.
    const auto root = data_root_path();
    if (!root) return shell::Error{AppError::io("no se ha podido resolver la carpeta de datos").display()};
    // 3, 4. Yesterday's sessions, and the pins and collection of the previous run.
    if (auto r = prepare_data_root(*root, std::chrono::system_clock::now()); !r)
        return shell::Error{r.error().display()};
    set_timing_log_folder(*root);
    // What writes cut short by a kill left behind goes once it is a day old; a save folder can
    // hold many files, so the look happens off the main thread.
    shell::spawn_blocking([root = *root, app_dir = app_dir.value_or(""),
                           save_dir = usable_save_directory(settings.save_directory)] {
        remove_stale_temporaries_at_start(root, app_dir, save_dir, std::chrono::system_clock::now());
        // What a crash or a failed save left of a recording is saved now, as a recording that
        // ended well would have been.
        recover_recordings_at_start(root, save_dir);
    });

    // 5, 6. Shared states.
    auto st = std::make_shared<AppState>();
    st->data_root = *root;
    st->app_data_dir = app_dir.value_or("");
    st->settings = settings;
    st->settings_file_left_alone = settings_left_alone;
    shell::states().manage<AppState>(st);
    shell::states().manage<AuthState>(std::make_shared<AuthState>());
    shell::states().manage<CompletionToasts>(std::make_shared<CompletionToasts>());
    shell::states().manage<SubmissionFeedbacks>(std::make_shared<SubmissionFeedbacks>());
    install_app_collection_hooks();

    // 7, 8. An update an earlier run prepared is installed now when nothing is busy; then the
    // hourly checks.
    start_update_work();

    // 9. The stored sign-in comes back in the background: one refresh, then every page hears that
    // the sign-in may have changed.
    if (!start_detached_thread(
            "sign-in-restore",
            [auth = shell::states().try_get<AuthState>()] {
                if (auth) restore_session_at_start(*auth);
            },
            [](std::string_view what) {
                log_line("no se ha podido restaurar la sesión: " + std::string(what));
            }))
        return shell::Error{"no se pudo iniciar la restauración de la sesión"};

    // 10. AI tasks still processing when the program last ended carry on where they were.
    install_ai_worker_starter(start_ai_worker_thread);
    resume_ai_tasks_at_start();
    // A list no load could use has been kept aside by now (by the resume, or by the update
    // check's look at whether anything is busy): the user hears of it once.
    announce_ai_tasks_kept_aside();

    // 11. The key takeovers the user chose hold again after a restart; failures are not fatal.
    reapply_takeovers(settings);

    // 12, 13. Global hot keys, then the tray icon (the program cannot run without one).
    (void)register_hotkeys();
    log_timing("atajos-registrados");
    if (auto r = build_tray_icon(); !r) return shell::Error{r.error().display()};

    // 14. Keep the login entry pointing at the installed copy that runs.
    if (app_state().settings_copy().start_with_windows) repair_autostart_path();

    // 15. One overlay per monitor, loaded and parked, so the first capture only moves windows.
    platform::prepare_on_main_thread();
    watch_capture_input();
    warm_up_overlays();
    warm_up_capture_path();

    // 16. The feedback popup's page loads now, so the first submission shows it at once.
    post_submission_feedback_warm_up();
    // The first delayed capture and the first right click on the icon find their pages loaded
    // and painted.
    if (!shell::post_main([] {
            warm_up_countdown();
            warm_up_tray_menu();
        }))
        log_line("countdown and tray menu warmup unavailable");

    // 17. The settings window on a first start, or when asked for.
    const bool asked = std::find(argv.begin(), argv.end(), "--settings") != argv.end();
    if (!app_state().settings_copy().onboarded || asked) {
        if (auto r = show_settings_window(); !r) return shell::Error{r.error().display()};
    }
    return shell::ok();
}

void on_window_event(const shell::WindowEvent& ev) {
    if (ev.label == "tray-menu") on_tray_menu_window_event(ev);
    if (ev.label.rfind("ocr-result-", 0) == 0) on_ocr_window_event(ev);
    if (ev.label == "collection") on_collection_window_event(ev);
    if (ev.label == "recording") on_recording_window_event(ev);
    if (ev.kind != shell::WindowEvent::Kind::CloseRequested || !ev.prevent) return;
    if (ev.label == "main") {
        // The settings window is only ever hidden: the program lives on in the tray.
        *ev.prevent = true;
        if (auto w = shell::get_window("main")) (void)w->hide();
    }
}

void on_run_event(const shell::RunEvent& ev) {
    if (ev.kind != shell::RunEvent::Kind::ExitRequested || !ev.prevent) return;
    // Closing the last window must not end a program that lives in the tray.
    if (!ev.code) {
        *ev.prevent = true;
        return;
    }
    // A recording under way is saved first; its thread ends the program afterwards.
    if (hold_exit_for_recording()) {
        if (*ev.code != shell::kRestartExitCode) *ev.prevent = true;
        return;
    }
    // A quit installs the update prepared for it, then goes on whatever happened.
    if (*ev.code == 0) install_update_at_quit();
}

void handle_second_instance(std::vector<std::string> args, std::string /*cwd*/) {
    auto has = [&](const char* a) { return std::find(args.begin(), args.end(), a) != args.end(); };
    if (has("--capture")) {
        if (auto r = open_capture_overlay(); !r)
            std::fprintf(stderr, "no se ha podido abrir el overlay: %s\n", r.error().display().c_str());
    } else if (has("--cancel")) {
        scroll_cancel_requested.store(true);
        park_overlays();
    } else {
        (void)show_settings_window();
    }
}

void exit_app() {
    if (!shell::request_exit(0)) shell::exit_now(0);
}

namespace {

struct ConfigThreadArgs {
    const shell::AssetTable* assets;
    std::optional<std::string> root;
    std::optional<std::string> app_dir;
    std::unique_ptr<ConfigRecord> out;
    std::string error;
};

void* build_config_thread(void* p) {
    auto* a = static_cast<ConfigThreadArgs*>(p);
    try {
        if (!a->root || !a->app_dir) {
            a->error = "no se puede resolver la carpeta de datos ni la de la aplicación";
            return nullptr;
        }
        a->out = std::make_unique<ConfigRecord>(build_config_record(*a->assets, *a->root, *a->app_dir));
    } catch (const std::exception& e) {
        a->error = e.what();
    } catch (...) {
        // Not a std::exception: no text to give, and the failure is told all the same.
    }
    return nullptr;
}

const char* const kBuildFailed = "no se ha podido construir la aplicacion";

// Before the configuration record exists there is no product name to show.
const char* const kBoxCaption = "Glimmora";

// A start that fails says so on standard error and, where a display can be opened, in a box:
// started from the desktop or at login, nobody reads standard error. The box is modal, so the
// process ends once the user has read it.
int start_failed(int code, const std::string& cause, const char* outcome = nullptr) {
    std::fprintf(stderr, "%s\n", cause.c_str());
    if (outcome) std::fprintf(stderr, "%s\n", outcome);
    std::fflush(stderr);
    platform::current().show_error_box(kBoxCaption, cause);
    return code;
}

// The guard in the runtime folder finds the instance of the user's session, and the one in the
// data root every other process that would work on the same data: a launch without the session's
// runtime folder (from a terminal reached by su or ssh) would otherwise start a second instance
// whose start-up takes the first one's live recording, pins and collection for leftovers.
std::vector<std::string> instance_guard_dirs(const std::string& data_root) {
    const std::string in_data_root = data_root + "/instance";
    // Only an absolute runtime folder: a relative one would give every working folder a guard
    // of its own.
    if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt == '/')
        return {std::string(rt) + "/" + kIdentifier, in_data_root};
    return {in_data_root};
}

// The freeze of a capture draws on what the last one freed; a user's captures come in bursts,
// and only a longer rest ends one.
constexpr unsigned kRestBeforeTrimSeconds = 20;

}  // namespace

int run(int argc, char** argv) {
    keep_freed_memory_for_reuse();
    // 1. The web engine must be there before anything else starts.
    if (!platform::current().webview_runtime_present()) {
        auto m = missing_runtime_message(ui_language());
        platform::current().show_error_box(m.caption, m.text);
        return 0;
    }

    // 2. --crono, compared whole and exactly.
    std::vector<std::string> args(argv, argv + argc);
    remember_launch_arguments(args);
    if (std::find(args.begin(), args.end(), "--crono") != args.end()) start_timing_log();

    // 4. The configuration record, on its own thread with an 8 MiB stack.
    ConfigThreadArgs cfg{&product_page_assets(), data_root_path(), app_data_dir_path(), nullptr, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    pthread_t th;
    if (pthread_create(&th, &attr, build_config_thread, &cfg) != 0)
        return start_failed(101, "unable to create thread with 8MiB stack");
    pthread_attr_destroy(&attr);
    pthread_join(th, nullptr);
    if (!cfg.out) return start_failed(101, "no se ha podido crear la configuración: " + cfg.error);

    prepare_updater(*cfg.out, cfg.app_dir.value_or(""));

    if (args.size() > 1 && args[1] == "--install") {
        if (auto r = ensure_private_dir(*cfg.root); !r) {
            std::fprintf(stderr, "%s\n", r.error().display().c_str());
            return 1;
        }
        return run_first_install(args, instance_guard_dirs(*cfg.root), cfg.out->version, cfg.app_dir);
    }

    // 3, 5. Assemble and build the shell.
    shell::Config config;
    config.identifier = cfg.out->identifier;
    config.product_name = cfg.out->product_name;
    config.version = cfg.out->version;
    for (const auto& w : cfg.out->windows) config.windows.push_back(w.window);
    config.csp = cfg.out->csp;
    config.assets = cfg.out->assets;
    config.asset_scope = cfg.out->asset_scope;
    config.access = cfg.out->access;
    config.default_icon_rgba = cfg.out->default_icon.data();
    config.default_icon_width = config.default_icon_height = 16;
    const auto guards = instance_guard_dirs(*cfg.root);
    config.single_instance_dir = guards.front();
    config.more_instance_dirs.assign(guards.begin() + 1, guards.end());
    if (auto r = ensure_private_dir(*cfg.root); !r)
        return start_failed(101, std::string(kBuildFailed) + ": " + r.error().display());
    // Only an acknowledged hand-off ends a launch with 0; one that cannot be delivered leaves the
    // running instance alone and ends with 1, and a guard that cannot be taken ends start-up.
    switch (auto handed = shell::hand_off_to_running_instance(config, args); handed.outcome) {
        case shell::HandOff::Outcome::Delivered: return 0;
        case shell::HandOff::Outcome::Undeliverable: return start_failed(1, handed.reason);
        case shell::HandOff::Outcome::GuardFailed: return start_failed(101, handed.reason, kBuildFailed);
        case shell::HandOff::Outcome::FirstInstance: break;
    }
    // Only the launch that goes on running has a rest to watch for.
    // At rest, overlays that have shown a capture are built afresh and the free pages go
    // back; the screens kept for the next capture stay a few minutes more (util/memory).
    // A throw would end the program in the watcher's C frames: it is told here, and the next
    // rest tries again.
    (void)glimmora_idle_trim_start(kRestBeforeTrimSeconds, [] {
        try {
            (void)shell::post_main(renew_worn_overlays);
            (void)::malloc_trim(0);
        } catch (const std::exception& e) {
            log_line(std::string("no se ha podido liberar la memoria en reposo: ") + e.what());
        } catch (...) {
            log_line("no se ha podido liberar la memoria en reposo");
        }
    });

    register_core_commands();
    register_overlay_commands();
    register_capture_commands();
    register_tray_commands();
    register_session_commands();
    register_account_commands();
    register_style_commands();
    register_popup_commands();
    register_folder_commands();
    register_takeover_commands();
    register_export_commands();
    register_ocr_result_commands();
    register_scroll_commands();
    register_collection_commands();
    register_recording_commands();
    register_ai_commands();
    register_update_commands();

    // The shell ends with a non-zero code before setup has succeeded only when the application
    // could not be built: no display, no single-instance guard, a configured window or the
    // setup itself failed. It has already printed the cause.
    auto built = std::make_shared<bool>(false);
    shell::Hooks hooks;
    hooks.setup = [args, built] {
        auto s = setup_app(args);
        *built = s.ok();
        return s;
    };
    hooks.on_window_event = on_window_event;
    hooks.on_run_event = on_run_event;
    hooks.on_command = dispatch_command;
    hooks.on_second_instance = [](std::vector<std::string> a, std::string cwd) {
        handle_second_instance(std::move(a), std::move(cwd));
    };
    const std::string product_name = config.product_name;
    // Once the display is open: the same line in a box.
    hooks.on_start_failure = [product_name](const std::string& line) {
        platform::current().show_error_box(product_name, line);
    };
    const int code = shell::run(std::move(config), std::move(hooks), argc, argv);
    if (code != 0 && !*built) {
        std::fprintf(stderr, "%s\n", kBuildFailed);
        std::fflush(stderr);
        return 101;
    }
    return code;
}

}  // namespace glimmora
