#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "shell/internal.h"

namespace shell {
namespace detail {
namespace {

// Owned and changed on the main thread; the mutex lets other threads read the labels.
struct Registry {
    std::mutex mu;
    std::vector<std::unique_ptr<WindowEntry>> entries;  // creation order
};

Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

void notify_window(WindowEvent::Kind kind, const std::string& label, bool* prevent = nullptr) {
    auto& hooks = app().hooks;
    if (hooks.on_window_event) hooks.on_window_event(WindowEvent{kind, label, prevent});
}

int scale_of(GtkWidget* w) { return std::max(1, gtk_widget_get_scale_factor(w)); }

int to_logical(double physical, int scale) {
    return static_cast<int>(std::lround(physical / scale));
}

// Through GTK rather than on the GdkWindow: GTK re-applies its own idea of the shape on
// realize and map, so only the widget's shape survives.
void apply_input_shape(WindowEntry& e) {
    if (e.ignore_mouse) {
        cairo_region_t* empty = cairo_region_create();
        gtk_widget_input_shape_combine_region(e.window, empty);
        cairo_region_destroy(empty);
    } else {
        gtk_widget_input_shape_combine_region(e.window, nullptr);
    }
    // Pointer input that follows must already meet the new shape.
    if (GdkWindow* gw = gtk_widget_get_window(e.window)) gdk_display_sync(gdk_window_get_display(gw));
}

// The window's bounding shape: a rectangle with quarter circles cut from its corners.
cairo_region_t* rounded_region(int width, int height, int radius) {
    cairo_region_t* region = cairo_region_create();
    radius = std::min({radius, width / 2, height / 2});
    for (int y = 0; y < height; ++y) {
        int inset = 0;
        const int from_edge = y < radius ? y : (y >= height - radius ? height - 1 - y : -1);
        if (from_edge >= 0) {
            const double dy = radius - from_edge - 0.5;
            inset = static_cast<int>(std::ceil(radius - std::sqrt(std::max(0.0, double(radius) * radius - dy * dy))));
        }
        const cairo_rectangle_int_t row{inset, y, std::max(0, width - 2 * inset), 1};
        cairo_region_union_rectangle(region, &row);
    }
    return region;
}

void apply_corner_shape(WindowEntry& e) {
    if (e.corner_radius <= 0 || e.builder.decorations) return;
    GdkWindow* gw = gtk_widget_get_window(e.window);
    if (!gw) return;
    const int w = gdk_window_get_width(gw), h = gdk_window_get_height(gw);
    if (w == e.shaped_width && h == e.shaped_height) return;
    e.shaped_width = w;
    e.shaped_height = h;
    cairo_region_t* region = rounded_region(w, h, e.corner_radius);
    gdk_window_shape_combine_region(gw, region, 0, 0);
    cairo_region_destroy(region);
}

gboolean on_configure(GtkWidget* w, GdkEventConfigure*, gpointer) {
    if (WindowEntry* e = find_by_widget(w)) apply_corner_shape(*e);
    return FALSE;
}

void apply_geometry_hints(WindowEntry& e) {
    GdkGeometry geom{};
    int flags = 0;
    if (e.fixed_width > 0) {
        geom.min_width = geom.max_width = e.fixed_width;
        geom.min_height = geom.max_height = e.fixed_height;
        flags |= GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
    } else if (e.builder.min_width || e.builder.min_height) {
        geom.min_width = static_cast<int>(std::lround(e.builder.min_width.value_or(1)));
        geom.min_height = static_cast<int>(std::lround(e.builder.min_height.value_or(1)));
        flags |= GDK_HINT_MIN_SIZE;
    }
    if (e.builder.position) flags |= GDK_HINT_USER_POS;
    gtk_window_set_geometry_hints(GTK_WINDOW(e.window), nullptr, &geom, static_cast<GdkWindowHints>(flags));
}

// Popups do not shrink below their view's request, so for them the request is the size. A
// window the user cannot resize is pinned by its size hints (minimum = maximum = the size asked
// for) rather than by GTK's own fixed-size mode, which takes the view's preferred size, that is
// the laid-out page, and so could never shrink under its page.
void apply_size(WindowEntry& e, int width, int height) {
    width = std::max(1, width);
    height = std::max(1, height);
    if (e.builder.kind == WindowKind::Popup || !e.builder.resizable) {
        // A row less while the view's picture is renewed (see renew_picture).
        e.renew_shrunk = e.renew_token && height > 1;
        gtk_widget_set_size_request(GTK_WIDGET(e.view), width, height - (e.renew_shrunk ? 1 : 0));
    }
    if (e.builder.kind == WindowKind::Normal && !e.builder.resizable) {
        e.fixed_width = width;
        e.fixed_height = height;
        apply_geometry_hints(e);
    }
    gtk_window_resize(GTK_WINDOW(e.window), width, height);
}

// ------------------------------------------------------------------ signal handlers

// The one path of every close request, the window manager's and the page's: true when the
// window stays, because the app core kept it, a page that decides on its own closing was told,
// or the window is gone already.
bool keep_after_close_request(GtkWidget* win, const std::string& label) {
    bool prevent = false;
    notify_window(WindowEvent::Kind::CloseRequested, label, &prevent);
    if (prevent) return true;
    WindowEntry* e = find_by_widget(win);  // the hook may have closed it
    if (!e) return true;
    if (!is_listening(*e, kCloseRequestedEvent)) return false;
    deliver_event(kCloseRequestedEvent, close_requested_script(), &e->label);
    return true;
}

gboolean on_delete(GtkWidget* w, GdkEvent*, gpointer) {
    WindowEntry* e = find_by_widget(w);
    if (!e) return FALSE;
    return keep_after_close_request(w, e->label) ? TRUE : FALSE;
}

gboolean on_focus_in(GtkWidget* w, GdkEvent*, gpointer) {
    if (WindowEntry* e = find_by_widget(w)) notify_window(WindowEvent::Kind::Focused, e->label);
    return FALSE;
}

gboolean on_focus_out(GtkWidget* w, GdkEvent*, gpointer) {
    if (WindowEntry* e = find_by_widget(w)) notify_window(WindowEvent::Kind::Unfocused, e->label);
    return FALSE;
}

// A hidden window can hold no grab (the X server ends it too; this keeps our record true).
void on_unmap(GtkWidget* w, gpointer) {
    if (WindowEntry* e = find_by_widget(w)) release_grab_of(*e);
}

// The web view hands every key its page left unhandled back to GTK once the page has seen it,
// and passes over the next key it gets, taking it for that hand-back. GTK drops a key event of
// a window that is no longer viewable, so when a window hides before the page has answered (a
// key that closes it, say) the hand-back never arrives and the first key after the next show
// would never reach the page. The dropped hand-backs are kept and given back when it shows.
gint keep_dropped_keys(GtkWidget*, GdkEventKey* ev, gpointer) {
    if (!ev->window || gdk_window_is_viewable(ev->window)) return FALSE;
    GdkWindow* top = gdk_window_get_toplevel(ev->window);
    auto& r = registry();
    std::lock_guard<std::mutex> lk(r.mu);
    for (auto& e : r.entries)
        if (gtk_widget_get_window(e->window) == top) {
            e->dropped_keys.push_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(ev)));
            break;
        }
    return FALSE;
}


// Before any new key: GTK handles events one at a time, and this runs inside the show.
void on_map(GtkWidget* w, gpointer) {
    WindowEntry* e = find_by_widget(w);
    if (!e || e->dropped_keys.empty()) return;
    std::vector<GdkEvent*> keys;
    keys.swap(e->dropped_keys);
    for (GdkEvent* ev : keys) {
        gtk_main_do_event(ev);
        gdk_event_free(ev);
    }
}

// Under a pointer grab a press anywhere outside the window lands here: the user turned away.
gboolean on_window_press(GtkWidget* w, GdkEventButton* ev, gpointer) {
    WindowEntry* e = find_by_widget(w);
    if (!e || ev->type != GDK_BUTTON_PRESS || !on_grabbing_press(*e, ev->x_root, ev->y_root)) return FALSE;
    notify_window(WindowEvent::Kind::Unfocused, e->label);
    return TRUE;
}

void on_destroy(GtkWidget* w, gpointer) {
    std::string label;
    bool last = false;
    std::unique_ptr<WindowEntry> gone;
    {
        auto& r = registry();
        std::lock_guard<std::mutex> lk(r.mu);
        auto it = std::find_if(r.entries.begin(), r.entries.end(), [w](auto& e) { return e->window == w; });
        if (it == r.entries.end()) return;
        gone = std::move(*it);
        r.entries.erase(it);
        last = r.entries.empty();
    }
    for (GdkEvent* ev : gone->dropped_keys) gdk_event_free(ev);
    end_key_wait(*gone);
    if (gone->paint_wait && gone->paint_wait->limit) g_source_remove(gone->paint_wait->limit);
    if (gone->background_reset) g_source_remove(gone->background_reset);
    notify_window(WindowEvent::Kind::Destroyed, gone->label);
    if (last) on_last_window_closed();
}

gboolean on_button_press(GtkWidget* view, GdkEventButton* ev, gpointer) {
    if (ev->type == GDK_BUTTON_PRESS) {
        if (WindowEntry* e = find_window_by_view(WEBKIT_WEB_VIEW(view))) {
            e->has_press = true;
            e->press_button = ev->button;
            e->press_x_root = ev->x_root;
            e->press_y_root = ev->y_root;
            e->press_time = ev->time;
            // The primary press of a chord reaches the page as a move, or not at all: nothing
            // waits for it.
            constexpr guint kOtherButtons = GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;
            if (ev->button == 1 && !(ev->state & kOtherButtons)) note_primary_press(*e);
            if (const auto& observe = press_observer()) {
                const std::string label = e->label;  // the observer may close windows
                observe(label, ev->time);
                e = find_window_by_view(WEBKIT_WEB_VIEW(view));
                if (!e) return FALSE;
            }
            // No window manager moves the keyboard to an override-redirect window when it is
            // clicked, so a focusable popup takes it itself (from a sibling overlay, say).
            if (e->builder.kind == WindowKind::Popup && e->builder.focusable) focus_window(*e);
        }
    }
    return FALSE;
}

// Only what the user asked for leaves the program: a frame or a script that loads a web
// address by itself does not get to open the browser.
void open_externally(WebKitNavigationAction* action) {
    if (!webkit_navigation_action_is_user_gesture(action) &&
        webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
        return;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri) return;
    const char* schemes[] = {"http://", "https://", "mailto:"};
    for (const char* s : schemes) {
        if (g_ascii_strncasecmp(uri, s, std::strlen(s)) != 0) continue;
        if (auto error = launch_default_for_uri(uri)) log_line(std::string("shell: cannot open ") + uri + ": " + *error);
        return;
    }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_own_origin(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    open_externally(action);
    return TRUE;
}

// Pages never get a second web view; links that want one are refused (and opened outside).
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    open_externally(action);
    return nullptr;
}

// A page whose web process died would stay blank; load it again.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    WindowEntry* e = find_window_by_view(view);
    const std::string page = "shell: the page of window " + (e ? e->label : std::string("?"));
    if (e) e->web_process_id.reset();
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
        log_line(page + " was ended by the program");
        return;
    }
    log_line(page + " stopped (" + (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ended") + "); reloading it");
    // The reload starts the page's next process (see web_processes.cpp).
    const auto before = child_web_processes();
    webkit_web_view_reload(view);
    if ((e = find_window_by_view(view))) e->web_process_id = new_web_process(before);
}

