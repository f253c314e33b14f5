// Preloaded into one process, counts the bytes of the heap in use (by
// malloc_usable_size) and writes their peak, "heap_peak_mb: MB", at exit to the file
// named by QUENDRY_HEAP_REPORT. nss_wrapper's share (its copy of the account files, which
// a real machine does not have) is measured apart by nss_share under the same counter.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};

void Count(std::int64_t delta) {
    const std::int64_t now = liveBytes.fetch_add(delta, std::memory_order_relaxed) + delta;
    std::int64_t seen = peakBytes.load(std::memory_order_relaxed);
    while (now > seen && !peakBytes.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

std::int64_t Size(void* p) {
    return p ? static_cast<std::int64_t>(malloc_usable_size(p)) : 0;
}

__attribute__((destructor)) void Report() {
    const char* path = std::getenv("QUENDRY_HEAP_REPORT");
    if (!path)
        return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char text[64];
    const int n = std::snprintf(text, sizeof text, "heap_peak_mb: %.1f\n",
                                static_cast<double>(peakBytes.load()) / (1024.0 * 1024.0));
    if (n > 0 && write(fd, text, static_cast<std::size_t>(n)) < 0) {
        // Nothing to tell: the figure is missing and the bench says so.
    }
    close(fd);
}

} // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
    void* p = __libc_malloc(size);
    Count(Size(p));
    return p;
}

void* calloc(std::size_t n, std::size_t size) noexcept {
    void* p = __libc_calloc(n, size);
    Count(Size(p));
    return p;
}

void* realloc(void* old, std::size_t size) noexcept {
    const std::int64_t before = Size(old);
    void* p = __libc_realloc(old, size);
    // A failed realloc keeps the old block.
    if (p || size == 0)
        Count(Size(p) - before);
    return p;
}

void free(void* p) noexcept {
    Count(-Size(p));
    __libc_free(p);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
    void* p = __libc_memalign(alignment, size);
    Count(Size(p));
    return p;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    void* p = __libc_memalign(alignment, size);
    Count(Size(p));
    return p;
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    void* p = __libc_memalign(alignment, size);
    if (!p)
        return ENOMEM;
    Count(Size(p));
    *out = p;
    return 0;
}

} // extern "C"
