#include "platform/launch.h"

#include <gio/gio.h>

namespace glimmora::platform {

namespace {
VoidRes launch_uri(const char* uri) {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &err)) {
        std::string msg = err ? err->message : "no se ha podido abrir";
        if (err) g_error_free(err);
        return AppError::io(msg);
    }
    return Ok{};
}
}  // namespace

VoidRes open_folder(const std::string& path) {
    GFile* f = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(f);
    auto r = launch_uri(uri);
    g_free(uri);
    g_object_unref(f);
    return r;
}

VoidRes open_url(const std::string& url) {
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) return AppError::msg("dirección no admitida");
    return launch_uri(url.c_str());
}

}  // namespace glimmora::platform