// Whether a compositing manager runs on the screen the windows stand on (main thread).
bool screen_composited() {
    GdkScreen* screen = gdk_screen_get_default();
    return screen && gdk_screen_is_composited(screen);
}

void add_page_api(WebKitUserContentManager* ucm, const std::string& label, bool composited) {
    std::string script = page_api_script(label, composited);
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
}

// What the pages are told of the compositing manager: the screen's state, followed through its
// changes (main thread).
bool& pages_composited() {
    static bool composited = screen_composited();
    return composited;
}

void on_composited_changed(GdkScreen*, gpointer) { follow_compositing(screen_composited()); }

void watch_compositing_manager() {
    static const bool connected = [] {
        if (GdkScreen* screen = gdk_screen_get_default())
            g_signal_connect(screen, "composited-changed", G_CALLBACK(on_composited_changed), nullptr);
        return true;
    }();
    (void)connected;
}

// A new document starts with no subscriptions; the old one's handlers are gone with it. One that
// was already on its way when the compositing manager changed may have started with the old
// state, which its end puts right.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) evaluate_in(view, composited_script(pages_composited()));
    if (event != WEBKIT_LOAD_STARTED) return;
    if (WindowEntry* e = find_window_by_view(view)) {
        e->listening.clear();
        restart_key_wait(*e);
    }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
}

