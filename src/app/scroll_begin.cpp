/*
 * Starts a scrolling screenshot and carries out what the user then chooses to do with the stitched
 * image. scroll_begin checks the region against the primary monitor, claims the global
 * scroll_active flag, hides the overlays and starts the scroll UI thread, then waits briefly for
 * that thread to report. The flag belongs to a ScrollClaim until the thread runs, and to the
 * thread from then on. The thread gets its settings in a ScrollStart and calls back through
 * AppScrollServices to copy, save, edit or submit the image.
 */
#include "app/scroll_begin.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "app/ai_commands.h"
#include "app/app.h"
#include "app/capture_actions.h"
#include "app/collection_commands.h"
#include "app/commands.h"
#include "app/overlays.h"
#include "app/popups.h"
#include "app/session_commands.h"
#include "app/state.h"
#include "app/style_commands.h"
#include "app/windows.h"
#include "capture/collection.h"
#include "capture/sessions.h"
#include "encode/png.h"
#include "scroll_capture/scroll_flags.h"
#include "scroll_capture/scroll_geometry.h"
#include "scroll_capture/scroll_ui.h"
#include "shell/shell.h"

namespace glimmora {

// Two passes, so a flagged monitor wins even when one containing (0, 0) comes earlier in the list.
// The result points into `monitors` and is valid only as long as that vector is unchanged; it is
// null when neither kind exists.
const MonitorInfo* scroll_primary_monitor(const std::vector<MonitorInfo>& monitors) {
    for (const auto& m : monitors)
        if (m.is_primary) return &m;
    for (const auto& m : monitors)
        if (m.contains(0, 0)) return &m;
    return nullptr;
}

namespace {

// GTK's own answer to "does the user want dark windows"; light when it cannot be read in time.
bool system_prefers_dark() {
    auto dark = shell::run_on_main<bool>(
        [] {
            GtkSettings* gs = gtk_settings_get_default();
            if (!gs) return false;
            gboolean prefer = FALSE;
            gchar* name = nullptr;
            // g_object_get hands over a newly allocated string for the theme name, so it is copied
            // and then freed. It may be null.
            g_object_get(gs, "gtk-application-prefer-dark-theme", &prefer, "gtk-theme-name", &name, nullptr);
            std::string theme = name ? name : "";
            g_free(name);
            const std::string suffix = "-dark";
            // Compares the ending without regard to case, so "Adwaita-dark" and "Adwaita-Dark"
            // both count. The length check keeps the pointer from going before the start of a
            // shorter name.
            const bool dark_name = theme.size() >= suffix.size() &&
                                   g_ascii_strcasecmp(theme.c_str() + theme.size() - suffix.size(), suffix.c_str()) == 0;
            return prefer == TRUE || dark_name;
        },
        std::chrono::milliseconds(1000));
    return dark.value_or(false);
}

// Any code other than "es" and "en" gives Chinese, including one it does not know.
std::uint8_t language_index(const std::string& code) {
    if (code == "es") return kScrollSpanish;
    if (code == "en") return kScrollEnglish;
    return kScrollChinese;
}

}  // namespace

// An explicit language or theme in the settings wins. Only other values ask the system, and for
// the theme that can hold the calling thread for up to a second.
ScrollUiConfig scroll_ui_config(const std::vector<MonitorInfo>& monitors) {
    const Settings s = app_state().settings_copy();
    ScrollUiConfig ui;
    if (s.language == "es" || s.language == "en" || s.language == "zh-CN")
        ui.language = language_index(s.language);
    else
        ui.language = language_index(ui_language());
    if (s.theme == "oscuro")
        ui.dark = true;
    else if (s.theme == "claro")
        ui.dark = false;
    else
        ui.dark = system_prefers_dark();
    const MonitorInfo* primary = scroll_primary_monitor(monitors);
    ui.scale = primary ? primary->scale : 1.0f;
    return ui;
}

// Testing and setting the flag is one atomic step, so of two commands arriving together only one
// gets it. Whoever succeeds must see that it is cleared again.
VoidRes claim_scroll_active() {
    bool expected = false;
    if (!scroll_active.compare_exchange_strong(expected, true)) return AppError::msg("请先完成或取消当前滚动截图");
    return Ok{};
}

// The prefix "overlay-" is 8 characters long, hence the size check. Windows whose native id cannot
// be read or is 0 are left out.
std::vector<unsigned long> collect_overlay_windows() {
    std::vector<unsigned long> out;
    for (const auto& label : shell::window_labels()) {
        if (label.size() < 8 || label.rfind("overlay-", 0) != 0) continue;
        if (auto id = shell::Window(label).native_id(); id && id.value() != 0) out.push_back(id.value());
    }
    return out;
}

namespace {

// Replaces the whole list under its exclusive lock; the failure paths pass an empty one to clear
// it.
void set_overlay_windows(std::vector<unsigned long> windows) {
    std::unique_lock lock(scroll_overlay_windows().mu);
    scroll_overlay_windows().windows = std::move(windows);
}

// The name for the toolbar's language, else the English one, else the id.
std::string style_display_name(const Style& style, std::uint8_t language) {
    const char* code = language == kScrollSpanish ? "es" : language == kScrollEnglish ? "en" : "zh-CN";
    for (const char* key : {code, "en"})
        if (auto it = style.name.find(key); it != style.name.end()) return it->second;
    return style.id;
}

// The hand-offs of the stitched image. Called on the scroll UI thread; what needs the main
// thread (dialogs, windows, the clipboard) is carried there by the services themselves.
class AppScrollServices final : public ScrollServices {
public:
    explicit AppScrollServices(std::function<void(PopupAnchor)> feedback) : feedback_(std::move(feedback)) {}

