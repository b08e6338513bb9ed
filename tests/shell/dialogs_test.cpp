// Native dialogs: shown from the main loop, answered to the waiting worker.
#include <gtk/gtk.h>

#include <future>

#include "harness.h"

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
