// MIT-SHM for the platform's own X connections: pixels pass through memory shared with the
// server instead of the socket.
//
// Include after shell/shell.h: Xlib defines a Status macro.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstddef>
#include <mutex>

#include "platform/linux/x11_owned.h"

namespace glimmora::platform::x11 {

// libXext sets up an extension's bookkeeping lazily, without a lock, on its first use in the
// process; connections opened at once on several threads (one per monitor when the screens
// freeze) would each set it up and lose all but one. Queries are made one at a time.
inline std::mutex& extension_query_mutex() {
    static std::mutex mu;
    return mu;
}

inline bool query_shared_memory(Display* dpy) {
    std::lock_guard<std::mutex> g(extension_query_mutex());
    return XShmQueryExtension(dpy) == True;
}

// One MIT-SHM segment attached to one connection, grown in whole MiB as grabs need it.
class SharedSegment {
public:
    XShmSegmentInfo info{};

    // At least `need` bytes, attached; false when the kernel or the server refuses one (another
    // user's server, no shared IPC namespace).
    bool ensure(Display* dpy, std::size_t need) {
        if (attached_ && size_ >= need) return true;
        release(dpy);
        const std::size_t size = (need + (1u << 20) - 1) & ~static_cast<std::size_t>((1u << 20) - 1);
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0) return false;
        void* addr = shmat(id, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return false;
        }
        info.shmid = id;
        info.shmaddr = static_cast<char*>(addr);
        info.readOnly = False;
        sync_and_take_error(dpy);
        const bool ok = XShmAttach(dpy, &info) == True && sync_and_take_error(dpy) == 0;
        // Marked for removal at once: the kernel frees it when both sides detach, crash or not.
        shmctl(id, IPC_RMID, nullptr);
        if (!ok) {
            shmdt(addr);
            info = {};
            return false;
        }
        attached_ = true;
        size_ = size;
        return true;
    }

    void release(Display* dpy) {
        if (!attached_) return;
        XShmDetach(dpy, &info);
        sync_and_take_error(dpy);
        shmdt(info.shmaddr);
        info = {};
        size_ = 0;
        attached_ = false;
    }

private:
    std::size_t size_ = 0;
    bool attached_ = false;
};

}  // namespace glimmora::platform::x11
