#include "app/state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "shell/shell.h"
#include "util/files.h"

namespace glimmora {

std::string shortcut_status_json(const ShortcutStatus& s) {
    OrderedJson j = OrderedJson::object();
    j["capture"] = s.capture;
    j["printScreen"] = s.print_screen;
    j["winShiftS"] = s.win_shift_s;
    return j.dump();
}

AppState& app_state() { return shell::states().get<AppState>(); }

Res<std::string> settings_path(const AppState& st) {
    if (st.app_data_dir.empty()) return AppError::shell("no se ha podido resolver la carpeta de la aplicación");
    if (auto r = create_dirs(st.app_data_dir); !r) return r.error();
    return st.app_data_dir + "/settings.json";
}

namespace {

// Enough numbered siblings for years of broken files; past that the user has to look.
constexpr int kMaxKeptAside = 1000;

// Moves `path` to the first free name of `<path>.roto`, `<path>.roto.1`, ... without ever
// replacing one. rename moves a link, a FIFO or a folder as itself: nothing is opened or followed.
VoidRes keep_aside(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? VoidRes(Ok{}) : io_error_from_errno(errno);
    // A file the user may not write is not replaced by the write either (it answers the I/O
    // error), so moving it out of the way would defeat that.
    if (S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        return io_error_from_errno(errno);
    for (int i = 0; i <= kMaxKeptAside; ++i) {
        const std::string to = path + ".roto" + (i == 0 ? std::string() : "." + std::to_string(i));
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Ok{};
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return io_error_from_errno(errno);
        // A file system without no-replace renames: check first, which is as good as it gets.
        struct stat taken{};
        if (::lstat(to.c_str(), &taken) == 0) continue;
        if (errno != ENOENT) return io_error_from_errno(errno);
        if (::rename(path.c_str(), to.c_str()) != 0) return io_error_from_errno(errno);
        return Ok{};
    }
    return io_error_from_errno(EEXIST);
}

}  // namespace

VoidRes write_settings_file(AppState& st, const Settings& s) {
    auto path = settings_path(st);
    if (!path) return path.error();
    if (st.settings_file_left_alone) {
        if (auto k = keep_aside(path.value()); !k) return k.error();
        st.settings_file_left_alone = false;
    }
    return write_file_atomic(path.value(), settings_file_text(s));
}

Res<Settings> update_settings(AppState& st, const std::function<void(Settings&)>& change,
                              bool keep_on_failure) {
    std::unique_lock g(st.settings_mu);
    Settings next = st.settings;
    change(next);
    if (auto w = write_settings_file(st, next); !w) {
        if (keep_on_failure) st.settings = next;
        return w.error();
    }
    st.settings = next;
    return next;
}

}  // namespace glimmora
