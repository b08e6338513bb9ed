// Keys on their way to a window's page: handed to another window when the app core routes them
// there, and held back while the page has not yet had the presses made before them.
#include <iterator>

#include "shell/internal.h"

namespace shell {
namespace detail {
namespace {

// The web view hands a key its page left unhandled back through GTK, as the same event, and the
// shell gives held and handed-on keys to GTK again: neither is routed or held a second time. Keys
// are told apart by window, time and key code.
struct RoutedKey {
    GdkWindow* window;
    guint32 time;
    guint16 keycode;
};
RoutedKey g_routed[32] = {};
std::size_t g_next_routed = 0;

bool routed_before(const GdkEventKey& ev) {
    for (const auto& k : g_routed)
        if (k.window == ev.window && k.time == ev.time && k.keycode == ev.hardware_keycode) return true;
    return false;
}

void remember_routed(const GdkEventKey& ev) {
    g_routed[g_next_routed] = {ev.window, ev.time, ev.hardware_keycode};
    g_next_routed = (g_next_routed + 1) % std::size(g_routed);
}

// Gives GTK a key it has not seen in this form, to go to its window's page as any key does.
void dispatch_routed(GdkEvent* key) {
    remember_routed(key->key);
    gtk_main_do_event(key);
    gdk_event_free(key);
}

// A page that has not had a press made before the key yet: WebKit sends the pointer's events to
// the page one at a time, each once the page has taken the one before, and keys by a way of
// their own, so a key typed right after a press (a drag's end and Enter) can reach the page first.
constexpr guint kKeysWaitForPressMs = 2000;

gboolean on_keys_after_press_limit(gpointer p) {
    WindowEntry* e = find_window(*static_cast<std::string*>(p));
    if (!e) return G_SOURCE_REMOVE;
    e->keys_after_press_limit = 0;
    // A press the page never had (made as its document changed, say) holds no later key back.
    e->presses_given = e->presses_had;
    release_keys_after_press(*e);
    return G_SOURCE_REMOVE;
}

bool keys_wait_for_presses(const WindowEntry& e) {
    return e.presses_had < e.presses_given || !e.keys_after_press.empty();
}

// Keeps `key` (owned) for window `e` until its page has had every press made before it.
void hold_key_for_presses(WindowEntry& e, GdkEvent* key) {
    e.keys_after_press.push_back(key);
    if (e.keys_after_press_limit) return;
    e.keys_after_press_limit =
        g_timeout_add_full(G_PRIORITY_DEFAULT, kKeysWaitForPressMs, on_keys_after_press_limit, new std::string(e.label),
                           [](gpointer p) { delete static_cast<std::string*>(p); });
}

}  // namespace

void release_keys_after_press(WindowEntry& e) {
    if (e.keys_after_press_limit) g_source_remove(e.keys_after_press_limit);
    e.keys_after_press_limit = 0;
    std::vector<GdkEvent*> keys;
    keys.swap(e.keys_after_press);
    for (GdkEvent* key : keys) dispatch_routed(key);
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
    e->presses_had = static_cast<unsigned>(count);
    if (e->presses_had < e->presses_given) return;
    e->presses_given = e->presses_had;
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
        if (to == kKeyTaken) return TRUE;
        e = find_window(label);
        target = to.empty() || to == label ? e : find_window(to);
        if (!e) return TRUE;
        if (!target || !gtk_widget_get_window(target->window)) target = e;
    }
    if (target == e && !keys_wait_for_presses(*e)) return FALSE;
    // The same key, as if the server had sent it to the target window: its page takes it as typed
    // there, in its own text field or key handler.
    GdkEvent* copy = gdk_event_copy(reinterpret_cast<GdkEvent*>(ev));
    if (target != e) {
        g_object_unref(copy->key.window);
        copy->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(target->window)));
    }
    if (keys_wait_for_presses(*target))
        hold_key_for_presses(*target, copy);
    else
        dispatch_routed(copy);
    return TRUE;
}

}  // namespace detail

void set_key_router(std::function<std::string(const TypedKey&)> router) { detail::key_router() = std::move(router); }

void set_press_observer(std::function<void(const std::string& label, std::uint32_t time)> observer) {
    detail::press_observer() = std::move(observer);
}

}  // namespace shell
