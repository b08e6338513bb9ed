// shell.h first: Xlib defines a Status macro that would rewrite the shell's type.
#include "shell/shell.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/extensions/Xrandr.h>
#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/linux/x11_owned.h"

#ifndef GLIMMORA_WEBKIT_PROCESS
// A build may define its own path here, for systems that keep the WebKit helper elsewhere;
// webview_runtime_present() tests exactly this file.
#define GLIMMORA_WEBKIT_PROCESS "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess"
#endif

namespace glimmora::platform {

namespace {

// A variable set to the empty string counts as unset, so the callers' fallbacks apply to both
// cases.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// Unlike absolute_home(), this takes a relative $HOME as it is and never asks the user database,
// so it can come back empty.
std::optional<std::string> home() {
    if (auto h = env("HOME")) return h;
    return std::nullopt;
}

// The home folder as an absolute path, for defaults that must never depend on the folder the
// program was started from: $HOME when it is absolute, else the user database's, else "/".
std::string absolute_home() {
    if (auto h = env("HOME"); h && h->front() == '/') return *h;
    // sysconf gives -1 when the system states no limit; 16384 bytes then stand in.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    // A user without an entry gives 0 with `found` left null, so both are checked. pw_dir points
    // into `buf`, and the return copies it before `buf` goes away.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return "/";
}

// The X connection used for monitor and pointer queries. Xlib connections are not safe to
// share between threads without a lock, and opening one per query costs a round trip to the
// server, so one connection is kept behind a mutex.
class XConnection {
public:
    // Runs f under the lock for its whole length, so f must not call with() again: the mutex is
    // not recursive and would deadlock. f receives null when the display cannot be opened and has
    // to check for it. The null in the return type is never evaluated.
    template <class F>
    auto with(F&& f) -> decltype(f(static_cast<Display*>(nullptr))) {
        std::lock_guard<std::mutex> g(mu_);
        // A failed open leaves dpy_ null, so the next query tries again.
        if (!dpy_) dpy_ = XOpenDisplay(nullptr);
        return f(dpy_);
    }

private:
    std::mutex mu_;
    Display* dpy_ = nullptr;
};

XConnection& xconn() {
    static XConnection c;
    return c;
}

// Call it with the connection's lock held. The resource string belongs to the display and is not
// freed here; Xlib read it when the connection opened, so a later change of Xft.dpi does not show.
float read_scale(Display* dpy) {
    // Xft.dpi is what desktops set when they scale; 96 dpi is scale 1.
    const char* rms = XResourceManagerString(dpy);
    if (!rms) return 1.0f;
    XrmInitialize();
    XrmDatabase db = XrmGetStringDatabase(rms);
    if (!db) return 1.0f;
    char* type = nullptr;
    XrmValue value{};
    float scale = 1.0f;
    if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
        // atof gives 0 for text that is no number, which keeps scale 1; "144" gives 144 / 96 =
        // 1.5.
        double dpi = std::atof(value.addr);
        if (dpi > 0) scale = static_cast<float>(dpi / 96.0);
    }
    // value.addr points into the database, so this has to come after the number is read.
    XrmDestroyDatabase(db);
    return scale;
}

class LinuxPlatform final : public Platform {
public:
    Res<std::vector<RawMonitor>> monitors() override {
        return xconn().with([](Display* dpy) -> Res<std::vector<RawMonitor>> {
            if (!dpy) return AppError::msg("no se puede abrir la pantalla X");
            int n = 0;
            // True asks for active monitors only.
            XRRMonitorInfo* mons = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &n);
            if (!mons) return AppError::msg("no se pueden enumerar los monitores");
            // Xft.dpi is one value for the whole display, so every monitor gets the same scale.
            const float scale = read_scale(dpy);
            std::vector<RawMonitor> out;
            out.reserve(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) {
                RawMonitor m;
                if (char* name = XGetAtomName(dpy, mons[i].name)) {
                    m.name = std::string(name);
                    XFree(name);
                }
                m.x = mons[i].x;
                m.y = mons[i].y;
                // Xrandr's sizes are signed; a negative one cast to unsigned would become huge, so
                // the field keeps its default instead.
                if (mons[i].width > 0) m.width = static_cast<std::uint32_t>(mons[i].width);
                if (mons[i].height > 0) m.height = static_cast<std::uint32_t>(mons[i].height);
                m.scale = scale;
                m.primary = mons[i].primary != 0;
                out.push_back(std::move(m));
            }
            XRRFreeMonitors(mons);
            return out;
        });
    }

