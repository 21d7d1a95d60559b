// Two ways in, one per build: the plain build defines the C allocation
// functions in the program itself, so every library's calls (a plug-in's
// among them) bind here first and are forwarded to the C library; under
// AddressSanitizer the runtime owns those names, and its allocator hooks do
// the counting instead.
#include "kivo/allocation_counter.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIVO_CHECK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KIVO_CHECK_ASAN 1
#endif

#if defined(KIVO_CHECK_ASAN)
#include <sanitizer/allocator_interface.h>
#endif

namespace {

// Plain globals: the counter must work before and outside anything that could
// itself allocate, and it is only switched on in a single-threaded child.
volatile bool gCounting = false;
volatile long gCalls = 0;

inline void note_call() {
    if (gCounting) gCalls = gCalls + 1;
}

}  // namespace

#if defined(KIVO_CHECK_ASAN)

namespace {
bool gHooksInstalled = false;
void on_malloc(const volatile void*, size_t) { note_call(); }
void on_free(const volatile void*) { note_call(); }
}  // namespace

#else

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
void __libc_free(void* pointer);

void* malloc(size_t size) {
    note_call();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    note_call();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
    note_call();
    return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size) {
    note_call();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    note_call();
    return __libc_memalign(alignment, size);
}
void* valloc(size_t size) {
    note_call();
    return __libc_valloc(size);
}
void* pvalloc(size_t size) {
    note_call();
    return __libc_pvalloc(size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    note_call();
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) return ENOMEM;
    *out = pointer;
    return 0;
}
void free(void* pointer) {
    if (pointer != nullptr) note_call();
    __libc_free(pointer);
}
}

#endif

namespace kivo::check {

bool allocation_counting_ready() {
#if defined(KIVO_CHECK_ASAN)
    if (!gHooksInstalled) gHooksInstalled = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    if (!gHooksInstalled) return false;
#endif
    // Proves that the counter sees a call the compiler cannot remove.
    void* (*volatile allocate)(size_t) = std::malloc;
    void (*volatile release)(void*) = std::free;
    start_counting_allocations();
    release(allocate(64));
    return stop_counting_allocations() == 2;
}

void start_counting_allocations() {
    gCalls = 0;
    gCounting = true;
}

long stop_counting_allocations() {
    gCounting = false;
    return gCalls;
}

}  // namespace kivo::check
