// The webview shell: a small, product-neutral layer over GTK 3 and WebKitGTK 4.1.
// It owns the main loop, the worker pools, the registered states, the windows by label,
// the app:// ipc:// asset:// schemes, the page-side API, events, the single-instance guard
// and native dialogs. It holds no product logic: the app core drives it.
//
// Threading: every GTK/WebKit call happens on the main thread. Every public function here
// may be called from any thread unless its comment says otherwise; window operations called
// off the main thread are carried to it and waited for.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace shell {

// ---------------------------------------------------------------- results

// A shell failure carries a human-readable text.
struct Error {
    std::string message;
};

template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error e) : v_(std::move(e)) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

struct Unit {};
using Status = Result<Unit>;
inline Status ok() { return Status(Unit{}); }

// ---------------------------------------------------------------- main loop

bool is_main_thread();
// Whether run() has taken its thread as the main thread. Until then is_main_thread() is false on
// every thread, as it is in code driven without a loop.
bool has_main_thread();

// Queues fn on the main loop. False when the loop is gone (after exit).
bool post_main(std::function<void()> fn);

// Runs fn on the main thread and waits up to `timeout` for its result. Runs inline when
// already on the main thread. nullopt on time-out or when the loop is gone.
template <class T>
std::optional<T> run_on_main(std::function<T()> fn,
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// ---------------------------------------------------------------- runtime

// Asynchronous command tasks: a fixed pool sized to the machine. Tasks are detached.
void spawn(std::function<void()> task);
// Blocking work (dialogs, waits, network): a growable pool. Tasks are detached.
void spawn_blocking(std::function<void()> task);

// ---------------------------------------------------------------- states

// Long-lived states, registered once and fetched by type. Fetching a type that was never
// registered aborts the process with a message naming the type.
class States {
public:
    // Keeps the first value registered for a type; later registrations are ignored.
    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::lock_guard<std::mutex> g(mu_);
        map_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
    }
    template <class T>
    std::shared_ptr<T> try_get() const {
        std::lock_guard<std::mutex> g(mu_);
        auto it = map_.find(std::type_index(typeid(T)));
        if (it == map_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }
    template <class T>
    T& get() const {
        auto p = try_get<T>();
        if (!p) abort_unmanaged(typeid(T).name());
        return *p;
    }

private:
    [[noreturn]] static void abort_unmanaged(const char* type_name);
    mutable std::mutex mu_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> map_;
};

States& states();

// ---------------------------------------------------------------- json / events

// Events are sent with an already serialised JSON payload.
// Event names: non-empty, only letters, digits, '-', '/', ':', '_' and '.'.
bool valid_event_name(std::string_view name);
// To every window.
Status emit(std::string_view event, std::string_view payload_json);
// To the one window with that label (no error when it does not exist? -> error "window not found").
Status emit_to(std::string_view label, std::string_view event, std::string_view payload_json);
// Whether the page of the window with that label has a listener for the event now, that is,
// whether its document has loaded far enough to hear it. Main thread only.
bool listens(std::string_view label, std::string_view event);

// ---------------------------------------------------------------- windows

enum class WindowKind {
    Normal,  // managed toplevel
    Popup,   // override-redirect: no window manager moves it; placed by explicit geometry
};

// What a managed window tells the window manager it is (how it is stacked, decorated, listed).
enum class WindowTypeHint { Normal, Utility };

struct WindowBuilder {
    std::string label;
    std::string url;  // page path inside app://localhost/, query allowed ("overlay.html?monitor=0")
    std::string title;
    double width = 800, height = 600;                  // logical inner size
    std::optional<double> min_width, min_height;       // logical
    std::optional<std::pair<int, int>> position;       // physical desktop pixels
    bool center = false;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool visible = true;
    bool focus = true;       // take focus when shown
    bool focusable = true;
    bool resizable = true;
    bool shadow = true;      // recorded; X11 has no per-window shadow switch
    bool accept_first_mouse = true;
    bool ignore_mouse = false;  // clicks fall through (input shape emptied)
    // The display server keeps the window's picture while it stands outside the screen, and
    // set_position draws what the page last painted before moving it: a window parked off
    // screen comes back showing its latest picture at once, with no redraw after the move.
    bool keep_contents_off_screen = false;
    // The window comes on screen only with its page painted in it. A show of the hidden window
    // first maps it outside the desktop, unseen and without a window manager, until its page has
    // painted a frame of what it holds now; then it goes where it belongs (a managed window is
    // handed to the window manager there; one without a position of its own is centred), takes
    // the focus or grab that was asked for meanwhile and is raised if that was asked. A page that
    // paints nothing within `paint_wait_limit` does not keep its window from showing.
    bool show_when_painted = false;
    // The page runs in the one web process shared by every live window built with the same
    // name here, rather than in one of its own (none given): each process costs tens of
    // megabytes. Pages that must paint while others are busy share with no one, or only with
    // their like.
    std::string web_process;
    std::chrono::milliseconds paint_wait_limit{10000};
    // A managed window that this one stays above, whatever their layers (the window manager
    // stacks a transient window over its parent). Ignored when no such window is open.
    std::string transient_for;
    WindowKind kind = WindowKind::Normal;
    WindowTypeHint type_hint = WindowTypeHint::Normal;
};

struct PhysicalPosition { int x = 0, y = 0; };
struct PhysicalSize { std::uint32_t width = 0, height = 0; };

// A handle to a window by label. Operations on a window that no longer exists answer
// the error "window not found: <label>".
class Window {
public:
    explicit Window(std::string label) : label_(std::move(label)) {}
    const std::string& label() const { return label_; }

    Status show() const;
    // show, then `shown` on the main thread once the window is on screen: at once, or when a
    // show_when_painted window's wait ends. Never, when a hide calls the show off first.
    Status show_then(std::function<void()> shown) const;
    // Answers once the unmap has been sent to the display server, so that a screen grab taken
    // after the answer (and the window manager's reaction time) no longer shows the window.
    Status hide() const;
    // A hidden show_when_painted window: its page paints once outside the desktop, where nobody
    // sees it, and the window is hidden again, so that its first show waits for no load. A show
    // asked for meanwhile takes over the wait; a window already shown is left as it is.
    Status paint_off_screen() const;
    Status close() const;  // destroys the window, asking no one
    // Asks to close, as the window manager's close button does: the window-event hook may keep
    // it, and a page that listens for close requests is told and decides itself (it destroys
    // its window when it is done). Otherwise the window is destroyed.
    Status request_close() const;
    // A popup (override-redirect) gets the keyboard from no window manager: set_focus makes it
    // hold an active keyboard grab (see grab_input) while the user's focus stays where it was.
    Status set_focus() const;
    // Shows the window and gives it the process's one input grab, taken from whichever window
    // held it: the keyboard, and with `pointer` the pointer too (the app's other windows stay
    // clickable; a press anywhere else ends the grab and reports the window Unfocused). While
    // another program holds the devices the grab is retried for a second. It ends with
    // release_grab, hide or close.
    Status grab_input(bool pointer) const;
    Status release_grab() const;
    // Forgets a keyboard focus or grab this window asked for and has not got yet (it waits for its
    // page to paint, or for another program to let go); one it holds stays.
    Status drop_pending_focus() const;
    // Ends the web process its page runs in, with every other page there, at once, whatever state
    // it is in; the pages are not loaded again. The windows stay, blank, until closed.
    Status end_web_process() const;
    // The process id of the web process the page runs in now, shared with the other windows of
    // its web_process name; none while it has none (ended by end_web_process) or it is not known.
    std::optional<int> web_process_id() const;
    Status set_focusable(bool focusable) const;
    Status unminimize() const;
    Status set_position(PhysicalPosition p) const;
    Status set_size(PhysicalSize s) const;  // inner size, physical pixels
    Status set_min_size(double width, double height) const;  // logical pixels
    Result<PhysicalPosition> position() const;
    Result<PhysicalSize> size() const;
    Result<bool> is_visible() const;
    // Whether the user can see the window: false while a hidden window is mapped outside the
    // desktop only for paint_off_screen's paint, which is_visible answers true for. A show that
    // waits for its page counts as shown: it is on its way to the screen.
    Result<bool> shown_to_user() const;
    Result<bool> is_focused() const;
    Result<double> scale_factor() const;
    // Raises above others (keep-above for popups already holds) and shows without focusing.
    Status raise() const;
    // X11 window id of the toplevel, 0 when not realised.
    Result<unsigned long> native_id() const;
    Status set_ignore_mouse(bool ignore) const;
    // Cuts the corners of an undecorated window round (an X shape; hard-edged without a
    // compositor). Kept through later resizes. Decorated windows are left to the window manager.
    Status set_rounded_corners(int radius) const;
    Status set_title(std::string title) const;

private:
    std::string label_;
};

// Builds a window on the main thread (waits when called elsewhere).
Result<Window> build_window(const WindowBuilder& b);
std::optional<Window> get_window(std::string_view label);
// Labels of the open windows, in creation order.
std::vector<std::string> window_labels();

struct MonitorRect { int x, y, width, height; double scale; };
// Waits until the display server has handled every request made for the windows so far (main
// thread only): what another connection does next comes after them.
void sync_display();

// Monitors as the shell's display sees them (GDK); may be fewer than RandR monitors.
std::vector<MonitorRect> available_monitors();

// ---------------------------------------------------------------- commands

// The answer channel of one page call. Exactly one of the three is used; later uses are ignored.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void resolve_json(std::string json) = 0;
    virtual void resolve_bytes(std::vector<std::uint8_t> bytes) = 0;
    // `error_json` is a JSON value (normally a string) the page's promise rejects with.
    virtual void reject(std::string error_json) = 0;
};

