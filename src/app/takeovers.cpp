/*
 * Takes Print Screen and Win+Shift+S from Windows by changing two values in the key store, and
 * gives them back from what the settings remember. Switching a takeover reads the present system
 * value, changes it, saves the setting together with the value to restore, and then calls
 * register_hotkeys so that the program's own keys follow. If the save fails, the system value is
 * put back. Changes and the start-up pass share one lock, which is released before hot keys are
 * registered. The shell restart and the snipping tool removal do not touch these values.
 */
#include "app/takeovers.h"

#include <glib.h>

#include <chrono>
#include <mutex>

#include "app/commands.h"
#include "app/tray.h"
#include "platform/desktop_shell.h"
#include "platform/key_store.h"
#include "util/json.h"

namespace glimmora {

namespace {

using platform::StoredValue;
using platform::StoreResult;

constexpr const char* kKeyboardOpenFailed = "no se ha podido abrir la configuración del teclado";
constexpr const char* kSnippingWriteFailed = "no se ha podido cambiar la tecla Impr Pant";
constexpr const char* kHotkeysOpenFailed = "no se ha podido abrir la configuración de atajos de Windows";
constexpr const char* kHotkeysWriteFailed = "no se han podido cambiar los atajos de Windows";
constexpr const char* kShellNotBack = "el Explorador no ha vuelto solo; reinicia el equipo";
constexpr const char* kRemovalRefused = "Windows no ha dejado quitar la Herramienta de Recortes";

// Applies to each of the two waits in bring_shell_back: 5 seconds in steps of 250 ms, so at most
// about 20 checks per wait.
constexpr auto kShellWait = std::chrono::seconds(5);
constexpr auto kShellPoll = std::chrono::milliseconds(250);

// One takeover change at a time, from reading its keys in the record to saving them: two
// changes that overlapped would each remember a system value the other had already replaced.
std::mutex& takeover_mu() {
    static std::mutex m;
    return m;
}

// GLib's case functions require valid UTF-8, and text from the key store or a tool may not be.
// Invalid bytes become replacement characters; the buffer belongs to GLib's allocator, hence the
// copy and g_free.
std::string lossy_utf8(const std::string& bytes) {
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

// Upper-cased as text, not byte by byte: "ſ" counts as an "S" too.
bool contains_s(const std::string& text) {
    const std::string valid = lossy_utf8(text);
    gchar* upper = g_utf8_strup(valid.data(), static_cast<gssize>(valid.size()));
    const bool found = std::string(upper).find('S') != std::string::npos;
    g_free(upper);
    return found;
}

// A value stored under another type counts as absent, so it is not remembered as a number to
// restore.
std::optional<std::uint32_t> as_number(const std::optional<StoredValue>& v) {
    if (v) {
        if (const auto* n = std::get_if<std::uint32_t>(&*v)) return *n;
    }
    return std::nullopt;
}

std::optional<std::string> as_text(const std::optional<StoredValue>& v) {
    if (v) {
        if (const auto* t = std::get_if<std::string>(&*v)) return *t;
    }
    return std::nullopt;
}

// Undoes a system value change whose settings could not be saved, so that the settings file
// and the system agree again. Should this fail too there is nothing left to try; the save
// error is what the page reports.
void put_back(const char* key, const char* name, const std::optional<StoredValue>& before) {
    auto& ks = platform::key_store();
    // No earlier value means that the name is deleted again, not written with some default.
    if (before) (void)ks.write(key, name, *before);
    else (void)ks.remove(key, name);
}

// Ends the shell and first waits for it to return by itself. start_shell is called only after that
// wait has run out, followed by a second wait of the same length.
VoidRes bring_shell_back() {
    auto& shell = platform::desktop_shell();
    auto& clock = platform::poll_clock();
    auto wait_for_shell = [&] {
        const auto deadline = clock.now() + kShellWait;
        while (clock.now() < deadline) {
            // Sleeping before the first check gives the ended shell time to go, so that it is less
            // likely to be taken for one that has returned.
            clock.sleep_for(kShellPoll);
            if (shell.shell_back()) return true;
        }
        return false;
    };
    if (auto r = shell.end_shell(); !r) return r.error();
    if (wait_for_shell()) return Ok{};
    if (auto r = shell.start_shell(); !r) return r.error();
    if (wait_for_shell()) return Ok{};
    return AppError::msg(kShellNotBack);
}

}  // namespace

std::string print_screen_state_json(const PrintScreenState& s) {
    OrderedJson j = OrderedJson::object();
    j["enabled"] = s.enabled;
    j["active"] = s.active;
    j["takenByWindows"] = s.taken_by_windows;
    return j.dump();
}

std::optional<std::uint32_t> read_snipping_key() {
    return as_number(platform::key_store().read(kKeyboardKey, kSnippingKeyValue));
}

VoidRes write_snipping_key(std::uint32_t value) {
    switch (platform::key_store().write(kKeyboardKey, kSnippingKeyValue, value)) {
        case StoreResult::Done: return Ok{};
        case StoreResult::OpenFailed: return AppError::msg(kKeyboardOpenFailed);
        default: return AppError::msg(kSnippingWriteFailed);
    }
}

std::optional<std::string> read_disabled_hotkeys() {
    return as_text(platform::key_store().read(kExplorerAdvancedKey, kDisabledHotkeysValue));
}

VoidRes write_disabled_hotkeys(const std::optional<std::string>& text) {
    auto& ks = platform::key_store();
    if (!text || text->empty()) {
        // Only a key that cannot be opened is an error; a failed deletion is not.
        if (ks.remove(kExplorerAdvancedKey, kDisabledHotkeysValue) == StoreResult::OpenFailed)
            return AppError::msg(kHotkeysOpenFailed);
        return Ok{};
    }
    switch (ks.write(kExplorerAdvancedKey, kDisabledHotkeysValue, *text)) {
        case StoreResult::Done: return Ok{};
        case StoreResult::OpenFailed: return AppError::msg(kHotkeysOpenFailed);
        default: return AppError::msg(kHotkeysWriteFailed);
    }
}

PrintScreenState compute_print_screen_state(const AppState& st) {
    // Both locks are held together so that `enabled` and `active` belong to the same moment. Code
    // that needs both should take them in this order, and a caller must not already hold either
    // exclusively.
    std::shared_lock settings(st.settings_mu);
    std::shared_lock shortcuts(st.shortcut_mu);
    PrintScreenState s;
    s.enabled = st.settings.print_screen_capture;
    s.active = st.shortcut_status.print_screen;
    const auto value = read_snipping_key();
    // A missing or unreadable value counts as taken, just like 1. The 0 written by a takeover, or
    // another number, does not.
    s.taken_by_windows = !value || *value == 1;
    return s;
}

// If the system value was 1, switching on remembers 1 and writes 0; switching on again still
// remembers 1, not the 0 now present. Switching off writes 1 back and clears the memory. Where no
// number was remembered, switching off deletes the value.
Res<PrintScreenState> use_print_screen(AppState& st, bool enabled) {
    {
        std::lock_guard<std::mutex> g(takeover_mu());
        const Settings current = st.settings_copy();
        // Switching off what is off would delete a system value this program never replaced.
        if (!enabled && !current.print_screen_capture) return compute_print_screen_state(st);

        auto& ks = platform::key_store();
        // The complete stored value, whatever its type, is kept for put_back, whereas `restore`
        // can hold just a number.
        const auto before = ks.read(kKeyboardKey, kSnippingKeyValue);
        std::optional<std::uint32_t> restore;
        if (enabled) {
            // Switched on again, the value found the first time stays the one to put back.
            restore = current.print_screen_capture ? current.snipping_key_restore : as_number(before);
            // The system value changes before the file: a failure here leaves the settings
            // untouched, and a failed save later can still be undone with `before`.
            if (auto w = write_snipping_key(0); !w) return w.error();
        } else if (current.snipping_key_restore) {
            if (auto w = write_snipping_key(*current.snipping_key_restore); !w) return w.error();
        } else {
            (void)ks.remove(kKeyboardKey, kSnippingKeyValue);
        }
        auto saved = update_settings(st, [&](Settings& s) {
            s.print_screen_capture = enabled;
            s.snipping_key_restore = restore;
        });
        if (!saved) {
            put_back(kKeyboardKey, kSnippingKeyValue, before);
            return saved.error();
        }
    }
    (void)register_hotkeys();
    return compute_print_screen_state(st);
}

Res<bool> use_win_shift_s(AppState& st, bool enabled) {
    {
        std::lock_guard<std::mutex> g(takeover_mu());
        const Settings current = st.settings_copy();
        // As for Print Screen: the user's own DisabledHotkeys must survive an "off" while off.
        if (!enabled && !current.take_win_shift_s) return false;

        const auto before = platform::key_store().read(kExplorerAdvancedKey, kDisabledHotkeysValue);
        std::optional<std::string> restore;
        // Stays false when the text already contains an S and nothing is written; a failed save
        // must then leave the system value alone.
        bool written = false;
        if (enabled) {
            // If "E" was found first, "E" is remembered and "ES" written. A second switch-on
            // starts from "E" again and writes "ES", not "ESS".
            restore = current.take_win_shift_s ? current.disabled_hotkeys_restore : as_text(before);
            // From the remembered text, not the system's present one, so that switching on
            // twice never appends a second "S".
            const std::string base = restore.value_or("");
            if (!contains_s(base)) {
                if (auto w = write_disabled_hotkeys(base + "S"); !w) return w.error();
                written = true;
            }
        } else {
            // With nothing remembered this deletes the value. An error returns before the save, so
            // the takeover stays on and the remembered text is kept for another attempt.
            if (auto w = write_disabled_hotkeys(current.disabled_hotkeys_restore); !w) return w.error();
            written = true;
        }
        auto saved = update_settings(st, [&](Settings& s) {
            s.take_win_shift_s = enabled;
            s.disabled_hotkeys_restore = restore;
        });
        if (!saved) {
            if (written) put_back(kExplorerAdvancedKey, kDisabledHotkeysValue, before);
            return saved.error();
        }
    }
    (void)register_hotkeys();
    return enabled;
}

// The remembered values are not updated here, so a later switch-off still restores what was found
// at the first switch-on. Hot keys are not registered here either.
void reapply_takeovers(const Settings& s) {
    std::lock_guard<std::mutex> g(takeover_mu());
    if (s.print_screen_capture) (void)write_snipping_key(0);
    if (s.take_win_shift_s) {
        // Here from the system's present text: another program may have changed it since.
        const std::string now = read_disabled_hotkeys().value_or("");
        // A present text of "EX" becomes "EXS", while "ES" is left as it is.
        if (!contains_s(now)) (void)write_disabled_hotkeys(now + "S");
    }
}

Res<ShortcutStatus> restart_shell() {
    // Hot keys are registered again only once the shell is back; on failure the keys held and the
    // stored status stay as they were.
    if (auto r = bring_shell_back(); !r) return r.error();
    return register_hotkeys();
}

Res<bool> remove_snipping_tool() {
    auto run = platform::package_tool().remove_snipping_tool();
    if (!run) return run.error();
    if (run.value().exit_code != 0) return AppError::msg(kRemovalRefused);
    // Exit code 0 covers both outcomes, so the answer depends on this exact word in the output:
    // without it, the package counts as not installed.
    return lossy_utf8(run.value().output).find("quitada") != std::string::npos;
}

void register_takeover_commands() {
    register_commands({
        {"use_print_screen", Launch::Async, false, false, {{"enabled", ArgType::Bool}},
         [](const Call& c) {
             auto r = use_print_screen(app_state(), c.boolean("enabled"));
             if (!r) return c.reject(r.error());
             c.resolve_json(print_screen_state_json(r.value()));
         }},
        {"use_win_shift_s", Launch::Async, false, false, {{"enabled", ArgType::Bool}},
         [](const Call& c) {
             auto r = use_win_shift_s(app_state(), c.boolean("enabled"));
             if (!r) return c.reject(r.error());
             c.resolve_json(r.value() ? "true" : "false");
         }},
        {"print_screen_state", Launch::Async, false, true, {},
         [](const Call& c) { c.resolve_json(print_screen_state_json(compute_print_screen_state(app_state()))); }},
        {"restart_shell", Launch::AsyncPool, false, false, {},
         [](const Call& c) {
             // The wait for the shell can last about ten seconds, so it goes through run_blocking
             // and the page is answered once it has ended.
             auto r = run_blocking<Res<ShortcutStatus>>(restart_shell);
             if (!r) return c.reject(r.error());
             c.resolve_json(shortcut_status_json(r.value()));
         }},
        {"remove_snipping_tool", Launch::AsyncPool, false, false, {},
         [](const Call& c) {
             auto r = run_blocking<Res<bool>>(remove_snipping_tool);
             if (!r) return c.reject(r.error());
             c.resolve_json(r.value() ? "true" : "false");
         }},
        {"open_windows_apps", Launch::Async, false, false, {},
         [](const Call& c) {
             if (auto r = platform::desktop_shell().open_apps_page(); !r) return c.reject(r.error());
             c.resolve_null();
         }},
    });
}

}  // namespace glimmora
