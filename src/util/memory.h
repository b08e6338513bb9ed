// Large buffers that are cheap to touch for the first time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace glimmora {

// Asks for the whole two-megabyte pages inside [data, data + bytes) to be backed by huge pages
// when they are first touched, where the system grants them. Fresh memory is otherwise touched
// page by page, and on a virtual machine each 4 KiB fault can cost more than the work done on
// it (a 1920 × 1080 picture: about 30 ms of faults against 0.5 ms in huge pages).
void prefer_huge_pages(const void* data, std::size_t bytes);

// `bytes` zeroed bytes, with the huge-page preference taken before the first touch.
std::vector<std::uint8_t> zeroed_bytes(std::size_t bytes);

// Has the C library keep the memory a capture frees for the next one: screen-sized buffers
// (up to 32 MiB) come from its heaps rather than from fresh mappings, and up to 128 MiB freed
// is kept rather than handed back. Once, at start, before other threads run. What is kept goes
// back after a longer rest (util/idle_trim.h).
void keep_freed_memory_for_reuse();

}  // namespace glimmora