struct Invoke {
    std::string command;
    // Label of the window whose own web view made the call; empty when the caller is not a
    // window's own web view.
    std::string caller_label;
    // The body: a JSON text, or raw bytes when the page sent binary.
    bool body_is_bytes = false;
    std::string body;
    std::shared_ptr<Responder> responder;
};

// Returns whether the command was handled. Unhandled names are rejected by the shell with
// "command <name> not found".
using CommandHandler = std::function<bool(Invoke)>;

// ---------------------------------------------------------------- access control

// A window label pattern. It matches the whole label, case-sensitively; '*' stands for any run
// of characters, the empty run included.
class LabelPattern {
public:
    // Fails on an empty pattern and on the glob characters '?', '[', ']', '{', '}' and '\',
    // which would promise a matching this pattern does not do.
    static Result<LabelPattern> parse(std::string_view text);
    bool matches(std::string_view label) const;
    const std::string& text() const { return text_; }

private:
    std::string text_;
    std::vector<std::string> pieces_;  // the literal runs between the stars, in order
};

// One grant of a built-in operation: who may call it.
struct Grant {
    std::optional<std::uint64_t> scope;  // a scope that goes with the operation; none narrows it here
    std::vector<LabelPattern> windows;
    std::vector<LabelPattern> webviews;
    // A local grant fits the program's own pages only. Outside pages never load (navigation
    // stays inside app://localhost), so there is no other kind.
    bool local = true;
};