    std::optional<Point> cursor_position() override {
        return xconn().with([](Display* dpy) -> std::optional<Point> {
            if (!dpy) return std::nullopt;
            Window root_ret, child;
            int rx, ry, wx, wy;
            unsigned int mask;
            // False means the pointer is on another X screen, where these coordinates would mean
            // nothing.
            if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &root_ret, &child, &rx, &ry, &wx, &wy, &mask))
                return std::nullopt;
            return Point{rx, ry};
        });
    }

    // Checked in POSIX order of precedence. The value is returned raw, encoding included, as in
    // "es_ES.UTF-8".
    std::optional<std::string> user_locale() override {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
            if (auto v = env(name)) return v;
        return std::nullopt;
    }

    // Preferred languages first, then the locale. LANGUAGE="es:en:es" with LANG="es_ES.UTF-8"
    // gives "es", "en", "es_ES.UTF-8": only exact repeats are dropped.
    std::vector<std::string> user_languages() override {
        std::vector<std::string> out;
        auto add = [&out](std::string entry) {
            // "C", "POSIX" and their encoded forms ("C.UTF-8") name no language.
            const std::string name = entry.substr(0, entry.find_first_of(".@"));
            if (name.empty() || name == "C" || name == "POSIX") return;
            for (const auto& seen : out)
                if (seen == entry) return;
            out.push_back(std::move(entry));
        };
        if (auto list = env("LANGUAGE")) {
            std::size_t start = 0;
            // With `<=`, a trailing colon yields one last empty entry, which add() drops; after
            // the final entry start is size + 1 and the loop ends.
            while (start <= list->size()) {
                std::size_t end = list->find(':', start);
                if (end == std::string::npos) end = list->size();
                add(list->substr(start, end - start));
                start = end + 1;
            }
        }
        if (auto locale = user_locale()) add(std::move(*locale));
        return out;
    }

    std::optional<std::string> temp_root() override {
        if (auto c = env("XDG_CACHE_HOME")) return c;
        if (auto h = home()) return *h + "/.cache";
        return std::nullopt;
    }

    std::optional<std::string> app_data_root() override {
        if (auto c = env("XDG_CONFIG_HOME")) return c;
        if (auto h = home()) return *h + "/.config";
        return std::nullopt;
    }

    std::string pictures_dir() override {
        // GLib owns this string, so it is copied and not freed; it is null when no such folder is
        // configured.
        if (const char* p = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES); p && p[0] == '/') return p;
        const std::string h = absolute_home();
        // absolute_home() is never empty, so back() is valid; for "/" this avoids "//Pictures".
        return h.back() == '/' ? h + "Pictures" : h + "/Pictures";
    }

    bool webview_runtime_present() override {
#ifdef GLIMMORA_TEST_HOOKS
        // Lets the end-to-end tests see the missing-engine path without uninstalling it.
        if (env("GLIMMORA_TEST_NO_WEBVIEW")) return false;
#endif
        return ::access(GLIMMORA_WEBKIT_PROCESS, X_OK) == 0;
    }

    void show_error_box(const std::string& caption, const std::string& text) override {
        shell::error_message_box(caption, text);
    }

    void show_error_notice(const std::string& caption, const std::string& text) override {
        // Without a notice the text still reaches stderr, though the caption is left out.
        if (!shell::error_notice_box(caption, text)) std::fprintf(stderr, "%s\n", text.c_str());
    }
};

}  // namespace

std::shared_ptr<Platform> make_linux_platform() { return std::make_shared<LinuxPlatform>(); }

// Xlib keeps one error handler for the whole process, and its default one exits the program on a
// protocol error.
void prepare_on_main_thread() { x11::install_error_handler(); }

}  // namespace glimmora::platform
