// Input grabs. No window manager hands the keyboard to an override-redirect window, so a popup
// the user works in (a capture overlay, a menu) takes it with an active grab instead. The grab is
// the process's only one: taking it for one window drops it from any other, and it ends when its
// window is hidden or destroyed, when the app releases it, or (with the pointer grabbed too) on a
// press outside the window.
#include <algorithm>
#include <functional>
#include <string>

#include "shell/internal.h"

namespace shell::detail {
namespace {

// Another client may hold the keyboard for a moment (the hot key's own passive grab until the
// key is released, a window manager's key binding): keep asking for this long.
constexpr gint64 kRetryForUs = 1000 * 1000;
constexpr guint kRetryEveryMs = 20;

struct GrabState {
    std::string label;  // empty: no grab wanted
    bool pointer = false;
    bool held = false;  // the X server granted it
    guint retry = 0;
    gint64 deadline = 0;
};

GrabState& state() {
    static GrabState s;
    return s;
}

GdkSeat* seat_of(GdkWindow* gw) { return gdk_display_get_default_seat(gdk_window_get_display(gw)); }

std::function<bool(const std::string&)>& grab_gate() {
    static auto* g = new std::function<bool(const std::string&)>;
    return *g;
}

// The keyboard never goes to another window of ours while grabbed (owner events off); the
// pointer does (owner events on), so the app's other windows stay clickable under a menu.
GdkGrabStatus try_grab(WindowEntry& e, bool pointer) {
    GdkWindow* gw = gtk_widget_get_window(e.window);
    if (!gw || !gdk_window_is_viewable(gw)) return GDK_GRAB_NOT_VIEWABLE;
    GdkSeat* seat = seat_of(gw);
    GdkDevice* keyboard = gdk_seat_get_keyboard(seat);
    if (!keyboard) return GDK_GRAB_FAILED;
    if (auto& gate = grab_gate(); gate && !gate(e.label)) return GDK_GRAB_ALREADY_GRABBED;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GdkGrabStatus s = gdk_device_grab(keyboard, gw, GDK_OWNERSHIP_NONE, FALSE,
                                      static_cast<GdkEventMask>(GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK), nullptr,
                                      GDK_CURRENT_TIME);
    if (s == GDK_GRAB_SUCCESS && pointer) {
        GdkDevice* mouse = gdk_seat_get_pointer(seat);
        s = mouse ? gdk_device_grab(mouse, gw, GDK_OWNERSHIP_NONE, TRUE,
                                    static_cast<GdkEventMask>(GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                                              GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK |
                                                              GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK),
                                    nullptr, GDK_CURRENT_TIME)
                  : GDK_GRAB_FAILED;
        if (s != GDK_GRAB_SUCCESS) gdk_device_ungrab(keyboard, GDK_CURRENT_TIME);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    return s;
}

// Only the devices this grab took: ungrabbing a pointer we never grabbed would end the implicit
// grab of a press in progress (a selection being dragged on an overlay).
void ungrab_devices(WindowEntry* e, bool pointer) {
    GdkDisplay* display = e && gtk_widget_get_window(e->window) ? gdk_window_get_display(gtk_widget_get_window(e->window))
                                                                 : gdk_display_get_default();
    if (!display) return;
    GdkSeat* seat = gdk_display_get_default_seat(display);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (GdkDevice* keyboard = gdk_seat_get_keyboard(seat)) gdk_device_ungrab(keyboard, GDK_CURRENT_TIME);
    if (pointer)
        if (GdkDevice* mouse = gdk_seat_get_pointer(seat)) gdk_device_ungrab(mouse, GDK_CURRENT_TIME);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gdk_display_flush(display);
}

void stop_retrying() {
    auto& s = state();
    if (s.retry) g_source_remove(s.retry);
    s.retry = 0;
}

gboolean retry_grab(gpointer) {
    auto& s = state();
    WindowEntry* e = s.label.empty() ? nullptr : find_window(s.label);
    if (!e) {
        s.retry = 0;
        s.label.clear();
        return G_SOURCE_REMOVE;
    }
    if (try_grab(*e, s.pointer) == GDK_GRAB_SUCCESS) {
        s.held = true;
        s.retry = 0;
        return G_SOURCE_REMOVE;
    }
    if (g_get_monotonic_time() < s.deadline) return G_SOURCE_CONTINUE;
    log_line("shell: the keyboard stays with another program; window " + s.label + " gets no keys");
    s.retry = 0;
    s.label.clear();
    return G_SOURCE_REMOVE;
}

void drop_current() {
    auto& s = state();
    stop_retrying();
    if (s.held) ungrab_devices(s.label.empty() ? nullptr : find_window(s.label), s.pointer);
    s = GrabState{};
}

// A popup being moved by the pointer: no window manager moves an override-redirect window, so
// the shell does it while the button that started the move is held.
struct Move {
    std::string label;
    double start_x = 0, start_y = 0;  // pointer, root coordinates
    int origin_x = 0, origin_y = 0;   // window, logical pixels
};

Move& move() {
    static Move m;
    return m;
}

void end_move(GdkWindow* gw) {
    move() = Move{};
    GdkDisplay* display = gw ? gdk_window_get_display(gw) : gdk_display_get_default();
    if (!display) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (GdkDevice* mouse = gdk_seat_get_pointer(gdk_display_get_default_seat(display)))
        gdk_device_ungrab(mouse, GDK_CURRENT_TIME);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

gboolean on_move_motion(GtkWidget* w, GdkEventMotion* ev, gpointer) {
    WindowEntry* e = move().label.empty() ? nullptr : find_window(move().label);
    if (!e || e->window != w) return FALSE;
    const int scale = std::max(1, gtk_widget_get_scale_factor(w));
    gtk_window_move(GTK_WINDOW(w), move().origin_x + static_cast<int>((ev->x_root - move().start_x) / scale),
                    move().origin_y + static_cast<int>((ev->y_root - move().start_y) / scale));
    return TRUE;
}

gboolean on_move_release(GtkWidget* w, GdkEventButton*, gpointer) {
    WindowEntry* e = move().label.empty() ? nullptr : find_window(move().label);
    if (!e || e->window != w) return FALSE;
    end_move(gtk_widget_get_window(w));
    return TRUE;
}

}  // namespace

bool press_still_held(const WindowEntry& e) {
    GdkWindow* gw = gtk_widget_get_window(e.window);
    GdkDevice* mouse = gw ? gdk_seat_get_pointer(seat_of(gw)) : nullptr;
    if (!mouse) return false;
    GdkModifierType mask{};
    gdk_device_get_state(mouse, gw, nullptr, &mask);
    const guint button_mask = e.press_button >= 1 && e.press_button <= 5 ? GDK_BUTTON1_MASK << (e.press_button - 1) : 0;
    return (mask & button_mask) != 0;
}

void watch_popup_moves(WindowEntry& e) {
    g_signal_connect(e.window, "motion-notify-event", G_CALLBACK(on_move_motion), nullptr);
    g_signal_connect(e.window, "button-release-event", G_CALLBACK(on_move_release), nullptr);
}

bool move_popup_with_pointer(WindowEntry& e) {
    GdkWindow* gw = gtk_widget_get_window(e.window);
    if (!gw || !gdk_window_is_viewable(gw)) return false;
    GdkDevice* mouse = gdk_seat_get_pointer(seat_of(gw));
    if (!mouse) return false;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const GdkGrabStatus s =
        gdk_device_grab(mouse, gw, GDK_OWNERSHIP_NONE, FALSE,
                        static_cast<GdkEventMask>(GDK_POINTER_MOTION_MASK | GDK_BUTTON_RELEASE_MASK), nullptr,
                        GDK_CURRENT_TIME);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (s != GDK_GRAB_SUCCESS) return false;
    Move m;
    m.label = e.label;
    m.start_x = e.press_x_root;
    m.start_y = e.press_y_root;
    gtk_window_get_position(GTK_WINDOW(e.window), &m.origin_x, &m.origin_y);
    move() = m;
    return true;
}

bool holds_grab(const WindowEntry& e) {
    const auto& s = state();
    return !s.label.empty() && s.label == e.label;
}

void grab_input(WindowEntry& e, bool pointer) {
    auto& s = state();
    if (holds_grab(e) && (s.pointer || !pointer) && (s.held || s.retry)) return;
    drop_current();
    s.label = e.label;
    s.pointer = pointer;
    if (try_grab(e, pointer) == GDK_GRAB_SUCCESS) {
        s.held = true;
        return;
    }
    s.deadline = g_get_monotonic_time() + kRetryForUs;
    s.retry = g_timeout_add(kRetryEveryMs, retry_grab, nullptr);
}

void release_grab_of(const WindowEntry& e) {
    if (holds_grab(e)) drop_current();
}

void drop_pending_grab_of(const WindowEntry& e) {
    if (holds_grab(e) && !state().held) drop_current();
}

bool on_grabbing_press(WindowEntry& e, double x_root, double y_root) {
    const auto& s = state();
    if (!holds_grab(e) || !s.pointer || !s.held) return false;
    GdkWindow* gw = gtk_widget_get_window(e.window);
    if (!gw) return false;
    int x = 0, y = 0;
    gdk_window_get_origin(gw, &x, &y);
    const int w = gdk_window_get_width(gw), h = gdk_window_get_height(gw);
    if (x_root >= x && x_root < x + w && y_root >= y && y_root < y + h) return false;
    drop_current();
    return true;
}

}  // namespace shell::detail

namespace shell {

void set_keyboard_grab_gate(std::function<bool(const std::string& label)> gate) {
    detail::grab_gate() = std::move(gate);
}

}  // namespace shell
