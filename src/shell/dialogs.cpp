#include "shell/internal.h"

#include <algorithm>

namespace shell {
namespace {

using Answer = std::optional<std::string>;

struct DialogRun {
    std::promise<Answer> answer;
};

// Opens the dialog where it was asked for.
// The chooser window behind a native dialog (GTK keeps it as the delegate of the chooser
// interface) centres itself over its parent, clamped to GDK's monitor of that parent; GDK leaves
// out RandR monitors without an output and so may clamp it onto another monitor. The window
// manager centres a transient dialog over its parent by its own list of monitors.
// Popups (override-redirect) are no parents: the window manager does not know them, and parked
// ones stand outside the screen. Without a parent the dialog is centred on the area by hand: a
// stand-in parent would cost it the keyboard, which a window manager that prevents focus
// stealing gives no dialog over a window the user is not working in. (A window gravity of
// centre would not do: the window manager applies it to a size the chooser outgrows.)
void place_dialog(GtkFileChooserNative* dialog, const DialogPlace& place) {
    gpointer delegate = g_object_get_data(G_OBJECT(dialog), "gtk-file-chooser-delegate");
    GtkWindow* chooser = delegate && GTK_IS_WINDOW(delegate) ? GTK_WINDOW(delegate) : nullptr;
    GtkWindow* parent = nullptr;
    if (!place.parent_label.empty())
        if (detail::WindowEntry* e = detail::find_window(place.parent_label);
            e && e->builder.kind != WindowKind::Popup && gtk_widget_get_mapped(e->window))
            parent = GTK_WINDOW(e->window);
    if (parent) {
        gtk_native_dialog_set_transient_for(GTK_NATIVE_DIALOG(dialog), parent);
        if (chooser) gtk_window_set_position(chooser, GTK_WIN_POS_NONE);
        return;
    }
    if (!chooser || !place.area || place.area->width <= 0 || place.area->height <= 0) return;
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(chooser)));
    // Before it is shown, the size it will open with.
    int width = 0, height = 0;
    gtk_window_get_size(chooser, &width, &height);
    const auto start = [scale](int origin, int length, int size) {
        return origin / scale + std::max(0, (length / scale - size) / 2);
    };
    gtk_window_set_position(chooser, GTK_WIN_POS_NONE);
    gtk_window_move(chooser, start(place.area->x, place.area->width, width),
                    start(place.area->y, place.area->height, height));
}

// Only a folder that is there: the chooser would show an error for any other.
void start_in(GtkFileChooser* chooser, const std::string& folder) {
    if (!folder.empty() && g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR))
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* run = static_cast<DialogRun*>(data);
    Answer result;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            result = std::string(name);
            g_free(name);
        }
    }
    run->answer.set_value(std::move(result));
    delete run;
    g_object_unref(dialog);
}

// Shows a chooser from the main loop (no nested loop) and waits for its answer.
Answer run_chooser(std::function<GtkFileChooserNative*()> make, DialogPlace place) {
    if (is_main_thread()) return std::nullopt;
    auto* run = new DialogRun;
    auto future = run->answer.get_future();
    bool posted = post_main([run, make = std::move(make), place = std::move(place)] {
        GtkFileChooserNative* dialog = make();
        place_dialog(dialog, place);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        g_signal_connect(dialog, "response", G_CALLBACK(on_response), run);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
    if (!posted) {
        delete run;
        return std::nullopt;
    }
    return future.get();
}

}  // namespace

std::optional<std::string> save_file_dialog(const std::string& start_folder, const std::string& proposed_name,
                                            const std::vector<FileFilter>& filters, const std::string& title,
                                            const DialogPlace& place) {
    return run_chooser([start_folder, proposed_name, filters, title] {
        GtkFileChooserNative* d = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), nullptr,
                                                              GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
        gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        start_in(fc, start_folder);
        if (!proposed_name.empty()) gtk_file_chooser_set_current_name(fc, proposed_name.c_str());
        for (const auto& f : filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            for (const auto& ext : f.extensions) {
                // Patterns are case-sensitive; "PNG" and "png" both belong to the filter.
                std::string pattern = "*.";
                for (char c : ext) {
                    if (g_ascii_isalpha(c))
                        pattern += std::string("[") + g_ascii_tolower(c) + g_ascii_toupper(c) + "]";
                    else
                        pattern += c;
                }
                gtk_file_filter_add_pattern(filter, pattern.c_str());
            }
            gtk_file_chooser_add_filter(fc, filter);
        }
        return d;
    }, place);
}

std::optional<std::string> pick_folder_dialog(const std::string& start_folder, const DialogPlace& place) {
    return run_chooser([start_folder] {
        GtkFileChooserNative* d =
            gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
        start_in(GTK_FILE_CHOOSER(d), start_folder);
        return d;
    }, place);
}

void error_message_box(const std::string& caption, const std::string& text) {
    auto show = [caption, text] {
        GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                              text.c_str());
        gtk_window_set_title(GTK_WINDOW(d), caption.c_str());
        gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
        gtk_dialog_run(GTK_DIALOG(d));
        gtk_widget_destroy(d);
        return true;
    };
    if (is_main_thread()) {
        show();
        return;
    }
    // Without a running loop (a start-up failure) the caller's thread is the only GTK user.
    if (!detail::loop_running()) {
        if (gtk_init_check(nullptr, nullptr)) show();
        return;
    }
    run_on_main<bool>(show, std::chrono::hours(24 * 365));
}

namespace {

// A message box of the main thread that nobody waits for; `closed` runs there once it is gone.
bool message_box_later(GtkMessageType type, GtkDialogFlags flags, const std::string& caption,
                       const std::string& text, std::function<void()> closed) {
    if (!detail::loop_running()) return false;
    return post_main([type, flags, caption, text, closed = std::move(closed)]() mutable {
        GtkWidget* d = gtk_message_dialog_new(nullptr, flags, type, GTK_BUTTONS_OK, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(d), caption.c_str());
        gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
        auto* done = new std::function<void()>(std::move(closed));
        g_signal_connect_data(
            d, "response",
            G_CALLBACK(+[](GtkDialog* dialog, gint, gpointer data) {
                // Taken first: destroying the dialog frees `data`.
                std::function<void()> fn = std::exchange(*static_cast<std::function<void()>*>(data), nullptr);
                gtk_widget_destroy(GTK_WIDGET(dialog));
                if (fn) fn();
            }),
            done,
            +[](gpointer data, GClosure*) {
                auto* fn = static_cast<std::function<void()>*>(data);
                // A dialog destroyed without an answer (the program ending) still counts as closed.
                if (*fn) (*fn)();
                delete fn;
            },
            GConnectFlags(0));
        gtk_widget_show_all(d);
        gtk_window_present(GTK_WINDOW(d));
    });
}

}  // namespace

bool info_message_box(const std::string& caption, const std::string& text, std::function<void()> closed) {
    return message_box_later(GTK_MESSAGE_INFO, GTK_DIALOG_MODAL, caption, text, std::move(closed));
}

bool error_notice_box(const std::string& caption, const std::string& text) {
    // Not modal: the program's other windows stay usable while it is up.
    return message_box_later(GTK_MESSAGE_ERROR, GtkDialogFlags(0), caption, text, [] {});
}

}  // namespace shell