void on_paint_message(WebKitUserContentManager* ucm, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_number(value)) return;
    const double token = jsc_value_to_double(value);
    if (!(token >= 0) || token > 9007199254740992.0) return;
    if (WindowEntry* e = find_window_by_content_manager(ucm))
        on_page_painted(e->view, static_cast<std::uint64_t>(token));
}

// ------------------------------------------------------------------ showing once painted

// How long the picture a window came on screen with stays its background: long enough to cover
// the window manager's mapping and the first draw after it.
constexpr guint kPictureLifetimeMs = 1000;

// The X screen: every monitor lies within it, also those GDK does not list (logical pixels).
GdkRectangle screen_area() {
    GdkWindow* root = gdk_get_default_root_window();
    return GdkRectangle{0, 0, gdk_window_get_width(root), gdk_window_get_height(root)};
}

// Beyond the bottom-right corner of the screen, where nobody sees a window (logical pixels).
std::pair<int, int> off_desktop() {
    const GdkRectangle screen = screen_area();
    return {screen.width + 100, screen.height + 100};
}

// Whether a window of the entry's size at `at` (physical) would show on the screen.
bool lands_on_screen(WindowEntry& e, const std::optional<std::pair<int, int>>& at) {
    if (!at) return true;
    const int scale = scale_of(e.window);
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(e.window), &w, &h);
    const GdkRectangle window{to_logical(at->first, scale), to_logical(at->second, scale), w, h};
    const GdkRectangle screen = screen_area();
    return gdk_rectangle_intersect(&window, &screen, nullptr);
}

// Where a window without a place of its own goes: the middle of the primary monitor's work
// area, as GTK centres a window (logical pixels).
std::pair<int, int> centred(WindowEntry& e) {
    GdkDisplay* d = gdk_display_get_default();
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    if (!m) return {0, 0};
    GdkRectangle area;
    gdk_monitor_get_workarea(m, &area);
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(e.window), &w, &h);
    return {std::max(area.x, area.x + (area.width - w) / 2), std::max(area.y, area.y + (area.height - h) / 2)};
}

struct WaitRef {
    std::string label;
    std::uint64_t token;
};

void end_paint_wait(WindowEntry& e, bool painted);

gboolean on_paint_limit(gpointer data) {
    const auto* ref = static_cast<const WaitRef*>(data);
    WindowEntry* e = find_window(ref->label);
    if (e && e->paint_wait && e->paint_wait->token == ref->token) {
        e->paint_wait->limit = 0;  // this source ends with this call
        if (!e->paint_wait->hide_after)
            log_line("shell: the page of window " + e->label + " has painted nothing yet; showing the window as it is");
        end_paint_wait(*e, false);
    }
    return G_SOURCE_REMOVE;
}

gboolean on_background_reset(gpointer data) {
    if (WindowEntry* e = find_window(*static_cast<const std::string*>(data))) {
        e->background_reset = 0;
        set_background_picture(e->window, nullptr);
    }
    return G_SOURCE_REMOVE;
}

bool managed(const WindowEntry& e) { return e.builder.kind != WindowKind::Popup; }

// Moves the window now (logical pixels). GTK sends a move only when the place differs from the
// last one it asked for, which misses the moves made while it was mapped: the X window itself
// is moved too, or it could map where it last stood on screen.
void move_now(WindowEntry& e, int x, int y) {
    gtk_window_move(GTK_WINDOW(e.window), x, y);
    if (GdkWindow* gw = gtk_widget_get_window(e.window)) gdk_window_move(gw, x, y);
}

void restore_focus_on_map(WindowEntry& e) {
    gtk_window_set_focus_on_map(GTK_WINDOW(e.window), e.builder.focusable && e.builder.focus);
}

// Mapped outside the desktop, and for a managed window without a window manager, which would
// pull it back onto a monitor: the page gets to paint while nobody sees the window.
void start_paint_wait(WindowEntry& e, bool hide_after) {
    WindowEntry::PaintWait wait;
    wait.token = ++e.paint_tokens;
    wait.hide_after = hide_after;
    GtkWindow* w = GTK_WINDOW(e.window);
    if (!managed(e) && !e.placed_at) {
        int x = 0, y = 0;
        const int scale = scale_of(e.window);
        gtk_window_get_position(w, &x, &y);
        wait.return_to = std::make_pair(x * scale, y * scale);
    }
    gtk_widget_realize(e.window);
    if (managed(e))
        if (GdkWindow* gw = gtk_widget_get_window(e.window)) gdk_window_set_override_redirect(gw, TRUE);
    gtk_window_set_focus_on_map(w, FALSE);
    const auto [x, y] = off_desktop();
    move_now(e, x, y);
    e.paint_wait = wait;
    gtk_widget_show(e.window);
    e.paint_wait->limit = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, e.builder.paint_wait_limit.count())),
        on_paint_limit, new WaitRef{e.label, wait.token}, [](gpointer p) { delete static_cast<WaitRef*>(p); });
    // A document still loading reports its first frame by itself.
    evaluate_in(e.view, "window.__GLIMMORA_INTERNAL__ && window.__GLIMMORA_INTERNAL__.painted(" +
                            std::to_string(wait.token) + ")");
}

// Hands a waiting managed window back to the window manager, unmapped.
void stop_waiting_off_screen(WindowEntry& e) {
    gtk_widget_hide(e.window);
    if (managed(e))
        if (GdkWindow* gw = gtk_widget_get_window(e.window)) gdk_window_set_override_redirect(gw, FALSE);
}

void drop_when_mapped(WindowEntry& e) {
    e.on_mapped.clear();
    if (e.map_handler) g_signal_handler_disconnect(e.window, e.map_handler);
    e.map_handler = 0;
}

// A managed window handed to the window manager stands on the desktop only once the manager has
// mapped it (with its frame), some time after the map was asked for.
void run_when_mapped(WindowEntry& e, std::vector<std::function<void()>> callbacks) {
    for (auto& c : callbacks)
        if (c) e.on_mapped.push_back(std::move(c));
    if (e.on_mapped.empty() || e.map_handler) return;
    e.map_handler = g_signal_connect_data(
        e.window, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
            WindowEntry* w = find_window(*static_cast<const std::string*>(data));
            // A map notice of an earlier showing may still be queued: only the server's word counts.
            if (!w || !viewable_on_server(gtk_widget_get_window(widget))) return FALSE;
            auto shown = std::move(w->on_mapped);
            drop_when_mapped(*w);
            for (const auto& c : shown) c();
            return FALSE;
        }),
        new std::string(e.label), [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); }, GConnectFlags(0));
}