// Operation identifier ("plugin:window|hide") to its grants, ordered by the identifier's bytes.
using GrantTable = std::map<std::string, std::vector<Grant>, std::less<>>;

// What the shell checks every page call against. The table and the refusal come from the
// product; the shell only applies them.
struct AccessControl {
    GrantTable grants;
    // A refused call rejects with refusal_prefix + identifier + refusal_suffix.
    std::string refusal_prefix, refusal_suffix;
};

enum class Admission {
    Builtin,  // a granted "plugin:" operation: the shell runs it
    Command,  // one of the program's own commands: it goes to the command hook
    Refused,
};

// `own_page`: the calling document is one of the program's embedded pages. Windows here host one
// web view each, which carries the window's label.
Admission admit(const AccessControl& access, std::string_view label, std::string_view identifier, bool own_page);
std::string refusal_text(const AccessControl& access, std::string_view identifier);

// ---------------------------------------------------------------- assets

struct EmbeddedAsset {
    std::string_view path;  // "/index.html", "/assets/x.js"
    std::string_view mime;
    const unsigned char* brotli;
    std::size_t brotli_size;
    std::size_t raw_size;
};

// One HTML page's own hash sources for its inline scripts (the pages have none today).
struct PageHashes {
    std::string_view path;
    const std::string_view* hashes = nullptr;
    std::size_t count = 0;
};

struct AssetTable {
    const EmbeddedAsset* assets = nullptr;
    std::size_t count = 0;
    const std::string_view* script_hashes = nullptr;  // "'sha256-...'" sources
    std::size_t hash_count = 0;
    const PageHashes* page_hashes = nullptr;  // one row per HTML page
    std::size_t page_count = 0;
};

// Decompresses one asset; nullopt when the path is unknown or the data is corrupt.
std::optional<std::string> load_asset(const AssetTable& table, std::string_view path);

// Whether `uri` is on the pages' origin, compared as text: "app://localhost" exactly as written
// (no escapes, no other case, no port or credentials), then the end, a path, a query or a
// fragment. The navigation rule, the app:// handler and the gate all read the origin this way,
// so no address can load as ours and then be refused as foreign, or the other way round.
bool is_own_origin(std::string_view uri);

