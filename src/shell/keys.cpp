// Keys on their way to a window's page: handed to another window when the app core routes them
// there, and held back while the page has not yet had the presses made before them.
#include <algorithm>
#include <iterator>
#include <map>

#include "shell/internal.h"

namespace shell {
namespace detail {
namespace {

// The web view hands a key its page left unhandled back through GTK, as the same event, and the
// shell gives held and handed-on keys to GTK again: neither is routed or held a second time. Keys
// are told apart by window, time, key code and whether they are a press or a release, since a
// quick tap can give both the same time.
struct RoutedKey {
    GdkWindow* window;
    guint32 time;
    guint16 keycode;
    GdkEventType type;
};
RoutedKey g_routed[32] = {};
std::size_t g_next_routed = 0;

bool routed_before(const GdkEventKey& ev) {
    for (const auto& k : g_routed)
        if (k.window == ev.window && k.time == ev.time && k.keycode == ev.hardware_keycode && k.type == ev.type)
            return true;
    return false;
}

void remember_routed(const GdkEventKey& ev) {
    g_routed[g_next_routed] = {ev.window, ev.time, ev.hardware_keycode, ev.type};
    g_next_routed = (g_next_routed + 1) % std::size(g_routed);
}

// Gives GTK a key it has not seen in this form, to go to its window's page as any key does.
void dispatch_routed(GdkEvent* key) {
    remember_routed(key->key);
    gtk_main_do_event(key);
    gdk_event_free(key);
}

// Where each key held down went, by key code: the label of the window whose page had its press,
// or an empty one when the press was taken. Its release follows it there, so that no page sees a
// key go up that it never saw go down, or miss the release of one it saw go down.
std::map<guint16, std::string>& pressed_keys() {
    static auto* keys = new std::map<guint16, std::string>;
    return *keys;
}

// Keys wait while their page has not had a press made before them: WebKit sends the pointer's
// events to the page one at a time, each once the page has taken the one before, and keys by a way
// of their own, so a key typed right after a press (a drag's end and Enter) can reach the page
// first. Each press is waited for up to the window's bound, then forgotten.
void schedule_forgetting(WindowEntry& e);

gboolean on_forget_presses(gpointer p) {
    WindowEntry* e = find_window(*static_cast<std::string*>(p));
    if (!e) return G_SOURCE_REMOVE;
    auto& w = e->key_wait;
    w.forget = 0;
    const gint64 now = g_get_monotonic_time();
    while (!w.unheard.empty() && w.unheard.front().forget_at <= now) w.unheard.pop_front();
    schedule_forgetting(*e);
    release_keys_after_press(*e);
    return G_SOURCE_REMOVE;
}

void schedule_forgetting(WindowEntry& e) {
    auto& w = e.key_wait;
    if (w.forget) g_source_remove(w.forget);
    w.forget = 0;
    if (w.unheard.empty()) return;
    const gint64 wait_us = std::max<gint64>(0, w.unheard.front().forget_at - g_get_monotonic_time());
    w.forget = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>((wait_us + 999) / 1000), on_forget_presses,
                                  new std::string(e.label), [](gpointer p) { delete static_cast<std::string*>(p); });
}

// Whether `ev` coming now has to wait: behind a key held, or, a key press, for the presses made
// before it.
bool must_wait(const WindowEntry& e, const GdkEventKey& ev) {
    return !e.key_wait.held.empty() || (ev.type == GDK_KEY_PRESS && !e.key_wait.unheard.empty());
}

// Keeps `key` (owned) for window `e` until its page has had every press made before it, and
// every key held before it has gone.
void hold_key(WindowEntry& e, GdkEvent* key) {
    const bool press = key->type == GDK_KEY_PRESS;
    // A release waits for nothing but the keys ahead of it.
    e.key_wait.held.push_back({key, press ? e.key_wait.presses_given : 0});
}

// The window the key's page takes it in: `to`, unless that one cannot take keys now.
WindowEntry* usable(WindowEntry* self, const std::string& to) {
    if (to.empty() || to == self->label) return self;
    WindowEntry* t = find_window(to);
    return t && gtk_widget_get_window(t->window) ? t : self;
}

// Passes `ev`, which came to window `e`, to `target`'s page: at once when nothing there waits,
// held otherwise. False when GTK is to go on with the event as it is.
gboolean pass_on(WindowEntry& e, WindowEntry& target, GdkEventKey* ev) {
    if (&target == &e && !must_wait(e, *ev)) return FALSE;
    // The same key, as if the server had sent it to the target window: its page takes it as typed
    // there, in its own text field or key handler.
    GdkEvent* copy = gdk_event_copy(reinterpret_cast<GdkEvent*>(ev));
    if (&target != &e) {
        g_object_unref(copy->key.window);
        copy->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(target.window)));
    }
    if (must_wait(target, *ev))
        hold_key(target, copy);
    else
        dispatch_routed(copy);
    return TRUE;
}

}  // namespace

