#include "platform/launch.h"

#include <gio/gio.h>

#include <mutex>

#include "shell/shell.h"

namespace glimmora::platform {

namespace {

VoidRes launch_default(const std::string& uri) {
    if (auto error = shell::launch_default_for_uri(uri)) return AppError::io(*error);
    return Ok{};
}

std::mutex g_launcher_mu;
UriLauncher g_launcher = launch_default;

VoidRes launch_uri(const std::string& uri) {
    UriLauncher l;
    {
        std::lock_guard<std::mutex> g(g_launcher_mu);
        l = g_launcher;
    }
    return l(uri);
}

Res<std::string> file_uri(const std::string& path) {
    GError* err = nullptr;
    char* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
    if (!uri) {
        std::string msg = err ? err->message : "ruta no válida";
        if (err) g_error_free(err);
        return AppError::io(msg);
    }
    std::string out(uri);
    g_free(uri);
    return out;
}

// The folder holding `path`; a trailing separator names the same item, not its content.
std::string parent_folder(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A file manager started by bus activation answers only once it is up, so the wait allows for
// its start; past it we open the folder instead.
constexpr int kShowItemsTimeoutMs = 10000;

bool show_items(const std::string& uri) {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        if (err) g_error_free(err);
        return false;
    }
    const char* uris[] = {uri.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs,
        nullptr, &err);
    g_object_unref(bus);
    if (!reply) {
        if (err) g_error_free(err);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

}  // namespace

UriLauncher install_uri_launcher(UriLauncher launcher) {
    std::lock_guard<std::mutex> g(g_launcher_mu);
    UriLauncher old = std::move(g_launcher);
    g_launcher = launcher ? std::move(launcher) : UriLauncher(launch_default);
    return old;
}

// A folder and a file alike go to the desktop's program for what they are.
static VoidRes open_local(const std::string& path) {
    auto uri = file_uri(path);
    if (!uri) return uri.error();
    return launch_uri(uri.value());
}

VoidRes open_folder(const std::string& path) { return open_local(path); }

VoidRes open_file(const std::string& path) { return open_local(path); }

VoidRes open_url(const std::string& url) {
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) return AppError::msg("dirección no admitida");
    return launch_uri(url);
}

VoidRes reveal_item(const std::string& path) {
    auto uri = file_uri(path);
    if (!uri) return uri.error();
    if (show_items(uri.value())) return Ok{};
    return open_folder(parent_folder(path));
}

}  // namespace glimmora::platform