    void show_message(const std::string& text, std::function<void()> closed) override {
        // `closed` is passed as a copy because it is needed again when the box cannot be opened:
        // the text then goes to stderr and `closed` is called at once, so a caller waiting for it
        // is not stuck.
        if (!shell::info_message_box("Glimmora", text, closed)) {
            std::fprintf(stderr, "%s\n", text.c_str());
            closed();
        }
    }

    // Keep these names in step with the branches of run_action, which answers any other name with
    // an error.
    bool offers(std::string_view action) const override {
        return action == "edit" || action == "ai" || action == "multi" || action == "save" || action == "copy";
    }

    // Close means the action is done, Keep that the user backed out and the image is still wanted;
    // a failure returns the error instead.
    Res<ScrollActionOutcome> run_action(std::string_view action, RgbaImage image,
                                        const ScrollRect& selection) override {
        if (action == "copy") {
            auto png = encode_png(image, true);
            if (!png) return png.error();
            if (auto r = copy_image_to_clipboard(image, png.value()); !r) return r.error();
            return ScrollActionOutcome::Close;
        }
        if (action == "save") {
            const std::string folder = app_state().settings_copy().save_directory;
            auto chosen = pick_save_path(
                folder, "png", dialog_on_monitor_of(selection.x, selection.y, selection.width, selection.height));
            // Leaving the dialog without a path is no error and must not cost the user the
            // stitched image.
            if (!chosen) return ScrollActionOutcome::Keep;
            if (auto r = write_png_file(*chosen, image, image.width, image.height); !r) return r.error();
            return ScrollActionOutcome::Close;
        }
        if (action == "ai") {
            if (auto r = submit_capture_to_ai(app_ai_services(), image); !r) return r.error();
            // Only after a successful submission. The anchor is the middle of the selection in
            // whole pixels: x 100 and width 401 give 300. The sum is made in 64 bits so that it
            // cannot overflow.
            feedback_(std::make_pair(
                static_cast<double>(std::int64_t{selection.x} + selection.width / 2),
                static_cast<double>(std::int64_t{selection.y} + selection.height / 2)));
            return ScrollActionOutcome::Close;
        }
        if (action == "multi") {
            if (auto r = add_scroll_result_to_collection(image); !r) return r.error();
            return ScrollActionOutcome::Close;
        }
        if (action == "edit") {
            // The position comes from the selection but the size from the stitched image, which
            // can be taller than the area selected on screen.
            const Rect region{selection.x, selection.y, image.width, image.height};
            auto session = save_capture_session(app_state().data_root, image, region);
            // Saved first, because the editor window is opened by the session's id.
            if (!session) return session.error();
            if (auto r = open_editor_window(session.value().id); !r) return r.error();
            return ScrollActionOutcome::Close;
        }
        return AppError::msg(kUnknownScrollAction);
    }