// Ends the wait's sources, for a wait that ends now.
void drop_wait_sources(WindowEntry& e) {
    if (e.paint_wait->limit) g_source_remove(e.paint_wait->limit);
    if (e.paint_wait->after_paint)
        if (GdkFrameClock* clock = gtk_widget_get_frame_clock(e.window))
            g_signal_handler_disconnect(clock, e.paint_wait->after_paint);
}

void cancel_paint_wait(WindowEntry& e) {
    if (!e.paint_wait) return;
    drop_wait_sources(e);
    e.paint_wait.reset();
    stop_waiting_off_screen(e);
    restore_focus_on_map(e);
}

void end_paint_wait(WindowEntry& e, bool painted) {
    const WindowEntry::PaintWait wait = *e.paint_wait;
    drop_wait_sources(e);
    e.paint_wait.reset();
    if (wait.hide_after) {
        stop_waiting_off_screen(e);
        restore_focus_on_map(e);
        return;
    }
    GtkWindow* w = GTK_WINDOW(e.window);
    const int scale = scale_of(e.window);
    const auto target = e.placed_at ? e.placed_at : wait.return_to;
    // Whatever the server uncovers of the window before GTK draws there (all of a window the
    // window manager maps anew) shows the page as it was just painted.
    cairo_surface_t* picture = painted && lands_on_screen(e, target) ? picture_of(e.window) : nullptr;
    if (picture) set_background_picture(e.window, picture);
    if (!managed(e)) {
        const auto at = target.value_or(std::make_pair(0, 0));
        move_now(e, to_logical(at.first, scale), to_logical(at.second, scale));
        // On top, as a show puts a window: windows mapped while this one waited are not over it.
        if (GdkWindow* gw = gtk_widget_get_window(e.window)) gdk_window_raise(gw);
        restore_focus_on_map(e);
    } else {
        // Handed to the window manager below GTK: the window is withdrawn and mapped again as a
        // managed one, while GTK and the page go on taking it for shown. An unmap through GTK
        // would have the page let go of its frame, and the window come back blank.
        GdkWindow* gw = gtk_widget_get_window(e.window);
        gdk_window_withdraw(gw);
        gdk_window_set_override_redirect(gw, FALSE);
        const auto [x, y] = e.placed_at ? std::make_pair(to_logical(e.placed_at->first, scale),
                                                         to_logical(e.placed_at->second, scale))
                                        : centred(e);
        move_now(e, x, y);
        gtk_window_set_focus_on_map(w, e.builder.focusable && e.builder.focus && !wait.quiet);
        gdk_window_show(gw);
        restore_focus_on_map(e);
    }
    if (picture) {
        cairo_surface_destroy(picture);  // the window's background holds it now
        if (e.background_reset) g_source_remove(e.background_reset);
        e.background_reset = g_timeout_add_full(G_PRIORITY_DEFAULT, kPictureLifetimeMs, on_background_reset,
                                                new std::string(e.label),
                                                [](gpointer p) { delete static_cast<std::string*>(p); });
    }
    if (wait.raise)
        if (GdkWindow* gw = gtk_widget_get_window(e.window)) gdk_window_raise(gw);
    if (wait.grab) {
        grab_input(e, *wait.grab);
        gtk_widget_grab_focus(GTK_WIDGET(e.view));
    } else if (wait.focus) {
        focus_window(e);
    }
    if (managed(e)) return run_when_mapped(e, std::move(wait.on_shown));
    for (const auto& shown : wait.on_shown)
        if (shown) shown();
}

// ------------------------------------------------------------------ building

Result<Window> build_on_main(const WindowBuilder& b) {
    if (b.label.empty()) return Error{"a window needs a label"};
    if (find_window(b.label)) return Error{"a window with the label " + b.label + " already exists"};

    auto entry = std::make_unique<WindowEntry>();
    WindowEntry& e = *entry;
    e.label = b.label;
    e.builder = b;
    e.ignore_mouse = b.ignore_mouse;

    watch_compositing_manager();
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    add_page_api(ucm, b.label, pages_composited());
    const std::string channel(kPaintChannel);
    g_signal_connect(ucm, ("script-message-received::" + channel).c_str(), G_CALLBACK(on_paint_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(ucm, channel.c_str());
    const std::string press_channel(kPressChannel);
    g_signal_connect(ucm, ("script-message-received::" + press_channel).c_str(), G_CALLBACK(on_press_message),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler(ucm, press_channel.c_str());

    // A view gets a web process of its own unless it names one to share: a page busy painting a
    // large picture must not hold back the input and painting of unlike pages. A shared page
    // goes with any live view of its set.
    WebKitWebView* related = nullptr;
    if (!b.web_process.empty()) {
        auto& r = registry();
        std::lock_guard<std::mutex> lk(r.mu);
        for (auto& other : r.entries)
            if (other->builder.web_process == b.web_process && other->view) {
                related = other->view;
                break;
            }
    }
    WebKitWebView* view =
        related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", ucm,
                                               nullptr))
                : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                               "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    e.view = view;
    // Composited rendering costs more than it gives for pages that mostly show one still
    // picture, and delays the first frame of a freshly shown overlay.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // A developer's switch: the pages' console on standard output.
    if (g_getenv("GLIMMORA_PAGE_CONSOLE"))
        webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);

    GtkWidget* win = gtk_window_new(b.kind == WindowKind::Popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
    e.window = win;
    GtkWindow* gw = GTK_WINDOW(win);
    gtk_window_set_title(gw, b.title.c_str());
    gtk_window_set_decorated(gw, b.decorations);
    // A fixed-size GtkWindow sizes itself to its view's preferred size, which WebKit takes
    // from the laid-out page, so it could never shrink under its page. Every window stays
    // resizable for GTK; apply_size pins a fixed one by its size hints.
    gtk_window_set_keep_above(gw, b.always_on_top);
    if (!b.transient_for.empty() && b.kind == WindowKind::Normal)
        if (WindowEntry* parent = find_window(b.transient_for); parent && parent->builder.kind == WindowKind::Normal)
            gtk_window_set_transient_for(gw, GTK_WINDOW(parent->window));
    gtk_window_set_skip_taskbar_hint(gw, b.skip_taskbar);
    gtk_window_set_skip_pager_hint(gw, b.skip_taskbar);
    gtk_window_set_accept_focus(gw, b.focusable);
    gtk_window_set_focus_on_map(gw, b.focusable && b.focus);
    if (b.kind == WindowKind::Normal && b.type_hint == WindowTypeHint::Utility)
        gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_UTILITY);

    if (b.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(win);
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
        gtk_widget_set_app_paintable(win, TRUE);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }

    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    int width = static_cast<int>(std::lround(b.width)), height = static_cast<int>(std::lround(b.height));
    gtk_window_set_default_size(gw, std::max(1, width), std::max(1, height));
    apply_size(e, width, height);
    apply_geometry_hints(e);
    if (b.position) {
        int scale = scale_of(win);
        e.placed_at = b.position;
        gtk_window_move(gw, to_logical(b.position->first, scale), to_logical(b.position->second, scale));
    } else if (b.center) {
        gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
    }

    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
    g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus_out), nullptr);
    g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), nullptr);
    g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), nullptr);
    g_signal_connect(win, "unmap", G_CALLBACK(on_unmap), nullptr);
    g_signal_connect(win, "map", G_CALLBACK(on_map), nullptr);
    static const guint snooper = [] {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        return gtk_key_snooper_install(keep_dropped_keys, nullptr);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }();
    (void)snooper;
    g_signal_connect(win, "button-press-event", G_CALLBACK(on_window_press), nullptr);
    g_signal_connect(win, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    g_signal_connect(win, "key-release-event", G_CALLBACK(on_key_release), nullptr);
    if (b.kind == WindowKind::Popup) watch_popup_moves(e);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);

    {
        auto& r = registry();
        std::lock_guard<std::mutex> lk(r.mu);
        r.entries.push_back(std::move(entry));
    }

    std::string path = b.url;
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    // A view's own web process starts in its first load (see web_processes.cpp); a view that
    // shares one goes into its group's.
    if (related) {
        webkit_web_view_load_uri(view, ("app://localhost/" + path).c_str());
        if (const WindowEntry* group = find_window_by_view(related)) e.web_process_id = group->web_process_id;
    } else {
        const auto before = child_web_processes();
        webkit_web_view_load_uri(view, ("app://localhost/" + path).c_str());
        e.web_process_id = new_web_process(before);
    }

    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_realize(win);
    if (b.keep_contents_off_screen) e.contents_kept = keep_contents_off_screen(gtk_widget_get_window(win));
    if (e.ignore_mouse) apply_input_shape(e);
    if (b.visible) show_entry(e);
    return Window(b.label);
}