// Whether `uri` is one of the table's pages as app://localhost serves it: on our origin, the
// path one of the table's (query and fragment aside, "/" read as "/index.html").
bool is_own_page(const AssetTable& table, std::string_view uri);

// ---------------------------------------------------------------- application

struct Config {
    std::string identifier;  // names the single-instance folder
    std::string product_name;
    std::string version;
    std::vector<WindowBuilder> windows;  // created when the loop is ready, before setup
    std::string csp;                     // sent with every app:// page
    AssetTable assets;
    std::vector<std::string> asset_scope;  // folders whose files asset:// may serve
    std::string single_instance_dir;       // private folder of the lock file and the socket; its path names the bus name
    // Further such folders, whose guards the instance holds too: a launch that meets any of them
    // finds the instance (processes that reach the instance's data by different ways).
    std::vector<std::string> more_instance_dirs;
    AccessControl access;                  // every page call is checked against it
    // The icon of every window that has none of its own: RGBA rows, referenced, not copied.
    const std::uint8_t* default_icon_rgba = nullptr;
    int default_icon_width = 0, default_icon_height = 0;
};

struct WindowEvent {
    enum class Kind { CloseRequested, Focused, Unfocused, Destroyed } kind;
    std::string label;
    // CloseRequested only: set to keep the window open.
    bool* prevent = nullptr;
};

struct RunEvent {
    enum class Kind { ExitRequested, Exit } kind;
    std::optional<int> code;  // ExitRequested: none when the last window closed
    bool* prevent = nullptr;  // ExitRequested only
};

constexpr int kRestartExitCode = 2147483647;

struct Hooks {
    std::function<Status()> setup;  // main thread, once, after the configured windows exist
    std::function<void(const WindowEvent&)> on_window_event;
    std::function<void(const RunEvent&)> on_run_event;
    CommandHandler on_command;
    // Second launch's arguments (argv including program path) and working folder; main thread.
    std::function<void(std::vector<std::string>, std::string)> on_second_instance;
    // The line run() printed when the application could not be built once the display was open
    // (no guard, a configured window or setup failed), before it returns non-zero.
    std::function<void(const std::string&)> on_start_failure;
};

// What became of a launch's attempt to hand its arguments to the running instance.
struct HandOff {
    enum class Outcome {
        Delivered,      // the running instance acknowledged them: the caller exits 0
        FirstInstance,  // no other instance: this process holds the guard now and starts
        Undeliverable,  // another instance holds the guard but did not get them: exit non-zero
        GuardFailed,    // the guard cannot be taken: start-up ends, never a second instance
    } outcome;
    std::string reason;  // Undeliverable and GuardFailed: one line saying why
};

// Checks the single-instance guard for `config.single_instance_dir` and then each of
// `config.more_instance_dirs` (private folders of the user's, made 0700 when missing) and, at the
// first another instance holds, hands over argv and cwd.
HandOff hand_off_to_running_instance(const Config& config, const std::vector<std::string>& argv);

// Takes the single-instance guards of these folders for this process without handing anything
// over, so no instance can start meanwhile (an install of the program's files). Busy while
// another holds any of them.
enum class GuardTake { Held, Busy, Failed };
GuardTake take_single_instance_guard(const std::vector<std::string>& dirs, std::string& why);

// Runs the application: gtk_init, guard, windows, setup, loop. Returns the exit code.
// When the display cannot be opened, the single-instance guard cannot start, the arguments cannot
// be handed to the running instance or setup fails, the program stops before its loop: the cause
// is printed and the code is 1. A hand-off the running instance acknowledged ends it with 0.
int run(Config config, Hooks hooks, int argc, char** argv);

// Asks the loop to exit with `code`; the run-event handler may refuse. Any thread.
// False when the loop is not running.
bool request_exit(int code);
// Ends the process at once after the shell's clean-up (hand-offs no longer taken).
[[noreturn]] void exit_now(int code);
// The environment names set only for the web processes (a preloaded library of this build among
// them): a program started for the user, or the next version, must not inherit them.
std::vector<std::string> web_only_environment();

// Asked on the main thread, with the window's label, just before the shell asks the display
// server for a window's keyboard grab: false puts the grab off, and it is retried as one that
// another program holds back. A hold of the keyboard elsewhere in the process ends in here, so
// that the window's grab follows it with no gap for keys to reach another program.
void set_keyboard_grab_gate(std::function<bool(const std::string& label)> gate);

