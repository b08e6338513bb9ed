// Shared between the shell's own source files; not part of its public surface.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace shell::detail {

// Everything run() was given. Filled before the loop starts and read on the main thread after.
struct AppState {
    Config config;
    Hooks hooks;
};
AppState& app();

// ------------------------------------------------------------------ windows

// What a window's page has had of the primary button, as far as the shell knows, and the keys
// held until it has had the presses made before them. Main thread.
struct KeyWait {
    // Since the document loaded: the presses the view was given (a chord's apart), and how many
    // the page reported it had.
    unsigned presses_given = 0, presses_had = 0;
    struct Press {
        unsigned index;    // the press's number among presses_given
        gint64 forget_at;  // monotonic microseconds
    };
    std::deque<Press> unheard;  // oldest first
    struct Held {
        GdkEvent* key;           // owned
        unsigned after_presses;  // a key press waits for the presses up to this one; a release for none
    };
    std::deque<Held> held;
    guint forget = 0;  // the source that forgets the oldest unheard press
    // A press the page is not told of (WebKit may drop one, as it does the primary press of a
    // chord) holds no key back for longer than this after it was made.
    gint64 press_holds_keys_us = 2000 * 1000;
};

struct WindowEntry {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WindowBuilder builder;
    bool ignore_mouse = false;
    // The display server keeps this window's contents off screen (see keep_contents_off_screen).
    bool contents_kept = false;
    int corner_radius = 0;  // logical pixels; 0 keeps the window rectangular
    int shaped_width = 0, shaped_height = 0;
    // A window the user cannot resize: the size its hints hold it at (logical pixels), 0 before
    // the first.
    int fixed_width = 0, fixed_height = 0;
    // The last primary-button press inside the view; a move drag needs its coordinates.
    bool has_press = false;
    guint press_button = 0;
    double press_x_root = 0, press_y_root = 0;
    guint32 press_time = 0;
    // Keys the web view handed back while the window was hidden (see on_map); owned.
    std::vector<GdkEvent*> dropped_keys;
    // The primary button's presses the view was given and the page has not been seen to have
    // yet, and the keys held back for them (see keys.cpp).
    KeyWait key_wait;
    // The page's event subscriptions: event name to the page's handler ids. Main thread only;
    // dropped when the view starts loading another document.
    std::map<std::string, std::set<std::uint64_t>, std::less<>> listening;
    // Where the window was last asked to stand (physical pixels), kept while it waits off screen.
    std::optional<std::pair<int, int>> placed_at;
    // A show_when_painted window shown outside the desktop until its page has painted, and what
    // is to happen once it has.
    struct PaintWait {
        std::uint64_t token = 0;  // the page's report that ends this wait
        guint limit = 0;          // the source that ends it without one
        bool hide_after = false;  // paint_off_screen: hidden again instead of shown
        bool focus = false;
        std::optional<bool> grab;  // grab_input, with the pointer or not
        bool raise = false;
        bool quiet = false;        // shown without taking the focus on map (raise)
        std::optional<std::pair<int, int>> return_to;  // a popup's place before the wait, physical
        // The page has painted: the window goes once GTK has laid it out and drawn it too.
        gulong after_paint = 0;
        // Run once the window stands where it belongs; dropped when the show is called off.
        std::vector<std::function<void()>> on_shown;
    };
    std::optional<PaintWait> paint_wait;
    std::uint64_t paint_tokens = 0;
    // The page's report that ends the renewal of its picture (see follow_compositing), 0 when none
    // is under way.
    std::uint64_t renew_token = 0;
    bool renew_sized = false;   // the view has been given its smaller size
    bool renew_shrunk = false;  // its size request is a row less meanwhile
    guint background_reset = 0;  // the picture left as the window's background is dropped then
    // What asked to run once a managed window is shown runs when the window manager has mapped it,
    // not when it was asked to.
    std::vector<std::function<void()>> on_mapped;
    gulong map_handler = 0;
    // The web process the page runs in, once known; none while it has none.
    std::optional<int> web_process_id;
};