// Carries a window operation to the main thread and waits for it.
template <class T>
Result<T> on_window(const std::string& label, std::function<Result<T>(WindowEntry&)> fn) {
    auto r = run_on_main<Result<T>>(
        [label, fn = std::move(fn)]() -> Result<T> {
            WindowEntry* e = find_window(label);
            if (!e) return Error{"window not found: " + label};
            return fn(*e);
        },
        std::chrono::seconds(60));
    if (!r) return Error{"the main loop did not answer"};
    return std::move(*r);
}

Status done() { return ok(); }

}  // namespace

WindowEntry* find_window(std::string_view label) {
    auto& r = registry();
    std::lock_guard<std::mutex> lk(r.mu);
    for (auto& e : r.entries)
        if (e->label == label) return e.get();
    return nullptr;
}

WindowEntry* find_window_by_view(WebKitWebView* view) {
    auto& r = registry();
    std::lock_guard<std::mutex> lk(r.mu);
    for (auto& e : r.entries)
        if (e->view == view) return e.get();
    return nullptr;
}

WindowEntry* find_by_widget(GtkWidget* w) {
    auto& r = registry();
    std::lock_guard<std::mutex> lk(r.mu);
    for (auto& e : r.entries)
        if (e->window == w) return e.get();
    return nullptr;
}

WindowEntry* find_window_by_content_manager(WebKitUserContentManager* ucm) {
    auto& r = registry();
    std::lock_guard<std::mutex> lk(r.mu);
    for (auto& e : r.entries)
        if (webkit_web_view_get_user_content_manager(e->view) == ucm) return e.get();
    return nullptr;
}

bool window_exists(std::string_view label) { return find_window(label) != nullptr; }

std::vector<WebKitWebView*> all_views() {
    auto& r = registry();
    std::lock_guard<std::mutex> lk(r.mu);
    std::vector<WebKitWebView*> out;
    for (auto& e : r.entries) out.push_back(e->view);
    return out;
}

bool another_window_is_active(const WindowEntry& self) {
    auto& r = registry();
    std::lock_guard<std::mutex> lk(r.mu);
    for (auto& e : r.entries)
        if (e.get() != &self && gtk_window_is_active(GTK_WINDOW(e->window))) return true;
    return false;
}

void focus_window(WindowEntry& e) {
    if (waits_for_paint(e)) {
        // Given once the window is shown, where the user will be looking.
        show_entry(e);
        if (e.paint_wait) {
            e.paint_wait->focus = true;
            return;
        }
    }
    gtk_widget_show(e.window);
    if (e.builder.kind == WindowKind::Popup) {
        // Nobody hands an override-redirect window the keyboard: it holds a grab while in use,
        // and the focus the user had elsewhere comes back untouched when the grab ends.
        grab_input(e, false);
        gtk_widget_grab_focus(GTK_WIDGET(e.view));
        return;
    }
    gtk_window_present_with_time(GTK_WINDOW(e.window), GDK_CURRENT_TIME);
    if (GdkWindow* gw = gtk_widget_get_window(e.window)) gdk_window_focus(gw, GDK_CURRENT_TIME);
    gtk_widget_grab_focus(GTK_WIDGET(e.view));
}

void show_entry(WindowEntry& e) {
    if (e.paint_wait) {
        e.paint_wait->hide_after = false;
        return;
    }
    if (!e.builder.show_when_painted || gtk_widget_get_visible(e.window)) {
        gtk_widget_show(e.window);
        return;
    }
    start_paint_wait(e, false);
}

void hide_entry(WindowEntry& e) {
    cancel_paint_wait(e);
    drop_when_mapped(e);
    gtk_widget_hide(e.window);
}

bool waits_for_paint(const WindowEntry& e) {
    return e.paint_wait || (e.builder.show_when_painted && !gtk_widget_get_visible(e.window));
}

namespace {

// WebKit lays each frame of a page over what its view held before, so where a page turns clear
// the view would go on showing what was painted there. A view of another size starts on a clear
// picture: a clear window's view gives up its bottom row, the window keeping its size, until its
// page has painted a frame in the smaller view, and its picture is then made afresh at its own
// size.
void ask_renewal_frame(WindowEntry& e) {
    evaluate_in(e.view, "window.__GLIMMORA_INTERNAL__ && window.__GLIMMORA_INTERNAL__.painted(" +
                            std::to_string(e.renew_token) + ")");
}

// WebKit has sent the page its smaller size by now: the frame asked for after it is painted at
// that size.
void on_renewal_allocate(GtkWidget* view, GdkRectangle*, gpointer) {
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_renewal_allocate), nullptr);
    WindowEntry* e = find_window_by_view(WEBKIT_WEB_VIEW(view));
    if (!e || !e->renew_token) return;
    e->renew_sized = true;
    ask_renewal_frame(*e);
}

