// Native dialogs: shown from the main loop, answered to the waiting worker.
#include <gtk/gtk.h>

#include <filesystem>
#include <future>

#include "harness.h"
#include "shell/internal.h"

namespace shelltest {
namespace {

// Runs fn on the blocking pool, as the app core would; the future never blocks on destruction.
template <class F>
auto on_worker(F fn) -> std::future<decltype(fn())> {
    auto p = std::make_shared<std::promise<decltype(fn())>>();
    auto f = p->get_future();
    shell::spawn_blocking([p, fn = std::move(fn)]() mutable {
        if constexpr (std::is_void_v<decltype(fn())>) {
            fn();
            p->set_value();
        } else {
            p->set_value(fn());
        }
    });
    return f;
}

// Waits for a dialog of `type` and hands it to `act` on the main thread.
bool act_on_dialog(GType type, const std::function<void(GtkWindow*)>& act) {
    return eventually([&] {
        return shell::run_on_main<bool>([&] {
                   GList* all = gtk_window_list_toplevels();
                   GtkWindow* found = nullptr;
                   for (GList* l = all; l; l = l->next)
                       if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
                           found = GTK_WINDOW(l->data);
                   g_list_free(all);
                   if (found) act(found);
                   return found != nullptr;
               })
            .value_or(false);
    });
}

GtkWidget* find_chooser_widget(GtkWidget* w) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(w, GTK_TYPE_FILE_CHOOSER_WIDGET)) return w;
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(w)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* c = children; c && !found; c = c->next) found = find_chooser_widget(GTK_WIDGET(c->data));
        g_list_free(children);
    }
    return found;
}

// What the chooser itself emits once it has checked the typed name (the check runs after the
// folder has loaded, which a test cannot wait for).
void accept(GtkWindow* dialog) {
    if (GtkWidget* w = find_chooser_widget(GTK_WIDGET(dialog))) g_signal_emit_by_name(w, "response-requested");
}

TEST(Dialogs, SaveDialogAnswersTheChosenPath) {
    const std::string folder = Harness::get().root;
    auto answer = on_worker([&] {
        return shell::save_file_dialog(folder, "captura ñ.png", {{"PNG image", {"png"}}, {"JPEG image", {"jpg", "jpeg"}}},
                                       "Guardar captura");
    });
    std::vector<std::string> filters;
    std::string title;
    bool confirms = false;
    ASSERT_TRUE(act_on_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG, [&](GtkWindow* d) {
        GSList* list = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(d));
        for (GSList* l = list; l; l = l->next) filters.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(l->data)));
        g_slist_free(list);
        confirms = gtk_file_chooser_get_do_overwrite_confirmation(GTK_FILE_CHOOSER(d));
        title = gtk_window_get_title(d) ? gtk_window_get_title(d) : "";
        accept(d);
    }));
    ASSERT_EQ(answer.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(answer.get(), std::optional<std::string>(folder + "/captura ñ.png"));
    EXPECT_EQ(filters, (std::vector<std::string>{"PNG image", "JPEG image"}));
    EXPECT_TRUE(confirms);
    EXPECT_EQ(title, "Guardar captura");
}

TEST(Dialogs, CancelledOrMainThreadDialogsAnswerNothing) {
    auto answer = on_worker([] { return shell::pick_folder_dialog("/tmp"); });
    ASSERT_TRUE(act_on_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG,
                              [](GtkWindow* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL); }));
    ASSERT_EQ(answer.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(answer.get(), std::nullopt);

    auto on_main = shell::run_on_main<std::optional<std::string>>([] { return shell::pick_folder_dialog("/tmp"); });
    ASSERT_TRUE(on_main);
    EXPECT_EQ(*on_main, std::nullopt);
}

// The dialog's frame as the X server has placed it, its folder, and its parent window.
struct Shown {
    GdkRectangle frame{};
    std::string folder;
    GtkWindow* parent = nullptr;
};

// Waits until a file dialog is mapped with its middle inside `target`, notes where it is and
// cancels it. False when no dialog got there before the deadline.
bool shown_inside(const GdkRectangle& target, Shown& shown) {
    bool inside = eventually([&] {
        return shell::run_on_main<bool>([&] {
                   GList* all = gtk_window_list_toplevels();
                   GtkWindow* dialog = nullptr;
                   for (GList* l = all; l; l = l->next)
                       if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
                           dialog = GTK_WINDOW(l->data);
                   g_list_free(all);
                   if (!dialog) return false;
                   gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(dialog)), &shown.frame);
                   const int cx = shown.frame.x + shown.frame.width / 2, cy = shown.frame.y + shown.frame.height / 2;
                   return cx >= target.x && cx < target.x + target.width && cy >= target.y &&
                          cy < target.y + target.height;
               })
            .value_or(false);
    });
    bool closed = act_on_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG, [&](GtkWindow* d) {
        if (char* f = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(d))) {
            shown.folder = f;
            g_free(f);
        }
        shown.parent = gtk_window_get_transient_for(d);
        gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
    });
    return inside && closed;
}

