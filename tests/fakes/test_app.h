// One AppState for the whole test process, registered the way setup registers it, with its
// folders in a private temporary folder and the platform, clipboard and popups faked.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "account/auth_state.h"
#include "app/account_commands.h"
#include "app/ai_commands.h"
#include "app/capture_actions.h"
#include "app/commands.h"
#include "app/export.h"
#include "app/folders.h"
#include "app/ocr_commands.h"
#include "app/overlays.h"
#include "app/popups.h"
#include "app/recording.h"
#include "app/scroll_begin.h"
#include "app/session_commands.h"
#include "app/state.h"
#include "app/style_commands.h"
#include "app/takeovers.h"
#include "app/update_commands.h"
#include "app/tray.h"
#include "fakes/clipboard_fake.h"
#include "fakes/fake_platform.h"
#include "shell/shell.h"

namespace glimmora::fakes {

// Builds the application state on the first call of test_app() and gives every later caller in the
// process the same object. That first call makes the temporary folder, installs the fakes,
// registers the shared states and then the commands. Tests in one process therefore share
// settings, states and fakes: what one changes, the next one sees unless it is put back.
struct TestApp {
    std::string dir;
    std::shared_ptr<FakePlatform> platform;
    std::shared_ptr<FakeClipboard> clipboard;
};

inline TestApp& test_app() {
    // A function-local static is initialised once even if several threads arrive together, so the
    // registrations below are not repeated and no caller gets a half-built object.
    static TestApp app = [] {
        TestApp a;
        // mkdtemp replaces the X characters in place, which is why this is a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/glimmora-app-XXXXXX";
        a.dir = ::mkdtemp(tmpl);
        a.platform = install_fake_platform();
        a.clipboard = install_fake_clipboard();
        auto st = std::make_shared<AppState>();
        st->data_root = a.dir + "/data";
        st->app_data_dir = a.dir + "/config";
        st->settings = default_settings();
        st->settings.save_directory = a.dir + "/saves";
        // Of the three folders named above only this one is created here; config and saves are
        // just paths under dir.
        std::filesystem::create_directories(st->data_root);
        shell::states().manage<AppState>(st);
        shell::states().manage<AuthState>(std::make_shared<AuthState>());
        shell::states().manage<CompletionToasts>(std::make_shared<CompletionToasts>());
        shell::states().manage<SubmissionFeedbacks>(std::make_shared<SubmissionFeedbacks>());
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
        register_ai_commands();
        register_recording_commands();
        register_update_commands();
        return a;
    }();
    return app;
}

}  // namespace glimmora::fakes
