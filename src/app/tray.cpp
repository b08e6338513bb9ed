/*
 * Runs the tray icon with its menu window, and registers the global hot keys. The menu page must
 * report its height before the menu can be placed: the window first loads off the desktop,
 * resize_tray_menu marks it ready, and an open that was waiting is then completed at the
 * remembered click. Later opens place and show the window directly, and a loss of focus hides it.
 * register_hotkeys compares the keys the settings ask for with those already held and changes the
 * difference. Its result is stored in the shared state, and a copy of the held keys lets
 * is_capture_hotkey answer without waiting for a registration run.
 */
#include "app/tray.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>

#include "app/accelerator.h"
#include "app/app.h"
#include "app/commands.h"
#include "app/folders.h"
#include "app/overlays.h"
#include "app/windows.h"
#include "config/config_record.h"
#include "config/default_icon.h"
#include "platform/hotkeys.h"
#include "platform/platform.h"
#include "platform/tray.h"
#include "util/files.h"
#include "util/log.h"

namespace glimmora {

namespace {

// The tray menu's process-wide values, each behind its own small lock.
struct TrayMenuState {
    // `ready` means that the page has reported a usable height; `pending` means that an open is
    // waiting for that report. One lock covers both because their changes must be seen together.
    std::mutex flags_mu;
    bool ready = false;
    bool pending = false;
    std::mutex point_mu;
    // The click that the menu was last opened for, kept so that a height report can place the menu
    // again. Hiding the menu clears it.
    std::optional<std::pair<std::int32_t, std::int32_t>> open_point;
    std::mutex height_mu;
    // Height before scaling. It starts at the height the window is built with and is replaced by
    // the page's reports.
    double last_height = 300.0;
    std::mutex hide_mu;
    std::optional<std::chrono::steady_clock::time_point> last_auto_hide;
};

TrayMenuState& menu() {
    static TrayMenuState s;
    return s;
}

std::unique_ptr<platform::TrayIcon> g_tray;

std::uint32_t clamp_u32(double v) {
    // Written as a negation so that NaN also gives 0; converting NaN or an out-of-range double to
    // an integer is undefined behaviour.
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

}  // namespace

// Fractions are cut toward zero, so 12.9 gives 12 and -12.9 gives -12. NaN gives 0, and values
// beyond the range stop at its ends.
std::int32_t saturate_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

TrayMenuGeometry tray_menu_geometry(std::int32_t x, std::int32_t y, double last_height,
                                    const std::optional<MonitorRectF>& m, double window_scale) {
    const double s = m ? m->scale : window_scale;
    const std::uint32_t w = clamp_u32(std::round(284.0 * s));
    // The floor of 80 applies after scaling, so it is in physical pixels.
    const std::uint32_t h = std::max<std::uint32_t>(clamp_u32(std::round(last_height * s)), 80);
    const std::int64_t g = m ? saturate_i32(8.0 * s) : 8;
    // The sums use 64 bits so that extreme click coordinates cannot overflow before the result is
    // saturated.
    std::int64_t x0 = static_cast<std::int64_t>(x) - static_cast<std::int64_t>(w) / 2;
    std::int64_t y0 = static_cast<std::int64_t>(y) - (g + static_cast<std::int64_t>(h));
    if (m) {
        const std::int64_t min_x = static_cast<std::int64_t>(m->x) + g;
        // On a monitor too narrow for the menu the upper bound would fall below the lower one,
        // which std::clamp does not allow; the menu then starts at min_x.
        const std::int64_t max_x = std::max<std::int64_t>(static_cast<std::int64_t>(m->x) + m->width - w - g, min_x);
        x0 = std::clamp(x0, min_x, max_x);
        const std::int64_t min_y = static_cast<std::int64_t>(m->y) + g;
        // Goes below the click when there is no room above: with a gap of 12 and a click at y = 10
        // near the top edge, the menu starts at 22.
        const std::int64_t choice = y0 >= min_y ? y0 : static_cast<std::int64_t>(y) + g;
        const std::int64_t max_y = std::max<std::int64_t>(static_cast<std::int64_t>(m->y) + m->height - h - g, min_y);
        y0 = std::clamp(choice, min_y, max_y);
    }
    return {saturate_i32(static_cast<double>(x0)), saturate_i32(static_cast<double>(y0)), w, h};
}

namespace {

shell::Status place_tray_menu(const shell::Window& w, std::int32_t x, std::int32_t y) {
    std::optional<MonitorRectF> m;
    // When no monitor is found at the point, the window's own scale is used, or 1.0 if that fails
    // too, and the position is not clamped.
    if (auto b = monitor_at_point(x, y)) m = MonitorRectF{b->scale, b->x, b->y, b->width, b->height};
    double window_scale = 1.0;
    if (!m)
        if (auto s = w.scale_factor()) window_scale = s.value();
    double last;
    {
        std::lock_guard<std::mutex> g(menu().height_mu);
        last = menu().last_height;
    }
    const auto geo = tray_menu_geometry(x, y, last, m, window_scale);
    if (auto r = w.set_size({geo.width, geo.height}); !r) return r;
    return w.set_position({geo.x, geo.y});
}

bool tray_menu_visible() {
    auto w = shell::get_window("tray-menu");
    if (!w) return false;
    auto v = w->is_visible();
    return v && v.value();
}

void emit_tray_menu_opened() { (void)shell::emit_to("tray-menu", "pavolkin://tray-menu-opened", "null"); }

void on_tray_icon_event(const platform::TrayClick& click) {
    if (click.button == platform::TrayClick::Button::Left) {
        (void)open_capture_overlay();
        return;
    }
    if (click.button != platform::TrayClick::Button::Right) return;
    const std::int32_t x = saturate_i32(click.x), y = saturate_i32(click.y);
    bool pending, ready;
    {
        std::lock_guard<std::mutex> g(menu().flags_mu);
        pending = menu().pending;
        ready = menu().ready;
    }
    // A second right click cancels an open that is still waiting for its page, just as it closes a
    // menu already shown.
    if (pending) return hide_tray_menu();
    if (ready && tray_menu_visible()) return hide_tray_menu();
    {
        std::lock_guard<std::mutex> g(menu().hide_mu);
        // The click that took the focus from an open menu has just hidden it; it must not
        // open it again.
        if (menu().last_auto_hide &&
            std::chrono::steady_clock::now() - *menu().last_auto_hide < std::chrono::milliseconds(300))
            return;
    }
    if (auto r = open_tray_menu(x, y); !r) {
        log_line("[bandeja] no se ha podido abrir el menú: " + r.error().display());
        (void)show_settings_window();
    }
}

Res<shell::Window> tray_menu_window() {
    // An existing window is reused, so its page need not load again for each open.
    if (auto w = shell::get_window("tray-menu")) return *w;
    auto b = floating_window_builder("tray-menu", "tray-menu.html");
    b.width = 284;
    b.height = 300;
    b.focus = false;
    b.focusable = false;
    // Placed and sized by explicit geometry on every open, which a window manager must not
    // second-guess.
    b.kind = shell::WindowKind::Popup;
    // A menu that waited off the desktop for its page comes on with its picture at once.
    b.keep_contents_off_screen = true;
    auto built = shell::build_window(b);
    if (!built) return AppError::shell(built.error().message);
    round_window_corners(built.value());
    return built.value();
}

// Just off the desktop, where the page loads and measures itself unseen.
shell::Status show_off_desktop(const shell::Window& w) {
    std::int32_t right = 0, bottom = 0;
    for (const auto& m : shell::available_monitors()) {
        // The furthest right and bottom edges of the monitors, at least 0. A single 1920 by 1080
        // monitor at the origin puts the window at (2020, 1180).
        right = std::max(right, m.x + m.width);
        bottom = std::max(bottom, m.y + m.height);
    }
    if (auto r = w.set_position({right + 100, bottom + 100}); !r) return r;
    return w.show();
}

}  // namespace

void warm_up_tray_menu() {
    auto w = tray_menu_window();
    if (!w) {
        log_line("[bandeja] no se ha podido preparar el menú: " + w.error().display());
        return;
    }
    // Its height report marks the menu ready and hides it (resize_tray_menu): the first right
    // click places and shows a painted menu.
    if (auto r = show_off_desktop(w.value()); !r)
        log_line("[bandeja] no se ha podido preparar el menú: " + AppError::shell(r.error().message).display());
}

VoidRes open_tray_menu(std::int32_t x, std::int32_t y) {
    auto built = tray_menu_window();
    if (!built) return built.error();
    std::optional<shell::Window> w = built.value();
    {
        std::lock_guard<std::mutex> g(menu().point_mu);
        // Stored before `pending` is set, so that a height report that finds an open waiting also
        // finds its point.
        menu().open_point = std::make_pair(x, y);
    }
    bool ready;
    {
        std::lock_guard<std::mutex> g(menu().flags_mu);
        ready = menu().ready;
        // Set under the same lock that read `ready`: a report arriving between the two steps would
        // otherwise be missed and leave the menu waiting.
        menu().pending = !ready;
    }
    if (ready) {
        (void)set_exclude_from_capture(*w, false);
        // The window is built unfocusable, so this has to come before it is shown and grabs the
        // input.
        if (auto r = w->set_focusable(true); !r) return AppError::shell(r.error().message);
        if (auto r = place_tray_menu(*w, x, y); !r) return AppError::shell(r.error().message);
        if (auto r = w->show(); !r) return AppError::shell(r.error().message);
        // Focus for a menu that no window manager manages: keys and a click elsewhere reach it.
        if (auto r = w->grab_input(true); !r) return AppError::shell(r.error().message);
        emit_tray_menu_opened();
        return Ok{};
    }
    // First open: load the page just off the desktop so it can measure itself first.
    if (auto r = show_off_desktop(*w); !r) return AppError::shell(r.error().message);
    // Nothing is visible yet. The resize_tray_menu handler sees `pending` and calls this function
    // again with the stored point.
    return Ok{};
}

void hide_tray_menu() {
    {
        std::lock_guard<std::mutex> g(menu().flags_mu);
        // Cancels an open that is still waiting: the next height report marks the menu ready but
        // does not show it.
        menu().pending = false;
    }
    {
        std::lock_guard<std::mutex> g(menu().point_mu);
        menu().open_point.reset();
    }
    if (auto w = shell::get_window("tray-menu")) (void)w->hide();
}

void on_tray_menu_window_event(const shell::WindowEvent& ev) {
    if (ev.kind != shell::WindowEvent::Kind::Unfocused) return;
    bool ready;
    {
        std::lock_guard<std::mutex> g(menu().flags_mu);
        ready = menu().ready;
    }
    // Losing focus before the page has reported must not hide the window, as that would cancel the
    // waiting open.
    if (!ready || !tray_menu_visible()) return;
    {
        std::lock_guard<std::mutex> g(menu().hide_mu);
        // Noted before hiding, so that the tray click that took the focus finds the time and does
        // not reopen the menu within 300 ms.
        menu().last_auto_hide = std::chrono::steady_clock::now();
    }
    hide_tray_menu();
}

VoidRes build_tray_icon() {
    platform::TrayOptions o;
    o.id = "pavolkin";
    o.tooltip = "pavolkin";
    o.icon = default_window_icon();
    o.on_click = on_tray_icon_event;
    auto t = platform::create_tray_icon(std::move(o));
    if (!t) return AppError::shell(t.error().display());
    // The global keeps the icon alive after this function returns.
    g_tray = std::move(t).value();
    return Ok{};
}

// ------------------------------------------------------------------------------- hot keys

namespace {

struct Registered {
    Accelerator accel;
    platform::HotkeyId id;
};

std::mutex g_hotkeys_mu;  // held for a whole registration run
std::vector<Registered> g_registered;
// What is registered, for the main thread to compare keys with: a registration run waits on the
// main thread while it holds the lock above.
std::mutex g_held_mu;
std::vector<Accelerator> g_held;

void on_capture_hotkey() {
    if (auto r = open_capture_overlay(CaptureTrigger::HotKey); !r)
        log_line("no se ha podido abrir el overlay: " + r.error().display());
}

}  // namespace

// Can be called again after a settings change: keys that are both held and wanted are left alone,
// so they are not released in between.
ShortcutStatus register_hotkeys() {
    auto& st = app_state();
    std::lock_guard<std::mutex> lock(g_hotkeys_mu);
    // Copied after the run lock is taken, so that of two overlapping runs the later one does not
    // work from older settings.
    const Settings s = st.settings_copy();

    std::vector<std::string> texts = {s.capture_shortcut};
    if (s.print_screen_capture) texts.push_back("PrintScreen");
    if (s.take_win_shift_s) texts.push_back("Super+Shift+KeyS");
    std::vector<Accelerator> wanted;
    for (const auto& t : texts) {
        auto a = parse_accelerator(t);
        if (!a) continue;
        // A capture shortcut that is itself PrintScreen is registered once, and both status flags
        // are then answered from that one entry.
        if (std::find(wanted.begin(), wanted.end(), *a) != wanted.end()) continue;
        wanted.push_back(*a);
    }

    for (auto it = g_registered.begin(); it != g_registered.end();) {
        if (std::find(wanted.begin(), wanted.end(), it->accel) != wanted.end()) {
            ++it;
            continue;
        }
        if (auto r = platform::unregister_hotkey(it->id); !r) {
            log_line("hotkey unregister failed: " + r.error().display());
            // The system may still hold this key, so it stays in the list and the next run tries
            // to release it again.
            ++it;
        } else {
            it = g_registered.erase(it);
        }
    }
    for (const auto& a : wanted) {
        if (std::any_of(g_registered.begin(), g_registered.end(), [&](const auto& r) { return r.accel == a; }))
            continue;
        auto id = platform::register_hotkey(a.modifiers, a.keysym, on_capture_hotkey);
        if (!id) {
            log_line("hotkey registration failed: " + id.error().display());
            // One refused key does not stop the others. It stays out of the list, so its status is
            // false and a later run tries again.
            continue;
        }
        g_registered.push_back({a, id.value()});
    }

    {
        std::lock_guard<std::mutex> g(g_held_mu);
        g_held.clear();
        for (const auto& r : g_registered) g_held.push_back(r.accel);
    }

    auto held = [&](const std::string& text) {
        auto a = parse_accelerator(text);
        return a && std::any_of(g_registered.begin(), g_registered.end(), [&](const auto& r) { return r.accel == *a; });
    };
    ShortcutStatus status;
    status.capture = held(s.capture_shortcut);
    // The setting is tested as well, because the key may still be held after the takeover was
    // switched off, after a failed release or as the capture shortcut.
    status.print_screen = s.print_screen_capture && held("PrintScreen");
    status.win_shift_s = s.take_win_shift_s && held("Super+Shift+KeyS");
    {
        std::unique_lock g(st.shortcut_mu);
        st.shortcut_status = status;
    }
    return status;
}

bool is_capture_hotkey(unsigned keycode, unsigned modifiers) {
    std::vector<Accelerator> held;
    {
        // Copied so that the platform checks run without the lock.
        std::lock_guard<std::mutex> g(g_held_mu);
        held = g_held;
    }
    return std::any_of(held.begin(), held.end(), [&](const Accelerator& a) {
        return platform::is_shortcut_key(a.modifiers, a.keysym, keycode, modifiers);
    });
}

// ------------------------------------------------------------------------------- commands

void register_tray_commands() {
    register_commands({
        {"shortcut_status", Launch::Async, false, true, {},
         [](const Call& c) {
             auto& st = app_state();
             std::shared_lock g(st.shortcut_mu);
             c.resolve_json(shortcut_status_json(st.shortcut_status));
         }},
        {"tray_menu_state", Launch::Async, false, false, {},
         [](const Call& c) {
             OrderedJson j = OrderedJson::object();
             j["version"] = kVersion;
             j["captureShortcut"] = app_state().settings_copy().capture_shortcut;
             // Invalid UTF-8 in the shortcut text is replaced; the default handler would throw.
             c.resolve_json(j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
         }},
        {"resize_tray_menu", Launch::Async, false, false, {{"height", ArgType::Number}},
         [](const Call& c) {
             const double height = c.number("height");
             // Answered before the checks, so the page gets null even for a height that is
             // ignored.
             c.resolve_null();
             if (!std::isfinite(height) || height < 80) return;
             auto w = shell::get_window("tray-menu");
             if (!w) return;
             bool was_pending;
             {
                 std::lock_guard<std::mutex> hg(menu().height_mu);
                 bool ready;
                 {
                     std::lock_guard<std::mutex> fg(menu().flags_mu);
                     ready = menu().ready;
                 }
                 // A repeated height is ignored only once the menu is ready: a first report of
                 // exactly 300 equals the starting value and must still mark it ready.
                 if (height == menu().last_height && ready) return;
                 menu().last_height = height;
             }
             {
                 std::lock_guard<std::mutex> g(menu().flags_mu);
                 // Read and cleared under one lock, so that two reports cannot both complete the
                 // same open. `ready` must be set before open_tray_menu runs, or the window would
                 // go off the desktop again.
                 was_pending = menu().pending;
                 menu().ready = true;
                 menu().pending = false;
             }
             std::optional<std::pair<std::int32_t, std::int32_t>> point;
             {
                 std::lock_guard<std::mutex> g(menu().point_mu);
                 point = menu().open_point;
             }
             if (was_pending) {
                 if (point)
                     if (auto r = open_tray_menu(point->first, point->second); !r)
                         log_line("[tray-menu] first show failed: " + r.error().display());
                 return;
             }
             auto visible = w->is_visible();
             auto focused = w->is_focused();
             // An open menu that changed height is placed again from its click. One without focus
             // is hidden, which also ends the warm-up, where the window was shown off the desktop.
             if (visible && focused && visible.value() && focused.value()) {
                 if (point) (void)place_tray_menu(*w, point->first, point->second);
             } else {
                 (void)w->hide();
             }
         }},
        {"tray_menu_action", Launch::Async, false, false, {{"action", ArgType::Text}},
         [](const Call& c) {
             // Hidden before the action runs, so the menu does not stay over what the action
             // opens. An unknown action still closes it and is answered null.
             hide_tray_menu();
             const auto& action = c.text("action");
             if (action == "quit") {
                 exit_app();
             } else if (action == "capture") {
                 (void)open_capture_overlay();
             } else if (action == "folder") {
                 const auto dir = app_state().settings_copy().save_directory;
                 (void)create_dirs(dir);
                 // The menu is already gone and the page asked for nothing back: without a
                 // window of its own the failure would go unseen.
                 if (auto r = open_folder_in_explorer(dir); !r)
                     platform::current().show_error_notice(
                         "Glimmora", "No se ha podido abrir la carpeta " + dir + ": " + r.error().display());
             } else if (action == "settings") {
                 (void)show_settings_window();
             }
             c.resolve_null();
         }},
    });
}

}  // namespace glimmora
