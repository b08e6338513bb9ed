// The scrolling capture's process-wide values. Other subsystems read them: the capture overlay
// and the recorder refuse to start while a scrolling capture runs, and a second launch with
// --cancel asks the running one to end.
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <vector>

namespace glimmora {

// Taken by compare-and-swap when a scrolling capture starts; released last, by the UI thread's
// tail or by the start when it fails before the thread took over.
inline std::atomic<bool> scroll_active{false};
// Set by --cancel and by a failed start; cleared only by the next start. The UI thread polls it.
inline std::atomic<bool> scroll_cancel_requested{false};

// Odd exactly while the scroll thread's own popup may be on screen: the sampler grabs only
// while it is even, and drops a frame whose grab straddled a change.
inline std::atomic<std::uint64_t> popup_sequence{0};

// X window ids of the capture overlay windows, taken just before they are hidden: a grab is
// refused while one of them still shows over the region.
struct ScrollOverlayWindows {
    std::shared_mutex mu;
    std::vector<unsigned long> windows;
};
inline ScrollOverlayWindows& scroll_overlay_windows() {
    static ScrollOverlayWindows w;
    return w;
}

}  // namespace glimmora
