/*
 * Saves the settings so that the record in memory and the file on disk change together.
 * update_settings holds settings_mu exclusively while it copies the record, lets the caller alter
 * the copy, writes it through write_settings_file and stores it. Setup must have registered the
 * AppState before app_state is called.
 */
#include "app/state.h"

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

VoidRes write_settings_file(AppState& st, const Settings& s) {
    auto path = settings_path(st);
    if (!path) return path.error();
    if (st.settings_file_left_alone) {
        if (auto k = keep_aside(path.value()); !k) return k.error();
        // Cleared as soon as the rename succeeds, even if the write below fails, so that the next
        // save does not move a file aside again.
        st.settings_file_left_alone = false;
    }
    return write_file_atomic(path.value(), settings_file_text(s));
}

Res<Settings> update_settings(AppState& st, const std::function<void(Settings&)>& change,
                              bool keep_on_failure) {
    std::unique_lock g(st.settings_mu);
    Settings next = st.settings;
    // `change` runs under the exclusive lock, so it must not call settings_copy or
    // update_settings, which would deadlock.
    change(next);
    if (auto w = write_settings_file(st, next); !w) {
        if (keep_on_failure) st.settings = next;
        return w.error();
    }
    st.settings = next;
    return next;
}

}  // namespace glimmora
