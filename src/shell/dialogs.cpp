#include "shell/internal.h"

namespace shell {
namespace {

using Answer = std::optional<std::string>;

struct DialogRun {
    std::promise<Answer> answer;
};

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
Answer run_chooser(std::function<GtkFileChooserNative*()> make) {
    if (is_main_thread()) return std::nullopt;
    auto* run = new DialogRun;
    auto future = run->answer.get_future();
    bool posted = post_main([run, make = std::move(make)] {
        GtkFileChooserNative* dialog = make();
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
                                            const std::vector<FileFilter>& filters, const std::string& title) {
    return run_chooser([start_folder, proposed_name, filters, title] {
        GtkFileChooserNative* d = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), nullptr,
                                                              GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
        gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        if (!start_folder.empty()) gtk_file_chooser_set_current_folder(fc, start_folder.c_str());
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
    });
}

std::optional<std::string> pick_folder_dialog(const std::string& start_folder) {
    return run_chooser([start_folder] {
        GtkFileChooserNative* d =
            gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
        if (!start_folder.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), start_folder.c_str());
        return d;
    });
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