// A key press in one of our windows, as the display server made it.
struct TypedKey {
    std::string label;      // the window it came to
    unsigned keyval = 0;    // its key symbol, the modifiers applied (GDK's keyval)
    unsigned modifiers = 0; // shift 1, control 4, alt 8, super 64, as the display server numbers them
    std::uint32_t time = 0; // the server's time, in milliseconds
    bool modifier_key = false;
    unsigned keycode = 0;   // the keyboard's key, whatever the modifiers (the display server's key code)
};
// What the router answers for a key it has taken itself: the window it came to never sees it.
inline constexpr char kKeyTaken[] = "\x01taken";
// Asked on the main thread for every key press that comes to one of our windows, before its page
// sees it: an empty answer (or the window's own label) lets it through; another window's label
// hands it to that window, as if it had been typed there; kKeyTaken drops it. The web view's
// hand-back of a key its page left unhandled is not asked about again.
void set_key_router(std::function<std::string(const TypedKey&)> router);
// Told on the main thread of every button press in a window's page, before the window takes the
// keyboard for it: the window's label and the server's time of the press.
void set_press_observer(std::function<void(const std::string& label, std::uint32_t time)> observer);
// Whether the page of window `label` runs a script within `limit`: `answered` gets the outcome on
// the main thread, false at once when there is no such window. Main thread.
void when_page_answers(const std::string& label, std::chrono::milliseconds limit,
                       std::function<void(bool answered)> answered);
// The same, with the end of the wait left to the caller: `keep_waiting` is asked on the main
// thread every `period` from the question on, with the time since, and the wait ends without an
// answer once it says no. What decides is when the answer came, not when the main thread got to
// it: an answer that came in by then counts, and so does one the page could not give while the
// main thread itself was held up (a round that comes late is followed by a short grace before
// the next question). Main thread.
void when_page_answers(const std::string& label, std::chrono::milliseconds period,
                       std::function<bool(std::chrono::milliseconds waited)> keep_waiting,
                       std::function<void(bool answered)> answered);

// ---------------------------------------------------------------- dialogs

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without dots
};

// Where a dialog opens. Without a parent the window manager alone decides, which may be
// another monitor than the one the user works on.
struct DialogPlace {
    // Over this window (the dialog is its transient) when it is a shown, managed window.
    std::string parent_label;
    // Otherwise centred on this desktop rectangle (physical pixels), usually a monitor.
    std::optional<MonitorRect> area;
};

// Native dialogs run on the main thread; the calling (worker) thread waits with no time-out.
// nullopt when cancelled. A start folder that does not exist leaves the chooser's own choice.
std::optional<std::string> save_file_dialog(const std::string& start_folder,
                                            const std::string& proposed_name,
                                            const std::vector<FileFilter>& filters,
                                            const std::string& title = {}, const DialogPlace& place = {});
std::optional<std::string> pick_folder_dialog(const std::string& start_folder, const DialogPlace& place = {});

// ---------------------------------------------------------------- message box

// Modal error message box on the main thread (gtk_init must have run or is run here).
void error_message_box(const std::string& caption, const std::string& text);
// Information box (one OK button) shown by the main thread without blocking it; `closed` runs
// on the main thread once the user has closed it. False, and `closed` never runs, when the
// main loop is not running.
bool info_message_box(const std::string& caption, const std::string& text, std::function<void()> closed);
// An error box shown the same way, not modal, for a failure that no window of the program is
// there to show. False when the main loop is not running.
bool error_notice_box(const std::string& caption, const std::string& text);

// ---------------------------------------------------------------- opening for the user

// Opens `uri` with the desktop's program for it, which starts without what this program put in
// its environment for its web processes only. The error's text when nothing opened it.
std::optional<std::string> launch_default_for_uri(const std::string& uri);

// ---------------------------------------------------------------- implementation details

namespace detail {
bool post_main_raw(std::function<void()> fn);
}

template <class T>
std::optional<T> run_on_main(std::function<T()> fn, std::chrono::milliseconds timeout) {
    if (is_main_thread()) return fn();
    auto prom = std::make_shared<std::promise<T>>();
    auto fut = prom->get_future();
    if (!detail::post_main_raw([prom, fn = std::move(fn)]() mutable {
            try {
                prom->set_value(fn());
            } catch (...) {
                prom->set_exception(std::current_exception());
            }
        }))
        return std::nullopt;
    if (fut.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    try {
        return fut.get();
    } catch (...) {
        return std::nullopt;  // fn threw: same answer as no answer
    }
}

}  // namespace shell