// Main thread only. The pointer stays valid until the window's destroy handler runs.
WindowEntry* find_window(std::string_view label);
WindowEntry* find_window_by_view(WebKitWebView* view);
WindowEntry* find_by_widget(GtkWidget* toplevel);
// The window whose page reports through this content manager (each view has its own).
WindowEntry* find_window_by_content_manager(WebKitUserContentManager* ucm);
// Any thread.
bool window_exists(std::string_view label);
std::vector<WebKitWebView*> all_views();  // main thread
// Whether a window other than `self` has the keyboard focus (main thread).
bool another_window_is_active(const WindowEntry& self);

void focus_window(WindowEntry& entry);  // main thread
// Main thread. Every show and hide of a window goes through these: a show_when_painted window
// waits outside the desktop for its page's frame before it is shown.
void show_entry(WindowEntry& entry);
void hide_entry(WindowEntry& entry);
// Whether the window is (still) waiting for its page; a show asked now would wait too.
bool waits_for_paint(const WindowEntry& entry);
// Main thread: the pages are told that a compositing manager now runs (or no longer does), and
// clear windows are repainted afresh for it.
void follow_compositing(bool composited);
// The page's report through the paint channel: `token` 0 is the first frame after the load of a
// document, any other the frame after the shell asked for one (main thread).
void on_page_painted(WebKitWebView* view, std::uint64_t token);
// The channel the page API reports painted frames through (a script message handler).
constexpr std::string_view kPaintChannel = "glimmoraPainted";
// The channel the page API counts the primary button's presses through (a script message handler).
constexpr std::string_view kPressChannel = "glimmoraPressed";
// ------------------------------------------------------------------ keys

// What the app core set with set_key_router and set_press_observer (main thread).
std::function<std::string(const TypedKey&)>& key_router();
std::function<void(const std::string&, std::uint32_t)>& press_observer();
// The page's report through the press channel: how many presses it has had.
void on_press_message(WebKitUserContentManager* ucm, WebKitJavascriptResult* result, gpointer);
// A window's key-press-event and key-release-event: route, hold or let through a key on its way
// to the page.
gboolean on_key_press(GtkWidget* w, GdkEventKey* ev, gpointer);
gboolean on_key_release(GtkWidget* w, GdkEventKey* ev, gpointer);
// Gives the page of `e` the keys held for it that have nothing more to wait for, in order.
void release_keys_after_press(WindowEntry& e);
// The view of `e` was given a press of the primary button while no other button was down.
void note_primary_press(WindowEntry& e);
// A new document counts its presses from none: nothing held waits for the old one's.
void restart_key_wait(WindowEntry& e);
// The window goes: what it held goes with it.
void end_key_wait(WindowEntry& e);

// The process's one input grab (main thread). A popup the user works in holds the keyboard this
// way; with `pointer` a press outside the window ends the grab (on_grabbing_press answers true).
void grab_input(WindowEntry& entry, bool pointer);
void release_grab_of(const WindowEntry& entry);
void drop_pending_grab_of(const WindowEntry& entry);  // only while it is still being retried
bool holds_grab(const WindowEntry& entry);
bool on_grabbing_press(WindowEntry& entry, double x_root, double y_root);
// Moves a popup with the pointer until the button of its last press is released (no window
// manager moves override-redirect windows). False when the pointer cannot be had.
bool move_popup_with_pointer(WindowEntry& entry);
void watch_popup_moves(WindowEntry& entry);  // at build
// Whether the button of the window's last press is still down.
bool press_still_held(const WindowEntry& entry);
// Main thread: asks the app core through CloseRequested; unless it was prevented, a page that
// listens for close requests is told and left to destroy its window, and any other window is
// destroyed. True when the window stays (for now).
bool request_close(WindowEntry& entry);

// The event a page subscribes to when it wants to decide on its window's close requests.
constexpr std::string_view kCloseRequestedEvent = "shell://close-requested";

