#include "util/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "util/log.h"
#include "util/thread.h"

namespace glimmora {

void prefer_huge_pages(const void* data, std::size_t bytes) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
    // Only a hint: where it is refused the pages come one by one, as they would anyway.
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

std::vector<std::uint8_t> zeroed_bytes(std::size_t bytes) {
    std::vector<std::uint8_t> out;
    out.reserve(bytes);
    prefer_huge_pages(out.data(), bytes);
    out.resize(bytes);
    return out;
}

namespace {

constexpr int kKeptWhenFreed = 128 << 20;
// The C library's own default, for a process that never asked to keep more.
constexpr int kDefaultKeptWhenFreed = 128 << 10;
std::atomic<bool> g_keeping{false};

// A buffer smaller than this is cheap to make afresh.
constexpr std::size_t kWorthKeeping = std::size_t{1} << 20;
// Enough for the screens of two captures on a few monitors.
constexpr std::size_t kMostKept = 8;
constexpr std::size_t kMostKeptBytes = std::size_t{256} << 20;

// Where page faults are slow, a capture's screens in fresh memory take tens of milliseconds
// longer to show than in memory an earlier capture touched; a user's captures are often minutes
// apart.
constexpr auto kKeptThroughRest = std::chrono::minutes(5);
constexpr auto kLookedAtEvery = std::chrono::seconds(30);

struct Kept {
    std::mutex mu;
    std::vector<std::vector<std::uint8_t>> buffers;
    std::size_t bytes = 0;
    std::chrono::steady_clock::time_point last_given{};
};

Kept& kept() {
    static Kept k;
    return k;
}

}  // namespace

void keep_freed_memory_for_reuse() {
    // Each capture allocates and frees a few screenfuls (the window frames the toolkit draws,
    // the encoder's output). Given back and taken anew, they are fresh pages every time, which
    // on a virtual machine costs more than the drawing done in them.
    (void)::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    (void)::mallopt(M_TRIM_THRESHOLD, kKeptWhenFreed);
    g_keeping = true;
}

std::vector<std::uint8_t> reused_bytes(std::size_t bytes) {
    if (bytes >= kWorthKeeping) {
        auto& k = kept();
        std::lock_guard<std::mutex> g(k.mu);
        // The same size first: a buffer cut down to fewer bytes keeps the rest of its capacity
        // out of use until it is freed.
        auto it = std::find_if(k.buffers.begin(), k.buffers.end(), [&](const auto& b) { return b.size() == bytes; });
        if (it == k.buffers.end())
            it = std::find_if(k.buffers.begin(), k.buffers.end(), [&](const auto& b) { return b.capacity() >= bytes; });
        if (it != k.buffers.end()) {
            std::vector<std::uint8_t> out = std::move(*it);
            k.buffers.erase(it);
            k.bytes -= out.capacity();
            out.resize(bytes);
            return out;
        }
    }
    return zeroed_bytes(bytes);
}

void give_back_bytes(std::vector<std::uint8_t> bytes) {
    if (bytes.capacity() < kWorthKeeping) return;
    {
        auto& k = kept();
        std::lock_guard<std::mutex> g(k.mu);
        if (k.buffers.size() >= kMostKept || k.bytes + bytes.capacity() > kMostKeptBytes) return;
        k.bytes += bytes.capacity();
        k.last_given = std::chrono::steady_clock::now();
        k.buffers.push_back(std::move(bytes));
    }
    static std::once_flag watching;
    // Without the watcher (not started, or ended by a throw) the buffers stay until the program
    // ends, bounded as above.
    std::call_once(watching, [] {
        (void)start_detached_thread(
            "memory-rest",
            [] {
                for (;;) {
                    std::this_thread::sleep_for(kLookedAtEvery);
                    (void)give_back_kept_memory_if_rested(std::chrono::steady_clock::now());
                }
            },
            [](std::string_view what) {
                log_line("la memoria guardada ya no se devuelve en reposo: " + std::string(what));
            });
    });
}

std::size_t kept_bytes() {
    auto& k = kept();
    std::lock_guard<std::mutex> g(k.mu);
    return k.bytes;
}

void give_back_kept_memory() {
    std::vector<std::vector<std::uint8_t>> buffers;
    {
        auto& k = kept();
        std::lock_guard<std::mutex> g(k.mu);
        buffers.swap(k.buffers);
        k.bytes = 0;
    }
    // The C library hands back a heap's free end only when a free leaves more than the kept
    // amount there, and a trim does so only for the main thread's heap: the free end of another
    // thread's heap, where a capture's screens were grabbed, would stay whatever its size. Freed
    // while nothing is to be kept, each buffer takes its heap's free end back with it.
    (void)::mallopt(M_TRIM_THRESHOLD, 0);
    buffers.clear();
    (void)::malloc_trim(0);
    (void)::mallopt(M_TRIM_THRESHOLD, g_keeping ? kKeptWhenFreed : kDefaultKeptWhenFreed);
}

bool give_back_kept_memory_if_rested(std::chrono::steady_clock::time_point now) {
    {
        auto& k = kept();
        std::lock_guard<std::mutex> g(k.mu);
        if (k.buffers.empty() || now - k.last_given < kKeptThroughRest) return false;
    }
    give_back_kept_memory();
    return true;
}

}  // namespace glimmora
