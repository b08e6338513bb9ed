/*
 * Puts pictures, text and file references on the GTK clipboard and supplies their bytes when a
 * program asks for them. A set fills an Offer on the calling thread, then on_main has place
 * register it with GTK on the main thread. From then on GTK drives the exchange: it calls serve
 * with the form wanted and release once the offer is replaced. The Offer must therefore outlive
 * the call that made it, and serve only reads it.
 */
#include "shell/shell.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/clipboard.h"
#include "platform/installed.h"
#include "platform/linux/main_thread.h"

namespace glimmora::platform {

namespace {

// All three share the prefix callers may see; the tail tells apart a main loop that did not
// answer, a missing display and a refused ownership.
constexpr const char* kBusy = "portapapeles ocupado: el hilo principal no responde";
constexpr const char* kNoDisplay = "portapapeles ocupado: no hay pantalla X";
constexpr const char* kNotTaken = "portapapeles ocupado: otro programa no lo suelta";

// These values go out as the info number of each GtkTargetEntry and come back as serve's `form`,
// so every form offered needs its case there.
enum Form : guint { Png, Bmp, Utf8, Text, Latin1, UriList, GnomeFiles, PlainPath };

// What one set placed on the clipboard. GTK owns it from a successful set until the next
// set or another program takes the clipboard, and then frees it through `release`.
struct Offer {
    std::vector<std::uint8_t> png, bmp;
    std::string text;
    std::string file_uri, file_path;  // the file offered beside the picture, when there is one
};

// The absolute path (from the working folder when relative; "." and ".." folded, links kept as
// named) and its file:// URI, percent-encoded as file managers expect.
Res<std::pair<std::string, std::string>> file_forms(const std::string& file) {
    gchar* absolute = g_canonicalize_filename(file.c_str(), nullptr);
    GError* err = nullptr;
    gchar* uri = g_filename_to_uri(absolute, nullptr, &err);
    std::pair<std::string, std::string> out{absolute, uri ? uri : ""};
    g_free(absolute);
    g_free(uri);
    if (!err) return out;
    const std::string message = err->message ? err->message : "ruta no válida";
    g_error_free(err);
    return AppError::io(message);
}

void serve(GtkClipboard*, GtkSelectionData* sd, guint form, gpointer data) {
    const auto* offer = static_cast<const Offer*>(data);
    auto put = [sd](GdkAtom type, const void* bytes, std::size_t size) {
        // GTK copies the bytes here, so the strings built locally in the cases below may end with
        // their scope. The 8 is the unit size in bits.
        gtk_selection_data_set(sd, type, 8, static_cast<const guchar*>(bytes), static_cast<gint>(size));
    };
    switch (form) {
        case Png:
            put(gdk_atom_intern_static_string("image/png"), offer->png.data(), offer->png.size());
            break;
        case Bmp:
            put(gdk_atom_intern_static_string("image/bmp"), offer->bmp.data(), offer->bmp.size());
            break;
        case Utf8:
            // Answers under the very name that was asked for, since two targets share this form.
            put(gtk_selection_data_get_target(sd), offer->text.data(), offer->text.size());
            break;
        case Text:
            // TEXT lets the owner choose the encoding; UTF-8 loses nothing.
            put(gdk_atom_intern_static_string("UTF8_STRING"), offer->text.data(), offer->text.size());
            break;
        case UriList: {
            // One URI per line, each line ended by CR LF.
            const std::string list = offer->file_uri + "\r\n";
            put(gtk_selection_data_get_target(sd), list.data(), list.size());
            break;
        }
        case GnomeFiles: {
            const std::string copied = "copy\n" + offer->file_uri;
            put(gtk_selection_data_get_target(sd), copied.data(), copied.size());
            break;
        }
        case PlainPath:
            put(gtk_selection_data_get_target(sd), offer->file_path.data(), offer->file_path.size());
            break;
        case Latin1: {
            gsize written = 0;
            // A character Latin-1 lacks becomes "?", so "5 €" is served as "5 ?". When the
            // conversion fails the result is null and an empty STRING is served.
            gchar* latin1 = g_convert_with_fallback(offer->text.data(), static_cast<gssize>(offer->text.size()),
                                                    "ISO-8859-1", "UTF-8", "?", nullptr, &written, nullptr);
            put(gdk_atom_intern_static_string("STRING"), latin1 ? latin1 : "", latin1 ? written : 0);
            g_free(latin1);
            break;
        }
        default:
            break;
    }
}

void release(GtkClipboard*, gpointer data) { delete static_cast<Offer*>(data); }

// Main thread only.
VoidRes place(std::unique_ptr<Offer> offer, const std::vector<std::pair<const char*, Form>>& forms) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return AppError::msg(kNoDisplay);
    GtkClipboard* cb = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    std::vector<GtkTargetEntry> targets;
    for (const auto& [name, form] : forms)
        targets.push_back(GtkTargetEntry{const_cast<gchar*>(name), 0, form});
    // Owning the clipboard with no form at all still empties it, as replacing it with nothing
    // should; GTK only insists on a non-null table.
    static const GtkTargetEntry unused{const_cast<gchar*>("UTF8_STRING"), 0, Utf8};
    const GtkTargetEntry* table = targets.empty() ? &unused : targets.data();
    Offer* raw = offer.release();
    // GTK ignores both callbacks when this fails, so the offer is still ours to delete; after a
    // success only release may do it.
    if (!gtk_clipboard_set_with_data(cb, table, static_cast<guint>(targets.size()), serve, release, raw)) {
        delete raw;
        return AppError::msg(kNotTaken);
    }
    return Ok{};
}

class GtkClipboardImpl final : public Clipboard {
public:
    explicit GtkClipboardImpl(std::chrono::milliseconds wait) : wait_(wait) {}