// Main thread: runs the dispatch of `event` in every view subscribed to it, or only in the
// window `only` when that is given.
void deliver_event(std::string_view event, const std::string& script, const std::string* only = nullptr);
bool is_listening(const WindowEntry& entry, std::string_view event);

// ------------------------------------------------------------------ web processes

// The ids of this process's children that are web processes, as /proc shows them now.
std::vector<int> child_web_processes();
// Whether `pid` is one of them still.
bool is_child_web_process(int pid);
// The one web process that was not among `before` and is now, if exactly one is.
std::optional<int> new_web_process(const std::vector<int>& before);

// ------------------------------------------------------------------ loop

bool loop_running();  // between the start of run() and the end of its loop
// Called from a window's destroy handler when no window is left.
void on_last_window_closed();

// ------------------------------------------------------------------ webview

WebKitWebContext* web_context();  // main thread; registers the schemes on first use
// The page API for the window `label`, on a screen with (or without) a compositing manager.
std::string page_api_script(const std::string& label, bool composited);
// Tells a page that a compositing manager now runs, or no longer does.
std::string composited_script(bool composited);
void evaluate_in(WebKitWebView* view, const std::string& script);
// The dispatch of the close-request notice a page gets instead of its window being destroyed.
std::string close_requested_script();
// Main thread. Handles a "plugin:" command of the page API.
void handle_builtin(Invoke invoke);
void reject_text(Responder& responder, std::string_view text);
std::string json_string(std::string_view text);

// ------------------------------------------------------------------ single instance

// A hand-off is one line of JSON, {"argv": [...], "cwd": "..."}, of at most this many bytes
// before its newline.
constexpr std::size_t kMaxInstanceMessage = std::size_t{1} << 20;

struct InstanceMessage {
    std::vector<std::string> argv;
    std::string cwd;
};
std::string encode_instance_message(const std::vector<std::string>& argv, const std::string& cwd);
// The received line without its newline. Nothing for anything else than one such object whose
// strings hold no NUL.
std::optional<InstanceMessage> parse_instance_message(std::string_view bytes);

// The session-bus name that the instance guarding `dir`, as given, owns on the user's bus.
std::string instance_bus_name(const std::string& dir);
// Needs the guard taken by hand_off_to_running_instance in this process.
bool start_instance_listener(const std::string& dir);
void stop_instance_listener();

// ------------------------------------------------------------------ misc

// 0 when not an X11 window. Kept apart: Xlib's `Status` macro breaks shell::Status.
unsigned long x11_window_id(GdkWindow* window);
// Asks the X server to keep the window's contents while it is mapped, wherever it stands.
// False when the server keeps no contents, or the window is not an X window.
bool keep_contents_off_screen(GdkWindow* window);
// Whether the server shows the window now: it and every ancestor (a window manager's frame) are
// mapped. A round trip.
bool viewable_on_server(GdkWindow* window);
// A picture of the mapped window as GTK draws it now, held by the X server (the surface owns its
// pixmap); null when there is none (not mapped, not an X window).
cairo_surface_t* picture_of(GtkWidget* toplevel);
// Makes the picture the window's background: whatever the server uncovers of the window before
// GTK has drawn there shows it. GDK holds it as the window's own, so the window keeps it through
// GDK's passing changes of all backgrounds (each popup GDK maps or unmaps makes some). Null gives
// the window back GDK's plain background.
void set_background_picture(GtkWidget* toplevel, cairo_surface_t* picture);

void log_line(std::string_view text);

// ------------------------------------------------------------------ environment

// Puts into this process's environment, before any web process starts, what the web processes
// are to run with (children inherit it), leaving alone whatever the user set already.
void prepare_web_environment();
// Keeps the system's GL driver out of this process; called before gtk_init, and
// settle_gl_environment once GTK has started.
void keep_gl_out_of_this_process();
void settle_gl_environment();
// What prepare_web_environment added: the names a program opened for the user must not get.
std::vector<std::string> web_only_environment();
// A launch context without those names; the caller unrefs it.
GAppLaunchContext* user_launch_context();

}  // namespace shell::detail
