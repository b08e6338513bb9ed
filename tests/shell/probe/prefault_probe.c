/* Maps buffers the ways WebKit and others do and reports, for each, how many of its pages are
 * in memory straight after mapping, before anything touches them; then whether what is written
 * through a mapping reaches its file. The web-prefault tests run it with and without the
 * library preloaded. Prints "name resident total" per mapping and "contents ok|bad". Built
 * plain, so mmap here is the C library's unless something is preloaded. */
#define _GNU_SOURCE
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static long page_size;

static int buffer(const char* name, size_t bytes) {
    int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, (off_t)bytes) != 0) return -1;
    return fd;
}

static void report(const char* name, void* at, size_t bytes) {
    if (at == MAP_FAILED) {
        printf("%s failed 0\n", name);
        return;
    }
    size_t pages = (bytes + (size_t)page_size - 1) / (size_t)page_size, resident = 0;
    unsigned char vec[4096];
    if (pages <= sizeof vec && mincore(at, bytes, vec) == 0)
        for (size_t i = 0; i < pages; ++i) resident += vec[i] & 1;
    printf("%s %zu %zu\n", name, resident, pages);
}

int main(void) {
    page_size = sysconf(_SC_PAGESIZE);
    const size_t large = 8u << 20, small = 512u << 10;
    const char* webkit = "WebKitSharedMemory";
    const int rw = PROT_READ | PROT_WRITE;

    int fd = buffer(webkit, large);
    char* painted = mmap(NULL, large, rw, MAP_SHARED, fd, 0);
    report("webkit-shared-writable-large", painted, large);
    report("webkit-shared-writable-small", mmap(NULL, small, rw, MAP_SHARED, buffer(webkit, small), 0), small);
    report("webkit-shared-readonly-large", mmap(NULL, large, PROT_READ, MAP_SHARED, buffer(webkit, large), 0), large);
    report("webkit-private-large", mmap(NULL, large, rw, MAP_PRIVATE, buffer(webkit, large), 0), large);
    report("other-shared-writable-large", mmap(NULL, large, rw, MAP_SHARED, buffer("probe", large), 0), large);
    report("anonymous-large", mmap(NULL, large, rw, MAP_SHARED | MAP_ANONYMOUS, -1, 0), large);

    int ok = painted != MAP_FAILED;
    if (ok) {
        for (size_t i = 0; i < large; i += 4093) painted[i] = (char)(i * 7 + 1);
        char byte = 0;
        for (size_t i = 0; ok && i < large; i += 4093)
            ok = pread(fd, &byte, 1, (off_t)i) == 1 && byte == (char)(i * 7 + 1);
    }
    printf("contents %s\n", ok ? "ok" : "bad");
    return 0;
}
