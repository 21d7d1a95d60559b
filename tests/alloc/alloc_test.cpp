// No plug-in may touch the heap inside kivo_viz_render once its frame size is
// settled. In the plain build the executable defines the C allocation
// functions itself, so the plug-ins' calls to malloc and friends land here (the
// executable comes first in symbol lookup) and are counted, then forwarded to
// the C library. Under the sanitizers their runtime owns those names, and the
// count comes from the hooks it calls on every allocation and release.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "harness.h"

#if KIVO_SANITIZED
#include <sanitizer/allocator_interface.h>
#else
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}
#endif

namespace {

std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};

void note_allocation() {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
}

// Counts the allocations made while it lives.
class AllocationCount {
public:
    AllocationCount() {
        gAllocations = 0;
        gCounting = true;
    }
    ~AllocationCount() { gCounting = false; }
    long so_far() const { return gAllocations.load(); }
};

}  // namespace

#if KIVO_SANITIZED
namespace {
void on_allocate(const volatile void*, size_t) { note_allocation(); }
void on_release(const volatile void* pointer) {
    if (pointer != nullptr) note_allocation();
}
const int gHooks = __sanitizer_install_malloc_and_free_hooks(on_allocate, on_release);
}  // namespace
#else
extern "C" {
void* malloc(size_t size) {
    note_allocation();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    note_allocation();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
    note_allocation();
    return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size) {
    note_allocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    note_allocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    note_allocation();
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) return ENOMEM;
    *out = pointer;
    return 0;
}
void free(void* pointer) {
    note_allocation();
    __libc_free(pointer);
}
}
#endif

namespace kivo::test {
namespace {

// Only when the sanitizer runtime refused the hooks is there nothing to count with.
bool counting_available() {
#if KIVO_SANITIZED
    return gHooks > 0;
#else
    return true;
#endif
}
constexpr const char* kNoCounterReason = "the sanitizer runtime took no allocation hooks";

// The counter sees an allocation that the compiler cannot remove.
TEST(CountingAllocator, SeesMallocAndFree) {
    if (!counting_available()) GTEST_SKIP() << kNoCounterReason;
    void* (*volatile allocate)(size_t) = std::malloc;
    void (*volatile release)(void*) = std::free;
    long counted = 0;
    {
        const AllocationCount count;
        release(allocate(64));
        counted = count.so_far();
    }
    EXPECT_EQ(counted, 2);
}

struct RenderCase {
    int32_t width;
    int32_t height;
    int32_t samples;
};

class EveryPluginRender : public ::testing::TestWithParam<std::string> {};

// After init at a size (and a resize to the same size), render after render at
// that size stays off the heap, whatever the block holds.
TEST_P(EveryPluginRender, AllocatesNothingAtAnUnchangedSize) {
    if (!counting_available()) GTEST_SKIP() << kNoCounterReason;
    constexpr RenderCase kCases[] = {{640, 480, 1024}, {1920, 1080, 1024}, {1, 1, 1024}, {37, 23, 0}, {333, 5, 1}};
    constexpr int kRenders = 6;
    const auto plugin = load(GetParam());
    for (const RenderCase& c : kCases) {
        const Block block = music(c.samples, 11);
        Image image(c.width, c.height);
        plugin.init(c.width, c.height);
        plugin.resize(c.width, c.height);
        long counted = 0;
        {
            const AllocationCount count;
            for (int i = 0; i < kRenders; ++i)
                plugin.render(block.left.data(), block.right.data(), block.count(), image.data(), c.width,
                              c.height);
            counted = count.so_far();
        }
        EXPECT_EQ(counted, 0) << c.width << " x " << c.height << ", " << c.samples << " samples";
    }
}

INSTANTIATE_TEST_SUITE_P(Pack, EveryPluginRender, ::testing::ValuesIn(built_plugins()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace kivo::test
