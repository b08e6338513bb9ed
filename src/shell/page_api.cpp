/*
 * Serves both ends of the talk between a page and the shell. page_api_script fills in the script
 * each page gets. That script posts commands, and handle_builtin answers the built-in ones: it
 * checks the name, parses the arguments, finds the calling window, then updates that window's
 * subscriptions, emits an event or runs window_op. Events travel the other way: emit and emit_to
 * have dispatch_script turn a name and a JSON payload into script text, which deliver_event gets
 * on the main thread. Names and payloads are checked before they become script, since the text is
 * evaluated in the page.
 */
#include <nlohmann/json.hpp>

#include <cmath>
#include <set>

#include "shell/internal.h"

namespace shell {
namespace detail {
namespace {

using nlohmann::json;

// The page-side half of the API. It is injected into the top frame of every document
// before the page's own scripts run; `__LABEL__` is replaced by the window's label.
constexpr const char* kPageApi = R"JS((function () {
  'use strict';
  if (window.__GLIMMORA__) return;
  const label = __LABEL__;
  const closeRequested = __CLOSE_EVENT__;

  // Without a compositing manager a window's clear pixels show black, so a page that leaves a
  // margin clear paints it instead when none runs. The root element says which holds, as
  // data-composited="true" or "false", before the page's first style, and follows a manager that
  // starts or stops meanwhile.
  function markComposited(on) {
    const root = document.documentElement;
    if (root) root.setAttribute('data-composited', on ? 'true' : 'false');
  }
  markComposited(__COMPOSITED__);
  const listeners = new Map();
  let nextListener = 1;
  // Subscriptions on their way to the shell. A call made after listen() waits for them, so that
  // nothing it sets off can answer with an event before the page is subscribed to it.
  const registering = new Set();
  const validEvent = (name) => typeof name === 'string' && /^[A-Za-z0-9\-/:_.]+$/.test(name);
  const isBinary = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);

  async function send(cmd, args) {
    const binary = isBinary(args);
    const response = await fetch('ipc://localhost/' + encodeURIComponent(String(cmd)), {
      method: 'POST',
      body: binary ? args : JSON.stringify(args === undefined ? {} : args),
      headers: { 'Content-Type': binary ? 'application/octet-stream' : 'application/json' },
    });
    const type = response.headers.get('Content-Type') || '';
    if (response.status === 200 && type.startsWith('application/octet-stream')) return response.arrayBuffer();
    const text = await response.text();
    let value = null;
    if (text !== '') {
      try { value = JSON.parse(text); } catch (_) { value = text; }
    }
    if (response.status === 200) return value;
    throw value;
  }

  async function invoke(cmd, args) {
    if (registering.size > 0) await Promise.allSettled(Array.from(registering));
    return send(cmd, args);
  }

  function listen(event, handler) {
    if (!validEvent(event)) return Promise.reject('invalid event name: ' + String(event));
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    let forEvent = listeners.get(event);
    if (!forEvent) { forEvent = new Map(); listeners.set(event, forEvent); }
    const id = nextListener++;
    forEvent.set(id, handler);
    const drop = () => {
      const current = listeners.get(event);
      if (!current) return;
      current.delete(id);
      if (current.size === 0) listeners.delete(event);
    };
    const registration = send('plugin:event|listen', { event, handler: id });
    registering.add(registration);
    const settled = () => registering.delete(registration);
    registration.then(settled, settled);
    return registration.then(
      () => {
        let stopped = false;
        return function unlisten() {
          if (stopped) return;
          stopped = true;
          drop();
          send('plugin:event|unlisten', { event, handler: id }).catch(() => undefined);
        };
      },
      (err) => {
        drop();
        throw err;
      },
    );
  }

  function dispatch(event, payload) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (const handler of Array.from(forEvent.values())) {
      try { handler({ event, payload }); } catch (e) { console.error(e); }
    }
  }