void renew_picture(WindowEntry& e) {
    if (e.renew_token) return;  // one under way paints the page's latest state
    e.renew_token = ++e.paint_tokens;
    e.renew_sized = false;
    g_signal_connect_after(e.view, "size-allocate", G_CALLBACK(on_renewal_allocate), nullptr);
    // A view that holds its window at its size (see apply_size) asks for a row less.
    GtkWidget* view = GTK_WIDGET(e.view);
    int width = -1, height = -1;
    gtk_widget_get_size_request(view, &width, &height);
    e.renew_shrunk = height > 1;
    if (e.renew_shrunk) gtk_widget_set_size_request(view, width, height - 1);
    gtk_widget_set_margin_bottom(view, 1);
}

void end_renewal(WindowEntry& e) {
    e.renew_token = 0;
    GtkWidget* view = GTK_WIDGET(e.view);
    if (e.renew_shrunk) {
        int width = -1, height = -1;
        gtk_widget_get_size_request(view, &width, &height);
        gtk_widget_set_size_request(view, width, height + 1);
        e.renew_shrunk = false;
    }
    gtk_widget_set_margin_bottom(view, 0);
}

}  // namespace

void follow_compositing(bool composited) {
    pages_composited() = composited;
    std::vector<std::string> labels;
    {
        auto& r = registry();
        std::lock_guard<std::mutex> lk(r.mu);
        for (auto& e : r.entries) labels.push_back(e->label);
    }
    const std::string script = composited_script(composited);
    for (const auto& label : labels) {
        WindowEntry* e = find_window(label);
        if (!e) continue;
        // The documents loaded from now on have the new state from their start.
        WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(e->view);
        webkit_user_content_manager_remove_all_scripts(ucm);
        add_page_api(ucm, label, composited);
        evaluate_in(e->view, script);
        if (composited && e->builder.transparent) renew_picture(*e);
    }
}

void on_page_painted(WebKitWebView* view, std::uint64_t token) {
    WindowEntry* e = find_window_by_view(view);
    if (e && e->renew_token) {
        if (token == e->renew_token) return end_renewal(*e);
        // A document that was still loading answered no request: it is asked once it has painted.
        if (token == 0 && e->renew_sized) ask_renewal_frame(*e);
    }
    if (!e || !e->paint_wait || e->paint_wait->after_paint || (token != 0 && token != e->paint_wait->token)) return;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(e->window);
    if (!clock) return end_paint_wait(*e, true);
    // A size or frame the page asked for just before may not be laid out yet: the window goes
    // at the end of GTK's next frame, drawn as it will stand.
    e->paint_wait->after_paint = g_signal_connect_data(
        clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
            const auto* ref = static_cast<const WaitRef*>(data);
            WindowEntry* w = find_window(ref->label);
            if (w && w->paint_wait && w->paint_wait->token == ref->token) end_paint_wait(*w, true);
        }),
        new WaitRef{e->label, e->paint_wait->token}, [](gpointer p, GClosure*) { delete static_cast<WaitRef*>(p); },
        GConnectFlags(0));
    gtk_widget_queue_draw(e->window);
}

bool request_close(WindowEntry& entry) {
    GtkWidget* win = entry.window;
    if (keep_after_close_request(win, std::string(entry.label))) return true;
    gtk_widget_destroy(win);
    return false;
}

bool is_listening(const WindowEntry& entry, std::string_view event) {
    auto it = entry.listening.find(event);
    return it != entry.listening.end() && !it->second.empty();
}

void deliver_event(std::string_view event, const std::string& script, const std::string* only) {
    std::vector<WebKitWebView*> views;
    {
        auto& r = registry();
        std::lock_guard<std::mutex> lk(r.mu);
        for (auto& e : r.entries)
            if ((!only || e->label == *only) && is_listening(*e, event)) views.push_back(e->view);
    }
    for (WebKitWebView* v : views) evaluate_in(v, script);
}

}  // namespace detail

using detail::WindowEntry;

bool listens(std::string_view label, std::string_view event) {
    const WindowEntry* e = detail::find_window(label);
    return e && detail::is_listening(*e, event);
}

Result<Window> build_window(const WindowBuilder& b) {
    auto r = run_on_main<Result<Window>>([b]() { return detail::build_on_main(b); }, std::chrono::seconds(60));
    if (!r) return Error{"the main loop did not answer"};
    return std::move(*r);
}

std::optional<Window> get_window(std::string_view label) {
    if (!detail::window_exists(label)) return std::nullopt;
    return Window(std::string(label));
}

std::vector<std::string> window_labels() {
    auto& r = detail::registry();
    std::lock_guard<std::mutex> lk(r.mu);
    std::vector<std::string> out;
    for (auto& e : r.entries) out.push_back(e->label);
    return out;
}

Status Window::show() const {
    return detail::on_window<Unit>(label_, [](WindowEntry& e) -> Status {
        detail::show_entry(e);
        return detail::done();
    });
}

Status Window::show_then(std::function<void()> shown) const {
    return detail::on_window<Unit>(label_, [shown = std::move(shown)](WindowEntry& e) mutable -> Status {
        detail::show_entry(e);
        if (e.paint_wait && !e.paint_wait->hide_after) e.paint_wait->on_shown.push_back(std::move(shown));
        else if (shown) shown();
        return detail::done();
    });
}

Status Window::hide() const {
    return detail::on_window<Unit>(label_, [](WindowEntry& e) -> Status {
        detail::hide_entry(e);
        gdk_display_flush(gtk_widget_get_display(e.window));
        return detail::done();
    });
}

Status Window::paint_off_screen() const {
    return detail::on_window<Unit>(label_, [](WindowEntry& e) -> Status {
        if (e.builder.show_when_painted && !e.paint_wait && !gtk_widget_get_visible(e.window))
            detail::start_paint_wait(e, true);
        return detail::done();
    });
}

Status Window::close() const {
    return detail::on_window<Unit>(label_, [](WindowEntry& e) -> Status {
        gtk_widget_destroy(e.window);
        return detail::done();
    });
}

