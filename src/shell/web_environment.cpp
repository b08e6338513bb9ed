// The environment the web processes start with. WebKit starts them itself and gives them no
// environment of their own, so the settings go into this process's, and are taken out again
// for the programs opened on the user's behalf: a browser opened from a link must not run
// with this program's allocator and script engine choices.
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "shell/internal.h"
#include "shell/shell.h"

namespace shell {

namespace detail {

namespace {

std::mutex g_mu;
std::vector<std::string> g_added;

void set_for_web(const char* name, const char* value) {
    if (std::getenv(name)) return;  // the user's own setting stands
    setenv(name, value, 1);
    std::lock_guard<std::mutex> g(g_mu);
    if (std::find(g_added.begin(), g_added.end(), name) == g_added.end()) g_added.emplace_back(name);
}

#if !defined(__SANITIZE_ADDRESS__)
// The library that has the web processes' shared paint buffers mapped in whole at once
// (src/webprefault): beside the program, else where the build put it. The loader splits its
// list at blanks and colons, so a path holding one is not offered.
std::string web_prefault_library() {
    namespace fs = std::filesystem;
    std::vector<fs::path> candidates;
    std::error_code ec;
    if (const fs::path exe = fs::read_symlink("/proc/self/exe", ec); !ec)
        candidates.push_back(exe.parent_path() / "libglimmora-webprefault.so");
#ifdef GLIMMORA_WEBPREFAULT_BUILT
    candidates.emplace_back(GLIMMORA_WEBPREFAULT_BUILT);
#endif
    for (const auto& path : candidates) {
        const std::string text = path.string();
        if (text.find_first_of(" \t:") != std::string::npos) continue;
        if (fs::is_regular_file(path, ec)) return text;
    }
    return {};
}
#endif

}  // namespace

void prepare_web_environment() {
    // Pages must paint fast more than they must animate smoothly: a capture shows a
    // full-screen picture per monitor at once, and the shared-buffer renderer roughly doubles
    // the time to the first painted frame where rendering runs on the CPU.
    set_for_web("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    // Each capture decodes and draws a full-screen picture in every overlay page. The engine's
    // own allocator hands each of those buffers fresh pages, and where first touches are slow
    // (about 25 ms per screenful in virtual machines) that is a good part of the time to the
    // overlay. The C library's allocator draws the next capture's buffers from the last one's
    // memory instead: it keeps up to 128 MiB it could give back, serves allocations of up to
    // 32 MiB from its heaps, and has one heap for all threads (each picture is decoded on a new
    // thread, which would otherwise often get a heap of its own). New memory comes in huge pages
    // where the system allows it. Giving up the engine's hardened allocator is acceptable here:
    // the pages only ever show this program's own content. What is kept goes back to the system
    // once the process rests after its work (the preloaded library below, util/idle_trim.c).
    set_for_web("Malloc", "1");
    set_for_web("GLIBC_TUNABLES",
                "glibc.malloc.trim_threshold=134217728:glibc.malloc.mmap_threshold=33554432:glibc.malloc.hugetlb=1:glibc.malloc.arena_max=1");
    // The script engine compiles a function once it has run a few hundred times, and keeps what
    // it compiled: over a few captures that grew the overlays' process by about 8 MiB and the
    // pages' by 4, for script that runs a few milliseconds per capture either way. Asked to wait
    // a hundred times longer, it still compiles the loops that run long at once (a mosaic
    // preview's pixel loops reach full speed within their first call) and little else.
    set_for_web("JSC_thresholdForJITAfterWarmUp", "50000");
    set_for_web("JSC_thresholdForJITSoon", "50000");
    // Each full-screen update is painted into a new shared buffer; having its pages mapped in
    // one go rather than fault by fault takes 10 to 25 ms off a shown overlay where faults are
    // slow. Without the library the pages only paint that much later, and keep what they free. A sanitized build leaves
    // it out: what it starts (its own tests among them) carries the sanitizer's runtime, which
    // refuses to start behind a preloaded library.
#if !defined(__SANITIZE_ADDRESS__)
    if (const std::string library = web_prefault_library(); !library.empty()) set_for_web("LD_PRELOAD", library.c_str());
#endif
}

namespace {

// GDK's switch, when it was ours to set: taken out again once GTK has read it.
bool g_set_gdk_gl = false;

}  // namespace

// This process paints nothing with GL: its windows show pages painted on the CPU and handed
// over in shared memory. Yet GTK opens GLX at start to choose its visuals, and WebKit opens an
// EGL display when it starts a web process; each loads the system's GL driver, and Mesa's
// brings a compiler library whose relocated tables alone are 8 MiB of private memory in every
// process that loads it. The web processes cannot go without their EGL display (they end at
// once), so only this process is kept from it: the EGL dispatcher is made to settle here on an
// empty list of drivers, which it reads once, before the variable naming that list leaves the
// environment the web processes inherit.
void keep_gl_out_of_this_process() {
    if (!std::getenv("GDK_GL")) {
        setenv("GDK_GL", "disable", 1);
        g_set_gdk_gl = true;
    }
    constexpr const char* kVendors = "__EGL_VENDOR_LIBRARY_FILENAMES";
    const char* users = std::getenv(kVendors);
    const std::optional<std::string> users_vendors = users ? std::optional<std::string>(users) : std::nullopt;
    // A file that is not there: no driver at all.
    setenv(kVendors, "/nonexistent/glimmora-no-egl-driver.json", 1);
    // WebKit has the dispatcher loaded already; one that is not loaded has nothing to settle.
    if (void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD)) {
        using QueryString = const char* (*)(void* display, int name);
        constexpr int kEglExtensions = 0x3055;
        if (auto query = reinterpret_cast<QueryString>(dlsym(egl, "eglQueryString"))) (void)query(nullptr, kEglExtensions);
        dlclose(egl);
    }
    if (users_vendors) {
        setenv(kVendors, users_vendors->c_str(), 1);
    } else {
        unsetenv(kVendors);
    }
}

void settle_gl_environment() {
    if (g_set_gdk_gl) unsetenv("GDK_GL");
    g_set_gdk_gl = false;
}

std::vector<std::string> web_only_environment() {
    std::lock_guard<std::mutex> g(g_mu);
    return g_added;
}

GAppLaunchContext* user_launch_context() {
    GAppLaunchContext* context = g_app_launch_context_new();
    for (const auto& name : web_only_environment()) g_app_launch_context_unsetenv(context, name.c_str());
    return context;
}

}  // namespace detail

std::optional<std::string> launch_default_for_uri(const std::string& uri) {
    GAppLaunchContext* context = detail::user_launch_context();
    GError* err = nullptr;
    const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), context, &err);
    g_object_unref(context);
    if (launched) return std::nullopt;
    std::string message = err && err->message ? err->message : "no se ha podido abrir";
    g_clear_error(&err);
    return message;
}

std::vector<std::string> web_only_environment() { return detail::web_only_environment(); }

}  // namespace shell