GdkRectangle middle_of(const GdkRectangle& r, int half) {
    return {r.x + r.width / 2 - half, r.y + r.height / 2 - half, 2 * half, 2 * half};
}

// A dialog with no parent goes where the window manager likes (under the pointer, or the first
// monitor); asked for a monitor or a window, it opens centred there, in the folder given.
TEST(Dialogs, OpenWhereAskedInTheFolderGiven) {
    DesktopInputLock lock;  // the pointer, and the dialogs take the focus
    // The test services' two monitors, side by side (GDK may see only the first).
    const shell::MonitorRect first{0, 0, 1920, 1080, 1.0}, second{1920, 0, 1920, 1080, 1.0};
    const auto rect = [](const shell::MonitorRect& m) { return GdkRectangle{m.x, m.y, m.width, m.height}; };

    const std::string one = Harness::get().root + "/carpeta uno", two = Harness::get().root + "/carpeta dos";
    std::filesystem::create_directories(one);
    std::filesystem::create_directories(two);

    // A window of ours on the second monitor, to open dialogs over.
    shell::WindowBuilder owner;
    owner.label = "dialog-owner";
    owner.position = std::make_pair(second.x + 500, 200);
    owner.width = 700;
    owner.height = 500;
    ASSERT_TRUE(open_page(owner));
    GtkWindow* owner_window = shell::run_on_main<GtkWindow*>([] {
                                  auto* e = shell::detail::find_window("dialog-owner");
                                  return e ? GTK_WINDOW(e->window) : nullptr;
                              }).value_or(nullptr);
    ASSERT_NE(owner_window, nullptr);
    GdkRectangle owner_frame{};
    ASSERT_TRUE(eventually([&] {
        auto p = shell::Window("dialog-owner").position();
        if (!p || p.value().x < second.x) return false;
        owner_frame = {p.value().x, p.value().y, 700, 500};
        return true;
    }));

    struct Case {
        const char* name;
        bool folder_dialog;
        std::string folder;
        shell::DialogPlace place;
        std::pair<int, int> pointer;  // on another monitor than the one the dialog is asked for
        GdkRectangle target;          // where the dialog's middle must be
        bool over_owner;              // transient for the owner window, else for none
    } cases[] = {
        {"save dialog on the second monitor", false, one, {{}, second}, {100, 100}, middle_of(rect(second), 60), false},
        {"save dialog on the first monitor", false, two, {{}, first}, {second.x + 100, 100},
         middle_of(rect(first), 60), false},
        {"folder dialog over a window", true, two, {"dialog-owner", std::nullopt}, {100, 100},
         middle_of(owner_frame, 60), true},
        {"the window is gone: the monitor decides", true, one, {"nobody", second}, {100, 100},
         middle_of(rect(second), 60), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        xdotool({"mousemove", std::to_string(c.pointer.first), std::to_string(c.pointer.second)});
        auto answer = on_worker([&c] {
            return c.folder_dialog ? shell::pick_folder_dialog(c.folder, c.place)
                                   : shell::save_file_dialog(c.folder, "captura.png", {{"PNG", {"png"}}}, "", c.place);
        });
        Shown shown;
        EXPECT_TRUE(shown_inside(c.target, shown))
            << "the dialog's frame is at " << shown.frame.x << "," << shown.frame.y << " " << shown.frame.width << "x"
            << shown.frame.height;
        ASSERT_EQ(answer.wait_for(kDeadline), std::future_status::ready);
        EXPECT_EQ(answer.get(), std::nullopt);
        EXPECT_EQ(shown.folder, c.folder);
        EXPECT_EQ(shown.parent, c.over_owner ? owner_window : nullptr);
    }
    close_window("dialog-owner");
}

TEST(Dialogs, ErrorMessageBoxShowsCaptionAndTextUntilDismissed) {
    auto shown = on_worker([] { shell::error_message_box("Glimmora ñ", "No se pudo: 你好"); });
    std::string title, text;
    GtkMessageType type = GTK_MESSAGE_OTHER;
    ASSERT_TRUE(act_on_dialog(GTK_TYPE_MESSAGE_DIALOG, [&](GtkWindow* d) {
        title = gtk_window_get_title(d);
        gchar* t = nullptr;
        g_object_get(d, "text", &t, "message-type", &type, nullptr);
        text = t ? t : "";
        g_free(t);
        gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
    }));
    EXPECT_EQ(shown.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(title, "Glimmora ñ");
    EXPECT_EQ(text, "No se pudo: 你好");
    EXPECT_EQ(type, GTK_MESSAGE_ERROR);
}

}  // namespace
}  // namespace shelltest