Status Window::request_close() const {
    return detail::on_window<Unit>(label_, [](WindowEntry& e) -> Status {
        detail::request_close(e);
        return detail::done();
    });
}

Status Window::set_focus() const {
    return detail::on_window<Unit>(label_, [](WindowEntry& e) -> Status {
        detail::focus_window(e);
        return detail::done();
    });
}

Status Window::grab_input(bool pointer) const {
    return detail::on_window<Unit>(label_, [pointer](WindowEntry& e) -> Status {
        detail::show_entry(e);
        if (e.paint_wait) {
            e.paint_wait->grab = pointer;
            return detail::done();
        }
        detail::grab_input(e, pointer);
        gtk_widget_grab_focus(GTK_WIDGET(e.view));
        return detail::done();
    });
}

Status Window::release_grab() const {
    return detail::on_window<Unit>(label_, [](WindowEntry& e) -> Status {
        detail::release_grab_of(e);
        return detail::done();
    });
}

Status Window::drop_pending_focus() const {
    return detail::on_window<Unit>(label_, [](WindowEntry& e) -> Status {
        if (e.paint_wait) {
            e.paint_wait->focus = false;
            e.paint_wait->grab.reset();
        }
        detail::drop_pending_grab_of(e);
        return detail::done();
    });
}

Status Window::end_web_process() const {
    return detail::on_window<Unit>(label_, [](WindowEntry& e) -> Status {
        webkit_web_view_terminate_web_process(e.view);
        return detail::done();
    });
}

std::optional<int> Window::web_process_id() const {
    auto r = detail::on_window<std::optional<int>>(label_, [](WindowEntry& e) -> Result<std::optional<int>> {
        // Gone without a word to the view yet (the signal comes on a later turn of the loop).
        if (e.web_process_id && !detail::is_child_web_process(*e.web_process_id)) return std::optional<int>();
        return e.web_process_id;
    });
    return r ? r.value() : std::nullopt;
}

Status Window::set_focusable(bool focusable) const {
    return detail::on_window<Unit>(label_, [focusable](WindowEntry& e) -> Status {
        e.builder.focusable = focusable;
        gtk_window_set_accept_focus(GTK_WINDOW(e.window), focusable);
        gtk_window_set_focus_on_map(GTK_WINDOW(e.window), focusable && e.builder.focus);
        return detail::done();
    });
}

Status Window::unminimize() const {
    return detail::on_window<Unit>(label_, [](WindowEntry& e) -> Status {
        gtk_window_deiconify(GTK_WINDOW(e.window));
        return detail::done();
    });
}