    std::string style_name(std::uint8_t language) override { return style_display_name(current_style_now(), language); }

    ScrollStyles styles(std::uint8_t language) override {
        ScrollStyles out;
        // The catalog is loaded at each call, so the menu reflects the styles as they are now.
        for (const auto& style : load_style_catalog(app_state().app_data_dir).styles)
            out.styles.push_back({style.id, style_display_name(style, language)});
        out.current_id = current_style_now().id;
        return out;
    }

    // The menu shows the outcome through the item's name, read again afterwards.
    void select_style(const std::string& id) override { (void)glimmora::select_style(id); }

    void capture_ended() override { refresh_collection_status(); }

private:
    std::function<void(PopupAnchor)> feedback_;
};

std::mutex g_factory_mu;
std::function<std::shared_ptr<ScrollServices>()> g_factory;

std::shared_ptr<ScrollServices> make_services() {
    // The factory runs with the mutex held, so it must not call set_scroll_services_factory, which
    // would deadlock on the same mutex.
    std::lock_guard<std::mutex> g(g_factory_mu);
    if (g_factory) return g_factory();
    return make_app_scroll_services();
}

// Holds scroll_active for the command until the UI thread takes it over; a task dropped on
// the way releases it.
struct ScrollClaim {
    bool handed_over = false;
    // Before the failure is answered, so that the page's next try is not refused.
    void release() {
        // Only the first call clears the flag. Without the exchange, the destructor running after
        // an explicit release could clear a flag that a newer command has claimed meanwhile.
        if (!std::exchange(handed_over, true)) scroll_active.store(false);
    }
    ~ScrollClaim() { release(); }
};

void answer_text(const Call& c, const std::string& text) { c.reject(AppError::msg(text)); }

// Steps from the hidden overlays on, on the blocking pool.
void start_ui_thread(const Call& c, std::shared_ptr<ScrollClaim> claim, ScrollStart start) {
    mark_collection_capturing();
    auto report = std::make_shared<ScrollStartReport>();
    start.report = report;
    // A string in the result means that no thread exists, so everything set up for it is undone
    // here, the answer coming last.
    auto thread = start_scroll_ui(std::move(start));
    if (auto* e = std::get_if<std::string>(&thread)) {
        set_overlay_windows({});
        restore_overlays();
        mark_collection_capturing();
        claim->release();
        answer_text(c, *e);
        return;
    }
    // From here the UI thread's tail releases the flag, whatever happens.
    claim->handed_over = true;
    std::thread ui = std::move(std::get<std::thread>(thread));
    // No value means that four seconds passed without a report; an empty inner optional means that
    // the UI has started; a text is the reason it failed.
    const auto first = report->wait(std::chrono::seconds(4));
    if (first && !first->has_value()) {
        // The capture goes on by itself from here; the command answers now and does not wait for
        // its end.
        ui.detach();
        c.resolve_null();
        return;
    }
    // The thread may still be starting up, so it is told to cancel and then joined. The overlays
    // come back only after it has ended, and the join has no time limit of its own.
    scroll_cancel_requested.store(true);
    ui.join();
    restore_overlays();
    mark_collection_capturing();
    answer_text(c, first && first->has_value() ? **first : std::string("滚动选取窗口未能启动，请重试"));
}

void scroll_begin(const Call& c) {
    const Rect& region = c.rect("region");
    constexpr auto kMax = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    // Keeps the casts to 32-bit signed sizes below in range.
    if (region.width > kMax || region.height > kMax) return answer_text(c, "截图区域过大");
    auto monitors = list_monitors();
    if (!monitors) return c.reject(monitors.error());
    const MonitorInfo* primary = scroll_primary_monitor(monitors.value());
    if (!primary) return answer_text(c, "未找到主屏幕");
    const ScrollUiConfig ui = scroll_ui_config(monitors.value());
    // Relative to the primary monitor: a region at x 2020 with that monitor at 1920 gives 100. The
    // difference is taken in 64 bits and tested by `fits` before it is narrowed.
    const std::int64_t rel_x = static_cast<std::int64_t>(region.x) - primary->x;
    const std::int64_t rel_y = static_cast<std::int64_t>(region.y) - primary->y;
    auto fits = [](std::int64_t v) {
        return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
    };
    const std::int32_t screen_w = static_cast<std::int32_t>(std::min<std::uint32_t>(primary->width, kMax));
    const std::int32_t screen_h = static_cast<std::int32_t>(std::min<std::uint32_t>(primary->height, kMax));
    if (!fits(rel_x) || !fits(rel_y)) return answer_text(c, kScrollRegionRefused);
    const ScrollRect relative{static_cast<std::int32_t>(rel_x), static_cast<std::int32_t>(rel_y),
                              static_cast<std::int32_t>(region.width), static_cast<std::int32_t>(region.height)};
    // All checks on the region come before the claim, so a refusal up to here has nothing to undo.
    if (auto refused = validate_scroll_region(relative, screen_w, screen_h, ui)) return answer_text(c, *refused);
    if (auto r = claim_scroll_active(); !r) return c.reject(r.error());
    auto claim = std::make_shared<ScrollClaim>();
    // Clears a cancel request left by an earlier run. Done before the claim, it could wipe out the
    // cancel of a capture still running.
    scroll_cancel_requested.store(false);
    set_overlay_windows(collect_overlay_windows());

    ScrollStart start;
    start.services = make_services();
    start.ui = ui;
    // Unlike `relative`, this keeps desktop coordinates; the primary monitor's origin is passed
    // along with it.
    start.region = ScrollRect{region.x, region.y, relative.width, relative.height};
    start.primary_x = primary->x;
    start.primary_y = primary->y;
    start.screen_width = screen_w;
    start.screen_height = screen_h;
    // The callback shares ownership of the claim, so the flag is released even if it is destroyed
    // without being called. It is mutable because it moves the claim and `start` onward.
    hide_capture_overlay([c, claim, start = std::move(start)](VoidRes hidden) mutable {
        if (!hidden) {
            set_overlay_windows({});
            restore_overlays();
            claim->release();
            c.reject(hidden.error());
            return;
        }
        start_ui_thread(c, std::move(claim), std::move(start));
    });
}

}  // namespace

std::shared_ptr<ScrollServices> make_app_scroll_services(std::function<void(PopupAnchor)> feedback) {
    return std::make_shared<AppScrollServices>(std::move(feedback));
}

// Takes effect at the next scroll_begin; a running capture keeps the services it was given. An
// empty function brings back the app's own services.
void set_scroll_services_factory(std::function<std::shared_ptr<ScrollServices>()> make) {
    std::lock_guard<std::mutex> g(g_factory_mu);
    g_factory = std::move(make);
}

void register_scroll_commands() {
    register_commands({
        {"scroll_begin", Launch::Async, false, false, {{"region", ArgType::Rect}}, scroll_begin},
    });
}

}  // namespace glimmora