  // Every press of the primary button, as the page gets it. The web view hands keys to the page
  // apart from the pointer's events, and ahead of them while it waits for the page to take the
  // pointer's last event: the shell holds a key typed after a press until the page has that press.
  // The web view gives one press as a pointerdown and a mousedown, as a pointerdown alone (its
  // default prevented), or, when it takes the button as down already (its release went to a
  // window move), as a mousedown alone or with a move; all of them share the press's time, which
  // tells them apart from the next press. A press with another button down (a chord) is not
  // counted: the shell waits for none.
  const pressChannel = location.protocol !== 'about:' && window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers[__PRESS_CHANNEL__];
  let presses = 0;
  let pressedAt = null;
  function primaryPress(e) {
    if (!e.isTrusted || e.button !== 0 || e.buttons !== 1 || e.timeStamp === pressedAt) return;
    pressedAt = e.timeStamp;
    try { pressChannel.postMessage(++presses); } catch (_) { /* the window is gone */ }
  }
  if (pressChannel) {
    for (const type of ['pointerdown', 'mousedown', 'pointermove']) window.addEventListener(type, primaryPress, true);
  }

  // Windows the shell shows only once their page has painted learn it through this channel: two
  // animation frames after the load, the first frame of the loaded document has been painted and
  // shown in the window. A page that marks itself with
  // <meta name="glimmora-first-paint" content="ready"> counts from window.ready() instead, for a
  // first view that needs more than its load. The shell asks for a later frame with a token.
  // The empty document a view starts with is not the page its window waits for.
  const paintChannel = location.protocol !== 'about:' && window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers[__PAINT_CHANNEL__];
  let loaded = false;
  let readySaid = false;
  let firstReported = false;
  function afterTwoFrames(token) {
    requestAnimationFrame(() => requestAnimationFrame(() => {
      try { paintChannel.postMessage(token); } catch (_) { /* the window is gone */ }
    }));
  }
  function reportFirstPaint() {
    if (firstReported || !paintChannel) return;
    firstReported = true;
    afterTwoFrames(0);
  }
  // Before the first frame is reported, that report answers every request.
  function painted(token) {
    if (firstReported && paintChannel) afterTwoFrames(token);
  }
  const waitsForReady = () => document.querySelector('meta[name="glimmora-first-paint"][content="ready"]') !== null;
  window.addEventListener('load', () => {
    loaded = true;
    if (readySaid || !waitsForReady()) reportFirstPaint();
  }, { once: true });
  function ready() {
    readySaid = true;
    if (loaded) reportFirstPaint();
    return Promise.resolve();
  }

  const nothing = () => undefined;
  const op = (name, args) => invoke('plugin:window|' + name, args).then(nothing);

  // A page that listens for close requests decides itself: unless a handler prevents it, the
  // window is destroyed once the handler is done.
  function onCloseRequested(handler) {
    return listen(closeRequested, async (e) => {
      let prevented = false;
      const request = {
        event: e.event,
        payload: e.payload,
        preventDefault: () => { prevented = true; },
        isPreventDefault: () => prevented,
      };
      try {
        await handler(request);
      } catch (err) {
        console.error(err);
        return;
      }
      if (!prevented) op('destroy').catch((err) => console.error(err));
    });
  }

  const api = {
    label,
    invoke,
    listen,
    emit: (event, payload) =>
      invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload }).then(nothing),
    emitTo: (target, event, payload) =>
      invoke('plugin:event|emit_to', { target, event, payload: payload === undefined ? null : payload }).then(nothing),
    window: Object.freeze({
      hide: () => op('hide'),
      show: () => op('show'),
      close: () => op('close'),
      destroy: () => op('destroy'),
      setFocus: () => op('set_focus'),
      startDragging: () => op('start_dragging'),
      minimize: () => op('minimize'),
      toggleMaximize: () => op('toggle_maximize'),
      setDecorations: (on) => op('set_decorations', { decorations: !!on }),
      setTitle: (title) => op('set_title', { title: String(title) }),
      setSize: (width, height) => op('set_size', { width: Number(width), height: Number(height) }),
      ready,
      onCloseRequested,
    }),
    convertFileSrc: (path) => 'asset://localhost/' + encodeURIComponent(String(path)),
  };
  const fixed = (value) => ({ value: Object.freeze(value), writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, '__GLIMMORA__', fixed(api));
  Object.defineProperty(window, '__GLIMMORA_INTERNAL__', fixed({ dispatch, painted, markComposited }));

  // A press on a drag region moves the window and a double press toggles its maximized state,
  // unless it lands on a control inside the region. The move is asked on the first press only:
  // one begun on the second would swallow its release.
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.closest('[data-drag-region]')) return;
    if (e.target.closest('button, input, textarea, select, a[href], [contenteditable="true"]')) return;
    if (e.detail === 1) op('start_dragging').catch((err) => console.error(err));
    else if (e.detail === 2) op('internal_toggle_maximize').catch((err) => console.error(err));
  }, true);
})();
)JS";