Status Window::set_position(PhysicalPosition p) const {
    return detail::on_window<Unit>(label_, [p](WindowEntry& e) -> Status {
        int scale = detail::scale_of(e.window);
        if (!e.builder.position) {
            e.builder.position = std::make_pair(p.x, p.y);
            detail::apply_geometry_hints(e);
        }
        e.placed_at = std::make_pair(p.x, p.y);
        // It goes there once its page has painted.
        if (e.paint_wait) return detail::done();
        // The server shows the kept picture as soon as the window moves: it must be the page's
        // latest, not whatever was drawn before its last update came in.
        if (GdkWindow* gw = gtk_widget_get_window(e.window); gw && e.contents_kept) {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gdk_window_process_updates(gw, TRUE);
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
        gtk_window_move(GTK_WINDOW(e.window), detail::to_logical(p.x, scale), detail::to_logical(p.y, scale));
        return detail::done();
    });
}

Status Window::set_size(PhysicalSize s) const {
    return detail::on_window<Unit>(label_, [s](WindowEntry& e) -> Status {
        int scale = detail::scale_of(e.window);
        detail::apply_size(e, detail::to_logical(s.width, scale), detail::to_logical(s.height, scale));
        return detail::done();
    });
}

Status Window::set_min_size(double width, double height) const {
    return detail::on_window<Unit>(label_, [width, height](WindowEntry& e) -> Status {
        e.builder.min_width = width;
        e.builder.min_height = height;
        detail::apply_geometry_hints(e);
        return detail::done();
    });
}

Result<PhysicalPosition> Window::position() const {
    return detail::on_window<PhysicalPosition>(label_, [](WindowEntry& e) -> Result<PhysicalPosition> {
        int x = 0, y = 0, scale = detail::scale_of(e.window);
        gtk_window_get_position(GTK_WINDOW(e.window), &x, &y);
        return PhysicalPosition{x * scale, y * scale};
    });
}

Result<PhysicalSize> Window::size() const {
    return detail::on_window<PhysicalSize>(label_, [](WindowEntry& e) -> Result<PhysicalSize> {
        int w = 0, h = 0, scale = detail::scale_of(e.window);
        gtk_window_get_size(GTK_WINDOW(e.window), &w, &h);
        return PhysicalSize{static_cast<std::uint32_t>(std::max(0, w * scale)),
                            static_cast<std::uint32_t>(std::max(0, h * scale))};
    });
}

Result<bool> Window::is_visible() const {
    return detail::on_window<bool>(label_, [](WindowEntry& e) -> Result<bool> {
        return static_cast<bool>(gtk_widget_get_visible(e.window));
    });
}

Result<bool> Window::shown_to_user() const {
    return detail::on_window<bool>(label_, [](WindowEntry& e) -> Result<bool> {
        if (e.paint_wait && e.paint_wait->hide_after) return false;
        return static_cast<bool>(gtk_widget_get_visible(e.window));
    });
}

Result<bool> Window::is_focused() const {
    return detail::on_window<bool>(label_, [](WindowEntry& e) -> Result<bool> {
        GtkWindow* w = GTK_WINDOW(e.window);
        return gtk_window_is_active(w) || gtk_window_has_toplevel_focus(w);
    });
}

Result<double> Window::scale_factor() const {
    return detail::on_window<double>(label_, [](WindowEntry& e) -> Result<double> {
        return static_cast<double>(detail::scale_of(e.window));
    });
}

Status Window::raise() const {
    return detail::on_window<Unit>(label_, [](WindowEntry& e) -> Status {
        GtkWindow* w = GTK_WINDOW(e.window);
        if (detail::waits_for_paint(e)) {
            detail::show_entry(e);
            if (e.paint_wait) {
                e.paint_wait->raise = true;
                e.paint_wait->quiet = !e.paint_wait->focus && !e.paint_wait->grab;
                return detail::done();
            }
        }
        if (!gtk_widget_get_visible(e.window)) {
            gboolean focus_on_map = gtk_window_get_focus_on_map(w);
            gtk_window_set_focus_on_map(w, FALSE);
            gtk_widget_show(e.window);
            gtk_window_set_focus_on_map(w, focus_on_map);
        }
        if (GdkWindow* gw = gtk_widget_get_window(e.window)) gdk_window_raise(gw);
        return detail::done();
    });
}

void sync_display() {
    if (GdkDisplay* d = gdk_display_get_default()) gdk_display_sync(d);
}

Result<unsigned long> Window::native_id() const {
    return detail::on_window<unsigned long>(label_, [](WindowEntry& e) -> Result<unsigned long> {
        return detail::x11_window_id(gtk_widget_get_window(e.window));
    });
}

Status Window::set_ignore_mouse(bool ignore) const {
    return detail::on_window<Unit>(label_, [ignore](WindowEntry& e) -> Status {
        e.ignore_mouse = ignore;
        detail::apply_input_shape(e);
        return detail::done();
    });
}

Status Window::set_rounded_corners(int radius) const {
    return detail::on_window<Unit>(label_, [radius](WindowEntry& e) -> Status {
        e.corner_radius = std::max(0, radius) * std::max(1, gtk_widget_get_scale_factor(e.window));
        e.shaped_width = e.shaped_height = 0;
        if (e.corner_radius == 0) {
            if (GdkWindow* gw = gtk_widget_get_window(e.window)) gdk_window_shape_combine_region(gw, nullptr, 0, 0);
            return detail::done();
        }
        detail::apply_corner_shape(e);
        return detail::done();
    });
}

Status Window::set_title(std::string title) const {
    return detail::on_window<Unit>(label_, [title = std::move(title)](WindowEntry& e) -> Status {
        gtk_window_set_title(GTK_WINDOW(e.window), title.c_str());
        return detail::done();
    });
}

namespace detail {
namespace {

// A round of the wait that comes this much after its time means the main thread was held up
// itself: the page may have needed it meanwhile to answer at all.
constexpr auto kLateRound = std::chrono::milliseconds(100);
// What such a page gets before the next question is asked.
constexpr auto kGraceAfterLateRound = std::chrono::milliseconds(200);

guint ms_for_glib(std::chrono::milliseconds ms) {
    return static_cast<guint>(std::clamp<std::int64_t>(ms.count(), 0, G_MAXUINT));
}

// One question to a page, settled once: by its answer, or by the end of the wait.
struct Question {
    std::function<bool(std::chrono::milliseconds)> keep_waiting;
    std::function<void(bool)> answered;
    std::chrono::milliseconds period{0};
    std::chrono::steady_clock::time_point asked, round_due;
    guint round = 0;
    bool grace_given = false;
    bool done = false;

    void settle(bool ok) {
        if (done) return;
        done = true;
        if (round) g_source_remove(round);
        round = 0;
        answered(ok);
    }

    static gboolean on_round(gpointer p) {
        auto& q = *static_cast<std::shared_ptr<Question>*>(p);
        q->round = 0;  // this source ends by returning
        if (q->done) return G_SOURCE_REMOVE;
        const auto now = std::chrono::steady_clock::now();
        if (now - q->round_due > kLateRound && !q->grace_given) {
            q->grace_given = true;
            arm(q, kGraceAfterLateRound);
            return G_SOURCE_REMOVE;
        }
        q->grace_given = false;
        if (q->keep_waiting(std::chrono::duration_cast<std::chrono::milliseconds>(now - q->asked))) {
            arm(q, q->period);
            return G_SOURCE_REMOVE;
        }
        // The timer runs ahead of WebKit's replies, which the main loop dispatches at a lower
        // priority than a default one (G_PRIORITY_HIGH_IDLE): a reply that came in before now
        // runs first, and this only settles what is still unanswered.
        g_idle_add_full(
            G_PRIORITY_LOW,
            [](gpointer p) -> gboolean {
                (*static_cast<std::shared_ptr<Question>*>(p))->settle(false);
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<Question>(q), [](gpointer p) { delete static_cast<std::shared_ptr<Question>*>(p); });
        return G_SOURCE_REMOVE;
    }

    static void arm(const std::shared_ptr<Question>& q, std::chrono::milliseconds after) {
        q->round_due = std::chrono::steady_clock::now() + after;
        q->round = g_timeout_add_full(G_PRIORITY_DEFAULT, ms_for_glib(after), on_round, new std::shared_ptr<Question>(q),
                                      [](gpointer p) { delete static_cast<std::shared_ptr<Question>*>(p); });
    }
};

}  // namespace
}  // namespace detail

void when_page_answers(const std::string& label, std::chrono::milliseconds limit,
                       std::function<void(bool answered)> answered) {
    when_page_answers(label, limit, [limit](std::chrono::milliseconds waited) { return waited < limit; },
                      std::move(answered));
}

void when_page_answers(const std::string& label, std::chrono::milliseconds period,
                       std::function<bool(std::chrono::milliseconds waited)> keep_waiting,
                       std::function<void(bool answered)> answered) {
    detail::WindowEntry* e = detail::find_window(label);
    if (!e) return answered(false);
    auto q = std::make_shared<detail::Question>();
    q->keep_waiting = std::move(keep_waiting);
    q->answered = std::move(answered);
    q->period = std::max(period, std::chrono::milliseconds(1));
    q->asked = std::chrono::steady_clock::now();
    detail::Question::arm(q, q->period);
    webkit_web_view_evaluate_javascript(
        e->view, "0", 1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer p) {
            std::unique_ptr<std::shared_ptr<detail::Question>> q(static_cast<std::shared_ptr<detail::Question>*>(p));
            GError* error = nullptr;
            if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
                g_object_unref(v);
            const bool ran = error == nullptr;
            if (error) g_error_free(error);
            (*q)->settle(ran);
        },
        new std::shared_ptr<detail::Question>(q));
}

std::vector<MonitorRect> available_monitors() {
    auto r = run_on_main<std::vector<MonitorRect>>(
        [] {
            std::vector<MonitorRect> out;
            GdkDisplay* d = gdk_display_get_default();
            if (!d) return out;
            for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
                GdkMonitor* m = gdk_display_get_monitor(d, i);
                GdkRectangle g;
                gdk_monitor_get_geometry(m, &g);
                int s = std::max(1, gdk_monitor_get_scale_factor(m));
                out.push_back(MonitorRect{g.x * s, g.y * s, g.width * s, g.height * s, static_cast<double>(s)});
            }
            return out;
        },
        std::chrono::seconds(60));
    return r.value_or(std::vector<MonitorRect>{});
}

}  // namespace shell
