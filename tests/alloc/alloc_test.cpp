// No plug-in may touch the heap inside kivo_viz_render once its frame size is
// settled. The counter is the validator's: it stands in for the C library's
// allocation functions in this executable, so the plug-ins' calls are counted.
#include <gtest/gtest.h>

#include <cstdlib>

#include "harness.h"
#include "kivo/allocation_counter.h"

namespace kivo::test {
namespace {

// The counter sees a malloc and a free that the compiler cannot remove.
TEST(CountingAllocator, SeesMallocAndFree) {
    ASSERT_TRUE(check::allocation_counting_ready()) << "this build cannot count heap calls";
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
    ASSERT_TRUE(check::allocation_counting_ready());
    constexpr RenderCase kCases[] = {{640, 480, 1024}, {1920, 1080, 1024}, {1, 1, 1024}, {37, 23, 0}, {333, 5, 1}};
    constexpr int kRenders = 6;
    const auto plugin = load(GetParam());
    for (const RenderCase& c : kCases) {
        const StereoBlock block = music(c.samples, 11);
        Image image(c.width, c.height);
        plugin.init(c.width, c.height);
        plugin.resize(c.width, c.height);
        check::start_counting_allocations();
        for (int i = 0; i < kRenders; ++i)
            plugin.render(block.left.data(), block.right.data(), block.count(), image.data(), c.width, c.height);
        const long counted = check::stop_counting_allocations();
        EXPECT_EQ(counted, 0) << c.width << " x " << c.height << ", " << c.samples << " samples";
    }
}

INSTANTIATE_TEST_SUITE_P(Pack, EveryPluginRender, ::testing::ValuesIn(built_plugins()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace kivo::test