// Returns the expression that calls the page's dispatch, or nothing with `error` filled in; on
// success `error` is left as it was. The event a:b with the payload {"n":1} becomes a call of
// dispatch("a:b", {"n":1}), so the handlers get the payload as a JavaScript value and need not
// parse it.
std::optional<std::string> dispatch_script(std::string_view event, std::string_view payload_json, Error& error) {
    // The name is placed between double quotes below without escaping. That holds because the
    // accepted characters include neither a quote nor a backslash, so a name cannot end its string
    // early. Widening the accepted set would need escaping here.
    if (!valid_event_name(event)) {
        error = Error{"invalid event name: " + std::string(event)};
        return std::nullopt;
    }
    // An event without a payload reaches its handlers as null. The empty text has to be replaced
    // before the check below, which would refuse it as not being JSON.
    std::string payload = payload_json.empty() ? std::string("null") : std::string(payload_json);
    // The payload is evaluated as script text: only real JSON may get there.
    if (!json::accept(payload)) {
        error = Error{"event payload is not JSON: " + std::string(event)};
        return std::nullopt;
    }
    // The test in front makes the script do nothing in a document where the page API was not set
    // up, where a bare call would throw.
    return "window.__GLIMMORA_INTERNAL__ && window.__GLIMMORA_INTERNAL__.dispatch(\"" + std::string(event) + "\", " +
           payload + ")";
}

