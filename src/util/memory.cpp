#include "util/memory.h"

#include <malloc.h>
#include <sys/mman.h>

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

void keep_freed_memory_for_reuse() {
    // Each capture allocates and frees a few screenfuls (the window frames the toolkit draws,
    // the encoder's output). Given back and taken anew, they are fresh pages every time, which
    // on a virtual machine costs more than the drawing done in them.
    (void)::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    (void)::mallopt(M_TRIM_THRESHOLD, 128 << 20);
}

}  // namespace glimmora
