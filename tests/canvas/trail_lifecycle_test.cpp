// The trail canvas's lifecycle, seen through the entry points of each trail
// plug-in: when the trail persists, when it starts again from black, and which
// renders leave the host's buffer alone.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace kivo::test {
namespace {

std::vector<std::string> trail_plugins() {
    std::vector<std::string> names;
    for (const std::string& name : built_plugins())
        if (name == "halo_trace" || name == "glow_line") names.push_back(name);
    return names;
}

class TrailLifecycle : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { plugin_.emplace(load(GetParam())); }
    const host::PluginLibrary& plugin() const { return *plugin_; }

    Image draw(int32_t width, int32_t height) const { return render(plugin(), music(900, 5), width, height); }
    // A frame with no samples shows the canvas as it is, faded once.
    Image no_trace(int32_t width, int32_t height) const { return render(plugin(), silence(0), width, height, 0xAA); }
    std::vector<uint8_t> draw_into_aa(int32_t width, int32_t height) const {
        return render(plugin(), music(900, 5), width, height, 0xAA).bytes;
    }

    std::optional<host::PluginLibrary> plugin_;
};

bool black(const Image& image) {
    for (size_t i = 0; i < image.bytes.size(); ++i)
        if (image.bytes[i] != (i % 4 == 3 ? 255 : 0)) return false;
    return !image.bytes.empty();
}

bool untouched(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes)
        if (b != 0xAA) return false;
    return true;
}

TEST_P(TrailLifecycle, RenderAtTheSameSizeKeepsTheTrail) {
    plugin().init(64, 48);
    ASSERT_FALSE(black(draw(64, 48)));
    EXPECT_FALSE(black(no_trace(64, 48)));
}

TEST_P(TrailLifecycle, ResizeToTheSameSizeClears) {
    plugin().init(64, 48);
    draw(64, 48);
    plugin().resize(64, 48);
    EXPECT_TRUE(black(no_trace(64, 48)));
}

TEST_P(TrailLifecycle, RenderAtANewSizeStartsCleared) {
    plugin().init(80, 60);
    draw(80, 60);
    EXPECT_TRUE(black(no_trace(64, 48)));
}

TEST_P(TrailLifecycle, RefusedRenderLeavesTheBufferAndTheNextRenderStartsCleared) {
    plugin().init(640, 480);
    draw(640, 480);
    std::vector<uint8_t> buffer(640 * 480 * 4, 0xAA);
    const StereoBlock block = music(900, 6);
    plugin().render(block.left.data(), block.right.data(), block.count(), buffer.data(), 0, 480);
    EXPECT_TRUE(untouched(buffer));
    EXPECT_TRUE(black(no_trace(640, 480)));
}

TEST_P(TrailLifecycle, RenderAfterShutdownAtTheSameSizeLeavesTheBuffer) {
    plugin().init(64, 48);
    draw(64, 48);
    plugin().shutdown();
    EXPECT_TRUE(untouched(draw_into_aa(64, 48)));
    EXPECT_TRUE(untouched(draw_into_aa(64, 48)));
    // Another size, or a new init, makes the canvas whole again.
    EXPECT_TRUE(all_opaque(draw(32, 24)));
    plugin().shutdown();
    plugin().init(32, 24);
    EXPECT_TRUE(black(no_trace(32, 24)));
}

TEST_P(TrailLifecycle, RenderBeforeInitDrawsAsAfterInit) {
    const Image without_init = draw(64, 48);
    plugin_.reset();
    plugin_.emplace(load(GetParam()));
    plugin().init(64, 48);
    EXPECT_EQ(draw(64, 48), without_init);
    EXPECT_TRUE(all_opaque(without_init));
}

// No storage for the size (one side negative, or more bytes than memory can
// hold): nothing is written until a sizing succeeds, and nothing breaks.
TEST_P(TrailLifecycle, SizeWithoutStorageWritesNothingUntilASizingSucceeds) {
    const struct {
        int32_t width, height;
    } cases[] = {{-3, 7}, {7, -3}, {INT32_MAX, INT32_MAX}, {INT32_MAX, 1 << 30}};
    const StereoBlock block = music(900, 7);
    for (const auto& c : cases) {
        plugin().init(c.width, c.height);
        std::vector<uint8_t> buffer(4096, 0xAA);
        for (int frame = 0; frame < 2; ++frame)
            plugin().render(block.left.data(), block.right.data(), block.count(), buffer.data(), c.width, c.height);
        EXPECT_TRUE(untouched(buffer)) << c.width << " x " << c.height;
        EXPECT_TRUE(all_opaque(draw(16, 16))) << c.width << " x " << c.height;
    }
}

INSTANTIATE_TEST_SUITE_P(TrailPlugins, TrailLifecycle, ::testing::ValuesIn(trail_plugins()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace kivo::test