// A missing key and a value of another type both give an empty string. Callers rely on a later
// check to refuse it: an absent event, for example, ends as an invalid event name.
std::string string_arg(const json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Runs one window command, named without its prefix, and returns the error the page is to see.
// Success does not mean that something happened: a request that does not apply, such as maximizing
// a popup, is dropped quietly and still returns ok. A command without a branch here would also end
// as ok, so the list in handle_builtin has to match these branches. After close or destroy the
// entry may be gone, so nothing below those branches may read `e`.
Status window_op(const std::string& op, WindowEntry& e, const json& args) {
    GtkWindow* w = GTK_WINDOW(e.window);
    if (op == "hide") {
        hide_entry(e);
    } else if (op == "show") {
        show_entry(e);
    } else if (op == "close") {
        request_close(e);  // the entry may be gone after this
    } else if (op == "set_focus") {
        // A page may not take the keyboard away from the user: not while its window waits off
        // the desktop, and, for a popup, not from a sibling window that holds the focus (no
        // window manager arbitrates between override-redirect windows).
        GdkWindow* gw = gtk_widget_get_window(e.window);
        // A window that is not realized or not mapped has no place on the screen to judge, so the
        // position test is skipped for it and the request goes on.
        if (gw && gtk_widget_get_mapped(e.window)) {
            // The origin is in root coordinates, so it compares directly with the screen's size.
            // On a screen 1920 wide, a window 800 wide at x = -800 ends at 0 and counts as off the
            // desktop; at x = -799 one column still shows and the focus request goes on.
            int x = 0, y = 0;
            gdk_window_get_origin(gw, &x, &y);
            const int w_ = gdk_window_get_width(gw), h_ = gdk_window_get_height(gw);
            GdkScreen* screen = gtk_widget_get_screen(e.window);
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            const int sw = gdk_screen_get_width(screen), sh = gdk_screen_get_height(screen);
            G_GNUC_END_IGNORE_DEPRECATIONS
            if (x + w_ <= 0 || y + h_ <= 0 || x >= sw || y >= sh) return ok();
        }
        if (e.builder.kind == WindowKind::Popup && another_window_is_active(e)) return ok();
        focus_window(e);
    } else if (op == "start_dragging") {
        // The move below needs the button, place and time of a press. Having had none at all is an
        // error for the page, unlike a press that has been released since, which is dropped
        // quietly.
        if (!e.has_press) return Error{"no mouse press to drag from"};
        // The page asks after its own round trip; a press already released by then was a click,
        // and a move begun now would swallow the next press (the second half of a double click).
        if (!press_still_held(e)) return ok();
        // No window manager moves an override-redirect window, so the shell has to follow the
        // pointer itself. That can fail when the pointer is grabbed elsewhere, and the page is
        // told.
        if (e.builder.kind == WindowKind::Popup) {
            if (!move_popup_with_pointer(e)) return Error{"the pointer is held by another program"};
            return ok();
        }
        // The window manager continues from the press itself, so the button, root position and
        // time recorded then are passed, not the pointer's place now. The pointer may have moved
        // while the page's request was on its way.
        gtk_window_begin_move_drag(w, static_cast<gint>(e.press_button), static_cast<gint>(e.press_x_root),
                                   static_cast<gint>(e.press_y_root), e.press_time);
    } else if (op == "minimize") {
        gtk_window_iconify(w);
    } else if (op == "toggle_maximize" || op == "internal_toggle_maximize") {
        // Maximizing is the window manager's: it has no say over override-redirect popups. The
        // drag region's double press leaves a window of fixed size as it is.
        if (e.builder.kind == WindowKind::Popup) return ok();
        // The limit holds for the drag region's double press alone. A page that calls
        // toggleMaximize itself gets past this line even when its window has a fixed size.
        if (op == "internal_toggle_maximize" && !e.builder.resizable) return ok();
        // The state is read from GDK and not remembered here, so a window the user maximized
        // through the window manager is restored by the next toggle. Without a GdkWindow there is
        // no state to read, and the window is asked to maximize.
        GdkWindow* gw = gtk_widget_get_window(e.window);
        if (gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_MAXIMIZED))
            gtk_window_unmaximize(w);
        else
            gtk_window_maximize(w);
    } else if (op == "destroy") {
        gtk_widget_destroy(e.window);  // no close request: the page has decided
    } else if (op == "set_decorations") {
        auto it = args.find("decorations");
        // The page's setDecorations turns its argument into a boolean before sending, so this
        // refusal meets pages that invoke the command directly with something else.
        if (it == args.end() || !it->is_boolean()) return Error{"set_decorations needs a boolean decorations"};
        gtk_window_set_decorated(w, it->get<bool>());
    } else if (op == "set_title") {
        auto it = args.find("title");
        if (it == args.end() || !it->is_string()) return Error{"set_title needs a text title"};
        gtk_window_set_title(w, it->get<std::string>().c_str());
    } else if (op == "set_size") {
        auto width = args.find("width"), height = args.find("height");
        // The page's setSize converts with Number, and JSON.stringify writes NaN and infinities as
        // null. A call such as setSize('wide', 300) is therefore refused here, before the range
        // test.
        if (width == args.end() || height == args.end() || !width->is_number() || !height->is_number())
            return Error{"set_size needs numbers width and height"};
        double lw = width->get<double>(), lh = height->get<double>();
        // The limits are in logical pixels. They also keep the scaled values well inside 32 bits:
        // 100000 at scale 2 is 200000. Below 1, rounding could give a size of zero.
        if (!std::isfinite(lw) || !std::isfinite(lh) || lw < 1 || lh < 1 || lw > 100000 || lh > 100000)
            return Error{"set_size needs a size between 1 and 100000"};
        // Page sizes are CSS pixels, which are GDK's logical pixels.
        int scale = std::max(1, gtk_widget_get_scale_factor(e.window));
        std::string label = e.label;
        // set_size takes device pixels. Rounding comes after the scaling so that half a logical
        // pixel survives: 400.5 at scale 2 gives 801, where rounding first would give 802.
        auto r = Window(label).set_size(PhysicalSize{static_cast<std::uint32_t>(std::lround(lw * scale)),
                                                     static_cast<std::uint32_t>(std::lround(lh * scale))});
        if (!r) return r.error();
    }
    return ok();
}

}  // namespace