    VoidRes set_image(std::vector<std::uint8_t> png, std::vector<std::uint8_t> bmp) override {
        return set_image_with_file(std::move(png), std::move(bmp), {});
    }

    VoidRes set_image_with_file(std::vector<std::uint8_t> png, std::vector<std::uint8_t> bmp,
                                std::string file) override {
        // std::function needs a copyable closure, which a captured unique_ptr would prevent.
        // Sharing the pointer also frees the Offer if the closure is dropped without running.
        auto offer = std::make_shared<std::unique_ptr<Offer>>(std::make_unique<Offer>());
        (*offer)->png = std::move(png);
        (*offer)->bmp = std::move(bmp);
        if (!file.empty()) {
            auto forms = file_forms(file);
            // A path that cannot become a URI fails here, before the clipboard is touched.
            if (!forms) return forms.error();
            (*offer)->file_path = std::move(forms.value().first);
            (*offer)->file_uri = std::move(forms.value().second);
        }
        return on_main([offer] {
            std::vector<std::pair<const char*, Form>> forms;
            if (!(*offer)->png.empty()) forms.emplace_back("image/png", Png);
            if (!(*offer)->bmp.empty()) forms.emplace_back("image/bmp", Bmp);
            // The three file forms go together: a PNG with a file and no bitmap makes four
            // targets.
            if (!(*offer)->file_uri.empty()) {
                forms.emplace_back("text/uri-list", UriList);
                forms.emplace_back("x-special/gnome-copied-files", GnomeFiles);
                forms.emplace_back("text/plain", PlainPath);
            }
            // Moves the Offer out, so the closure can run only once.
            return place(std::move(*offer), forms);
        });
    }

    VoidRes set_text(std::string utf8) override {
        auto offer = std::make_shared<std::unique_ptr<Offer>>(std::make_unique<Offer>());
        (*offer)->text = std::move(utf8);
        return on_main([offer] {
            // Empty text still offers all four targets, each serving zero bytes.
            return place(std::move(*offer), {{"UTF8_STRING", Utf8},
                                             {"text/plain;charset=utf-8", Utf8},
                                             {"STRING", Latin1},
                                             {"TEXT", Text}});
        });
    }

private:
    VoidRes on_main(std::function<VoidRes()> fn) {
        auto r = linux_main::call_on_main<VoidRes>(std::move(fn), wait_);
        // No result means the main thread did not take the call within `wait_`; otherwise the
        // error from place passes through unchanged.
        if (!r) return AppError::msg(kBusy);
        return std::move(*r);
    }

    std::chrono::milliseconds wait_;
};

detail::Installed<Clipboard>& slot() {
    // Never deleted, so references from clipboard() stay valid while other statics are destroyed
    // at exit.
    static auto* s = new detail::Installed<Clipboard>;
    return *s;
}

}  // namespace

Clipboard& clipboard() {
    // The lambda lets the default wait of 3000 ms apply, which a plain function pointer would not
    // carry. It runs only when nothing is installed yet.
    return slot().get([] { return make_linux_clipboard(); });
}

// Installing null makes the next clipboard() call create a new GTK one.
void install_clipboard(std::shared_ptr<Clipboard> c) { slot().set(std::move(c)); }

std::shared_ptr<Clipboard> make_linux_clipboard(std::chrono::milliseconds main_thread_wait) {
    return std::make_shared<GtkClipboardImpl>(main_thread_wait);
}

}  // namespace glimmora::platform
