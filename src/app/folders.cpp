#include "app/folders.h"

#include <glib.h>

#include <exception>
#include <filesystem>
#include <mutex>

#include "app/capture_actions.h"
#include "app/commands.h"
#include "app/state.h"
#include "platform/launch.h"
#include "shell/shell.h"
#include "util/files.h"
#include "util/json.h"
#include "util/text.h"

namespace glimmora {

namespace {

std::mutex g_picker_mu;
SavePathPicker g_picker;
FolderPicker g_folder_picker;

SavePathPicker save_path_picker() {
    std::lock_guard<std::mutex> g(g_picker_mu);
    if (g_picker) return g_picker;
    return [](const std::string& folder, const std::string& extension, const shell::DialogPlace& place) {
        return pick_save_path(folder, extension, place);
    };
}

FolderPicker folder_picker() {
    std::lock_guard<std::mutex> g(g_picker_mu);
    if (g_folder_picker) return g_folder_picker;
    return shell::pick_folder_dialog;
}

// The folder the page names, unless it names none; then the save folder.
std::string folder_or_save_folder(const Call& c) {
    if (c.has("directory") && !trim_white_space(c.text("directory")).empty()) return c.text("directory");
    return app_state().settings_copy().save_directory;
}

// Over the window that asked, so on the monitor the user looks at.
shell::DialogPlace over_caller(const Call& c) {
    shell::DialogPlace place;
    place.parent_label = c.caller_label();
    return place;
}

// Dialogs answer file names as the file system holds them, which need not be UTF-8.
std::string path_json(const std::string& path) {
    if (is_valid_utf8(path)) return json_quote(path);
    char* valid = g_utf8_make_valid(path.data(), static_cast<gssize>(path.size()));
    std::string out = json_quote(valid);
    g_free(valid);
    return out;
}

void open_folder_command(const Call& c) {
    if (auto r = open_folder_in_explorer(c.text("path")); !r) {
        c.reject(r.error());
        return;
    }
    c.resolve_null();
}

// The file manager may take its whole bus time-out to answer. The wait and the answer go to
// the pool for blocking work, so that the workers of the other commands stay free meanwhile.
void reveal_command(const Call& c) {
    shell::spawn_blocking([c] {
        try {
            if (auto r = platform::reveal_item(c.text("path")); !r) {
                c.reject(r.error());
                return;
            }
            c.resolve_null();
        } catch (const std::exception& ex) {
            c.reject_text(ex.what());
        }
    });
}

void pick_save_file(const Call& c) {
    const std::string extension = c.text("extension");
    const std::string folder = folder_or_save_folder(c);
    auto picker = save_path_picker();
    auto chosen = run_blocking<std::optional<std::string>>(
        [picker, folder, extension, place = over_caller(c)] { return picker(folder, extension, place); });
    c.resolve_json(optional_path_json(chosen));
}

void pick_directory(const Call& c) {
    const std::string start = nearest_existing_folder(folder_or_save_folder(c));
    auto picker = folder_picker();
    auto chosen = run_blocking<std::optional<std::string>>(
        [picker, start, place = over_caller(c)] { return picker(start, place); });
    c.resolve_json(optional_path_json(chosen));
}

}  // namespace

std::string optional_path_json(const std::optional<std::string>& path) { return path ? path_json(*path) : "null"; }

VoidRes open_folder_in_explorer(const std::string& path) {
    // A relative path from a page would be created beside wherever the program was started.
    if (path.empty() || path.front() != '/') return AppError::io("la ruta no es absoluta: " + path);
    if (auto r = create_dirs(path); !r) return r.error();
    return platform::open_folder(path);
}

void install_save_path_picker(SavePathPicker picker) {
    std::lock_guard<std::mutex> g(g_picker_mu);
    g_picker = std::move(picker);
}

void install_folder_picker(FolderPicker picker) {
    std::lock_guard<std::mutex> g(g_picker_mu);
    g_folder_picker = std::move(picker);
}

std::string nearest_existing_folder(const std::string& folder) {
    std::error_code ec;
    // A relative name would be looked up beside wherever the program was started.
    if (!folder.empty() && folder.front() == '/')
        for (std::filesystem::path p(folder);; p = p.parent_path()) {
            if (std::filesystem::is_directory(p, ec)) return p.string();
            if (p == p.parent_path()) break;
        }
    const char* home = g_get_home_dir();
    return home ? home : "/";
}

void register_folder_commands() {
    register_commands({
        {"open_folder", Launch::Async, false, false, {{"path", ArgType::Text}}, open_folder_command},
        {"reveal_in_explorer", Launch::AsyncPool, false, false, {{"path", ArgType::Text}}, reveal_command},
        {"pick_save_file", Launch::AsyncPool, false, false,
         {{"extension", ArgType::Text}, {"directory", ArgType::Text, true}}, pick_save_file},
        {"pick_directory", Launch::AsyncPool, false, false, {{"directory", ArgType::Text, true}}, pick_directory},
    });
}

}  // namespace glimmora