// Gives `text` as a JSON string with its quotes and escapes, ready to stand in script as a
// literal. Bytes that are not valid UTF-8 become replacement characters; with the default handler
// dump would throw on them.
std::string json_string(std::string_view text) {
    return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Builds the script for one window. The values are inserted as complete literals, so the
// placeholders stand in kPageApi without quotes: the label main turns `const label = __LABEL__;`
// into `const label = "main";`. `composited` is the state at the time of the call; later changes
// go through composited_script.
std::string page_api_script(const std::string& label, bool composited) {
    std::string s = kPageApi;
    const std::pair<std::string, std::string> keys[] = {{"__LABEL__", json_string(label)},
                                                        {"__CLOSE_EVENT__", json_string(kCloseRequestedEvent)},
                                                        {"__PAINT_CHANNEL__", json_string(kPaintChannel)},
                                                        {"__PRESS_CHANNEL__", json_string(kPressChannel)},
                                                        {"__COMPOSITED__", composited ? "true" : "false"}};
    // Replaces the first occurrence alone, so a placeholder must not be mentioned in the script's
    // comments ahead of its real place. Each key must also be present: find would return npos for
    // a missing one, and replace throws on that.
    for (const auto& [key, value] : keys) s.replace(s.find(key), key.size(), value);
    return s;
}

// Answers one built-in command, with a single resolve or reject on each path. `r` and `id` refer
// into `inv`, which this function owns until it returns. window_op calls GTK, so this has to run
// on the main thread.
void handle_builtin(Invoke inv) {
    Responder& r = *inv.responder;
    const std::string& id = inv.command;
    constexpr std::string_view window_prefix = "plugin:window|";
    // The whole set of commands answered here. A new window command needs its name here and a
    // branch in window_op: without the name it is rejected as not supported, and without the
    // branch it would resolve having done nothing.
    static const std::set<std::string, std::less<>> built = {
        "plugin:event|listen",          "plugin:event|unlisten",        "plugin:event|emit",
        "plugin:event|emit_to",         "plugin:window|minimize",       "plugin:window|hide",
        "plugin:window|show",           "plugin:window|set_title",      "plugin:window|set_decorations",
        "plugin:window|toggle_maximize", "plugin:window|internal_toggle_maximize",
        "plugin:window|start_dragging", "plugin:window|set_focus",      "plugin:window|close",
        "plugin:window|destroy",        "plugin:window|set_size",
    };
    if (!built.contains(id)) return reject_text(r, "Command " + id + " not supported");

    // A binary body carries no named arguments, so this empty object stands for it: commands
    // without arguments still work, and those that need one refuse it as missing.
    json args = json::object();
    if (!inv.body_is_bytes) {
        // With exceptions turned off, a body that does not parse comes back as a discarded value,
        // which can be tested. Valid JSON that is not an object, such as an array, is refused too,
        // since the arguments are looked up by name.
        args = json::parse(inv.body, nullptr, false);
        if (args.is_discarded() || !args.is_object()) return reject_text(r, "invalid arguments for " + id);
    }
    // The window may have closed while its request was under way, so the lookup can fail. The
    // pointer is good until window_op runs, which may destroy the window.
    WindowEntry* e = find_window(inv.caller_label);
    if (!e) return reject_text(r, "window not found: " + inv.caller_label);

    // Keeps, for each event, the set of handler ids this page has subscribed. Listening twice with
    // one id leaves a single entry, and dropping an id that is not there still resolves.
    if (id == "plugin:event|listen" || id == "plugin:event|unlisten") {
        const std::string event = string_arg(args, "event");
        auto handler = args.find("handler");
        if (!valid_event_name(event)) return reject_text(r, "invalid event name: " + event);
        // The page numbers its handlers from 1 upward. A negative number, a fraction or a string
        // is refused before the conversion below.
        if (handler == args.end() || !handler->is_number_unsigned())
            return reject_text(r, "invalid arguments for " + id);
        const auto handler_id = handler->get<std::uint64_t>();
        if (id == "plugin:event|listen") {
            e->listening[event].insert(handler_id);
        } else if (auto it = e->listening.find(event); it != e->listening.end()) {
            it->second.erase(handler_id);
            // Sets that become empty are removed, so an event found in `listening` has at least
            // one handler.
            if (it->second.empty()) e->listening.erase(it);
        }
        // The answer goes out after the subscription is recorded. The page's invoke waits for it,
        // so a command sent after listen cannot set off an event before the shell knows of the
        // handler.
        return r.resolve_json("null");
    }
    if (id == "plugin:event|emit" || id == "plugin:event|emit_to") {
        std::string event = string_arg(args, "event");
        auto p = args.find("payload");
        // A missing payload becomes null, and a given one is written out again from its parsed
        // form. The event name is not checked here: emit and emit_to do that and hand back the
        // error.
        std::string payload = p == args.end() ? "null" : p->dump(-1, ' ', false, json::error_handler_t::replace);
        Status s = id == "plugin:event|emit" ? emit(event, payload) : emit_to(string_arg(args, "target"), event, payload);
        if (!s) return reject_text(r, s.error().message);
        return r.resolve_json("null");
    }
    // The event commands have all returned by now, so the name starts with the prefix:
    // plugin:window|hide leaves hide. Past this call `e` may point to a destroyed entry; the
    // answer uses `r` alone.
    Status s = window_op(id.substr(window_prefix.size()), *e, args);
    if (!s) return reject_text(r, s.error().message);
    r.resolve_json("null");
}

// Tells a page already loaded that a compositing manager has started or stopped, by setting the
// root element's attribute again. The test in front skips documents without the API.
std::string composited_script(bool composited) {
    return std::string("window.__GLIMMORA_INTERNAL__ && window.__GLIMMORA_INTERNAL__.markComposited(") +
           (composited ? "true" : "false") + ")";
}

// The script for the event that the page's onCloseRequested listens to; page_api_script puts the
// same name into the page. The error is dropped, so a name that dispatch_script refused would show
// as an empty script.
std::string close_requested_script() {
    Error unused;
    return dispatch_script(kCloseRequestedEvent, "null", unused).value_or(std::string());
}

// Starts the evaluation and returns without waiting for it. With no callback, neither a result nor
// an exception thrown by the script comes back. No world name is given, so the script runs in the
// page's own world, where the API objects are defined.
void evaluate_in(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

}  // namespace detail

// Accepts the same characters as validEvent in the page's script; the two have to change together,
// or a name would pass on one side and fail on the other. app:tick/1 passes, while an empty name
// or one with a space does not. The comparisons do not depend on the locale, and bytes outside
// ASCII fail them.
bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '/' || c == ':' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// Callable from any thread once the name and payload are ready. Both are checked on the calling
// thread, so a mistake is reported to the caller. On the main thread delivery happens before this
// returns; from another thread ok means queued, and an event emitted meanwhile on the main thread
// can go ahead of it.
Status emit(std::string_view event, std::string_view payload_json) {
    Error error;
    auto script = detail::dispatch_script(event, payload_json, error);
    if (!script) return error;
    // The closure owns its name and script, since the caller's views may be gone by the time a
    // queued delivery runs.
    auto deliver = [name = std::string(event), script = std::move(*script)] { detail::deliver_event(name, script); };
    if (is_main_thread()) {
        deliver();
        return ok();
    }
    // Posting is refused once the loop has ended. Before the loop runs it is accepted, and the
    // event waits in the queue.
    if (!post_main(std::move(deliver))) return Error{"the main loop is not running"};
    return ok();
}

// As emit, with one window named. An unknown label is an error at the time of the call; a window
// that closes before a queued delivery runs can no longer be reported, since ok has been returned
// by then.
Status emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
    Error error;
    auto script = detail::dispatch_script(event, payload_json, error);
    if (!script) return error;
    std::string target(label);
    if (!detail::window_exists(target)) return Error{"window not found: " + target};
    // The pointer handed to deliver_event is to the closure's own copy of the label, which lasts
    // as long as the call.
    auto deliver = [target, name = std::string(event), script = std::move(*script)] {
        detail::deliver_event(name, script, &target);
    };
    if (is_main_thread()) {
        deliver();
        return ok();
    }
    if (!post_main(std::move(deliver))) return Error{"the main loop is not running"};
    return ok();
}

}  // namespace shell
