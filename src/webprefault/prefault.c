/* Maps WebKit's paint buffers in whole as soon as they are mapped.
 *
 * Where WebKit renders on the CPU, every full-screen update of a page travels from its web
 * process to this program in a new shared-memory buffer: 8 MB for a 1920 x 1080 overlay, one per
 * monitor per capture, and more as the page changes. Both sides then take a page fault per
 * 4 KiB the first time they touch it: the web process while it paints, this program while it
 * copies the update to the window. Where faults are dear (virtual machines: 12 to 16 us each)
 * that is 25 ms or more on each side in the middle of showing a frozen screen. Asking for all
 * the pages when the buffer is mapped lets the kernel fill them in one call, which there halves
 * the time (24 against 12 ms for 8 MB).
 *
 * It is built twice: as a library the shell preloads into the web processes, and into the
 * program itself, which exports the call so that WebKit's half in this process finds it first.
 * Only shared, writable mappings of 1 MiB or more of WebKit's own shared-memory files are
 * touched; what a mapping does is unchanged, only when its pages come. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#define GLIMMORA_PREFAULT_MIN_BYTES ((size_t)1 << 20)

/* WebKit names the files it shares memory through; the name stays in the descriptor's link. */
static const char kWebKitBuffer[] = "/memfd:WebKitSharedMemory";

typedef void* (*mmap_fn)(void*, size_t, int, int, int, off_t);

static int is_webkit_buffer(int fd) {
    char link[64], target[128];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return 0;
    target[n] = '\0';
    return strncmp(target, kWebKitBuffer, sizeof kWebKitBuffer - 1) == 0;
}

static int wants_pages_now(size_t length, int prot, int flags, int fd) {
    return fd >= 0 && (flags & MAP_SHARED) != 0 && (prot & PROT_WRITE) != 0 &&
           length >= GLIMMORA_PREFAULT_MIN_BYTES && is_webkit_buffer(fd);
}

/* Looked up once at load, before any thread can map anything, so no call takes the loader's
 * locks from inside someone else's mapping. */
static mmap_fn next_mmap_fn = NULL;

__attribute__((constructor)) static void find_next_mmap(void) { next_mmap_fn = (mmap_fn)dlsym(RTLD_NEXT, "mmap"); }

static void* next_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    if (next_mmap_fn) return next_mmap_fn(addr, length, prot, flags, fd, offset);
    return (void*)syscall(SYS_mmap, addr, length, prot, flags, fd, offset);
}

__attribute__((visibility("default"))) void* mmap(void* addr, size_t length, int prot, int flags, int fd,
                                                  off_t offset) {
    if (wants_pages_now(length, prot, flags, fd)) flags |= MAP_POPULATE;
    return next_mmap(addr, length, prot, flags, fd, offset);
}

/* off_t is 64 bits here, so both names are the same call. */
__attribute__((visibility("default"))) void* mmap64(void* addr, size_t length, int prot, int flags, int fd,
                                                    off_t offset) {
    return mmap(addr, length, prot, flags, fd, offset);
}