void release_keys_after_press(WindowEntry& e) {
    const std::string label = e.label;
    // A key given to the page may close its window: it is looked up again after each.
    for (WindowEntry* w = &e; w; w = find_window(label)) {
        auto& k = w->key_wait;
        if (k.held.empty()) return;
        const auto& head = k.held.front();
        if (!k.unheard.empty() && k.unheard.front().index <= head.after_presses) return;
        GdkEvent* key = head.key;
        k.held.pop_front();
        dispatch_routed(key);
    }
}

void note_primary_press(WindowEntry& e) {
    auto& w = e.key_wait;
    ++w.presses_given;
    w.unheard.push_back({w.presses_given, g_get_monotonic_time() + w.press_holds_keys_us});
    if (w.unheard.size() == 1) schedule_forgetting(e);
}

void restart_key_wait(WindowEntry& e) {
    auto& w = e.key_wait;
    w.unheard.clear();
    w.presses_given = w.presses_had = 0;
    schedule_forgetting(e);
    release_keys_after_press(e);
}

void end_key_wait(WindowEntry& e) {
    auto& w = e.key_wait;
    for (const auto& h : w.held) gdk_event_free(h.key);
    w.held.clear();
    if (w.forget) g_source_remove(w.forget);
    w.forget = 0;
}

std::function<std::string(const TypedKey&)>& key_router() {
    static auto* r = new std::function<std::string(const TypedKey&)>;
    return *r;
}

std::function<void(const std::string&, std::uint32_t)>& press_observer() {
    static auto* o = new std::function<void(const std::string&, std::uint32_t)>;
    return *o;
}

void on_press_message(WebKitUserContentManager* ucm, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_number(value)) return;
    const double count = jsc_value_to_double(value);
    if (!(count >= 0) || count > 4294967295.0) return;
    WindowEntry* e = find_window_by_content_manager(ucm);
    if (!e) return;
    auto& w = e->key_wait;
    const auto had = static_cast<unsigned>(count);
    // A count that went back belongs to a new document, which counts from none.
    const unsigned new_presses = had >= w.presses_had ? had - w.presses_had : had;
    w.presses_had = had;
    // The page has the presses in the order they were made.
    for (unsigned i = 0; i < new_presses && !w.unheard.empty(); ++i) w.unheard.pop_front();
    schedule_forgetting(*e);
    release_keys_after_press(*e);
}

// Ahead of the window's own handling, which gives the key to the page.
gboolean on_key_press(GtkWidget* w, GdkEventKey* ev, gpointer) {
    if (routed_before(*ev)) return FALSE;
    remember_routed(*ev);
    WindowEntry* e = find_by_widget(w);
    if (!e) return FALSE;
    WindowEntry* target = e;
    if (const auto& router = key_router()) {
        TypedKey k;
        k.label = e->label;
        k.keyval = ev->keyval;
        k.modifiers = ev->state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_MOD4_MASK);
        k.time = ev->time;
        k.modifier_key = ev->is_modifier != 0;
        k.keycode = ev->hardware_keycode;
        const std::string label = e->label;  // the router may close windows
        const std::string to = router(k);
        if (to == kKeyTaken) {
            pressed_keys()[ev->hardware_keycode].clear();
            return TRUE;
        }
        e = find_window(label);
        if (!e) return TRUE;
        target = usable(e, to);
    }
    pressed_keys()[ev->hardware_keycode] = target->label;
    return pass_on(*e, *target, ev);
}

// A release goes where its press went, after it.
gboolean on_key_release(GtkWidget* w, GdkEventKey* ev, gpointer) {
    if (routed_before(*ev)) return FALSE;
    remember_routed(*ev);
    WindowEntry* e = find_by_widget(w);
    if (!e) return FALSE;
    WindowEntry* target = e;
    auto& pressed = pressed_keys();
    if (auto it = pressed.find(ev->hardware_keycode); it != pressed.end()) {
        const std::string to = std::move(it->second);
        pressed.erase(it);
        if (to.empty()) return TRUE;
        target = usable(e, to);
    }
    return pass_on(*e, *target, ev);
}

}  // namespace detail

void set_key_router(std::function<std::string(const TypedKey&)> router) { detail::key_router() = std::move(router); }

void set_press_observer(std::function<void(const std::string& label, std::uint32_t time)> observer) {
    detail::press_observer() = std::move(observer);
}

}  // namespace shell
