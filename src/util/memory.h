// Large buffers that are cheap to touch for the first time.
#pragma once

#include <chrono>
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
// back after a rest: the C library's free pages after a short one, the kept screen buffers after a
// long one (see give_back_bytes).
void keep_freed_memory_for_reuse();

// `bytes` bytes of no particular content, for a caller that writes every one of them: a
// screen-sized buffer handed back by an earlier capture when one of that size is kept, else a
// fresh one as zeroed_bytes makes it.
std::vector<std::uint8_t> reused_bytes(std::size_t bytes);

// Keeps a large buffer that is no longer needed for reused_bytes; small ones, and any beyond
// what is kept already, are simply freed. Kept buffers go back to the system once none has been
// given back for five minutes: the first capture after a shorter pause draws on them.
void give_back_bytes(std::vector<std::uint8_t> bytes);

// How many bytes the kept buffers hold.
std::size_t kept_bytes();

// The kept buffers and every free page the C library holds go back to the system now.
void give_back_kept_memory();

// The same, when none has been given back for five minutes by `now`; whether it was done.
bool give_back_kept_memory_if_rested(std::chrono::steady_clock::time_point now);

}  // namespace glimmora
