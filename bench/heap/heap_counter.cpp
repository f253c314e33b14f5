// Preloaded ahead of nss_wrapper, counts the bytes of the heap in use and their peak, and
// tells apart what nss_wrapper's own code asked for (its copy of the account files, which
// a real machine does not have). Writes "name: value" lines at exit to the file named by
// QUENDRY_HEAP_REPORT. Blocks are counted by malloc_usable_size; a block nss_wrapper gets
// through another library (strdup) counts as the program's, so the program's share is an
// upper bound.

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <link.h>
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

std::atomic<std::int64_t> wrapperBytes{0};
std::atomic<std::int64_t> ownBytes{0};
std::atomic<std::int64_t> ownPeak{0};
std::atomic<std::int64_t> totalPeak{0};
std::atomic<std::int64_t> wrapperPeak{0};
std::uintptr_t wrapperLow = 0, wrapperHigh = 0;

void RaisePeak(std::atomic<std::int64_t>& peak, std::int64_t value) {
    std::int64_t seen = peak.load(std::memory_order_relaxed);
    while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

bool FromWrapper(void* caller) {
    const auto at = reinterpret_cast<std::uintptr_t>(caller);
    return at >= wrapperLow && at < wrapperHigh;
}

void Count(void* caller, std::int64_t delta) {
    if (FromWrapper(caller)) {
        const std::int64_t now = wrapperBytes.fetch_add(delta, std::memory_order_relaxed) + delta;
        RaisePeak(wrapperPeak, now);
        RaisePeak(totalPeak, now + ownBytes.load(std::memory_order_relaxed));
    } else {
        const std::int64_t now = ownBytes.fetch_add(delta, std::memory_order_relaxed) + delta;
        RaisePeak(ownPeak, now);
        RaisePeak(totalPeak, now + wrapperBytes.load(std::memory_order_relaxed));
    }
}

std::int64_t Size(void* p) {
    return p ? static_cast<std::int64_t>(malloc_usable_size(p)) : 0;
}

int FindWrapper(dl_phdr_info* info, std::size_t, void*) {
    if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libnss_wrapper"))
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X))
            continue;
        const std::uintptr_t low = info->dlpi_addr + ph.p_vaddr;
        if (!wrapperLow || low < wrapperLow)
            wrapperLow = low;
        if (low + ph.p_memsz > wrapperHigh)
            wrapperHigh = low + ph.p_memsz;
    }
    return 1;
}

__attribute__((constructor)) void Start() {
    dl_iterate_phdr(FindWrapper, nullptr);
}

void Line(int fd, const char* name, std::int64_t bytes) {
    char text[96];
    const int n = std::snprintf(text, sizeof text, "%s: %.1f\n", name,
                                static_cast<double>(bytes) / (1024.0 * 1024.0));
    if (n > 0 && write(fd, text, static_cast<std::size_t>(n)) < 0)
        return;
}

__attribute__((destructor)) void Report() {
    const char* path = std::getenv("QUENDRY_HEAP_REPORT");
    if (!path)
        return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    Line(fd, "heap_peak_mb", totalPeak.load());
    Line(fd, "heap_peak_less_nss_wrapper_mb", ownPeak.load());
    Line(fd, "heap_nss_wrapper_peak_mb", wrapperPeak.load());
    close(fd);
}

} // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
    void* p = __libc_malloc(size);
    Count(__builtin_return_address(0), Size(p));
    return p;
}

void* calloc(std::size_t n, std::size_t size) noexcept {
    void* p = __libc_calloc(n, size);
    Count(__builtin_return_address(0), Size(p));
    return p;
}

void* realloc(void* old, std::size_t size) noexcept {
    void* caller = __builtin_return_address(0);
    const std::int64_t before = Size(old);
    void* p = __libc_realloc(old, size);
    // A failed realloc keeps the old block.
    if (p || size == 0)
        Count(caller, Size(p) - before);
    return p;
}

void free(void* p) noexcept {
    Count(__builtin_return_address(0), -Size(p));
    __libc_free(p);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
    void* p = __libc_memalign(alignment, size);
    Count(__builtin_return_address(0), Size(p));
    return p;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    void* p = __libc_memalign(alignment, size);
    Count(__builtin_return_address(0), Size(p));
    return p;
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    void* p = __libc_memalign(alignment, size);
    if (!p)
        return ENOMEM;
    Count(__builtin_return_address(0), Size(p));
    *out = p;
    return 0;
}

} // extern "C"
