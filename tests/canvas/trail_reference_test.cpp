// The trail plug-ins against their pictures written straight from the
// formulas: a canvas faded by the float product, the plain walk from point to
// point with the pen applied position by position, pixel by pixel, and the
// whole canvas copied out. The plug-ins fade and copy out in one pass, mark a
// run of pixels at a time and write the frame past the cache when it is
// large; none of that may change a byte, at either lane width, across sizes,
// signals, lifecycle calls and frame addresses.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cpu_features.h"
#include "frame_writer.h"
#include "halo_maths.h"
#include "harness.h"
#include "streamed_frame.h"
#include "line_walk.h"
#include "plugin_support.h"

namespace kivo::test {
namespace {

uint8_t saturated(int value) { return uint8_t(value > 255 ? 255 : value); }

// The trail canvas as its rules state it, with the plug-in's own points and pen.
template <class Style>
struct ReferenceTrail {
    Style style;
    std::vector<uint8_t> canvas;  // empty after shutdown
    int32_t w = 0, h = 0;

    void size_to(int32_t width, int32_t height) {
        w = width;
        h = height;
        canvas.assign(width > 0 && height > 0 ? size_t(width) * size_t(height) * 4 : 0, 0);
    }
    void init(int32_t width, int32_t height) {
        size_to(width, height);
        style.init();
    }
    void shutdown() { canvas.clear(); }

    void mark(int64_t x, int64_t y, int r, int g, int b, bool set_green) {
        if (canvas.empty() || x < 0 || x >= w || y < 0 || y >= h) return;
        uint8_t* p = canvas.data() + (size_t(y) * size_t(w) + size_t(x)) * 4;
        p[0] = saturated(p[0] + r);
        p[1] = set_green ? 255 : saturated(p[1] + g);
        p[2] = saturated(p[2] + b);
        p[3] = 255;
    }

    // Renders into `frame` (w x h pixels when the canvas is whole).
    void render(const StereoBlock& block, uint8_t* frame, int32_t width, int32_t height) {
        if (width != w || height != h) size_to(width, height);
        if (w < 1 || h < 1) return;
        for (size_t i = 0; i < canvas.size(); ++i)
            canvas[i] = i % 4 == 3 ? 255 : uint8_t(float(canvas[i]) * Style::kFade);
        style.advance();
        const int32_t n = block.count();
        if (n >= 2 && !canvas.empty()) {
            auto previous = style.point(*this, block, 0);
            walk_line_plain(previous.x, previous.y, previous.x, previous.y,
                            [&](int64_t x, int64_t y) { style.pen(*this, previous, x, y); });
            for (int32_t i = 1; i < n; ++i) {
                const auto current = style.point(*this, block, i);
                walk_line_plain(previous.x, previous.y, current.x, current.y,
                                [&](int64_t x, int64_t y) { style.pen(*this, current, x, y); });
                previous = current;
            }
        }
        if (!canvas.empty()) std::memcpy(frame, canvas.data(), canvas.size());
    }
};

struct GlowReference {
    static constexpr float kFade = 0.8f;
    struct Point {
        int32_t x, y;
    };
    void init() {}
    void advance() {}
    template <class Trail>
    Point point(const Trail& t, const StereoBlock& block, int32_t i) const {
        const float d = float(block.count() - 1), s = float(t.w - 1), g = float(t.h) * 0.42f;
        const int32_t x = trunc_to_i32((float(i) / d) * s);
        const int64_t y = int64_t{t.h / 2} - trunc_to_i32(finite_or_zero(block.left[size_t(i)]) * g);
        return {x, int32_t(y < 0 ? 0 : (y >= t.h ? t.h - 1 : y))};
    }
    template <class Trail>
    void pen(Trail& t, const Point&, int64_t x, int64_t y) const {
        t.mark(x, y, 60, 0, 120, true);
        t.mark(x + 1, y, 30, 127, 60, false);
        t.mark(x, y + 1, 30, 127, 60, false);
    }
};

struct HaloReference {
    static constexpr float kFade = 0.82f;
    float rotation = 0.0f;
    void init() { rotation = 0.0f; }
    void advance() { rotation = 0.01f + rotation; }
    template <class Trail>
    halo::Point point(const Trail& t, const StereoBlock& block, int32_t i) const {
        const halo::FrameValues f = halo::frame_values(t.w, t.h, block.count(), rotation);
        return halo::point_at(f, i, mono_sample(block.left[size_t(i)], block.right[size_t(i)]));
    }
    template <class Trail>
    void pen(Trail& t, const halo::Point& p, int64_t x, int64_t y) const {
        t.mark(x, y, p.colour.r, p.colour.g, p.colour.b, false);
    }
};

struct Case {
    std::string plugin;
    LaneBuild build;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.plugin << ", " << c.build.lanes << " lanes"; }

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const std::string& name : built_plugins())
        if (name == "glow_line" || name == "halo_trace")
            for (const LaneBuild& build : lane_builds(name)) all.push_back({name, build});
    return all;
}

class TrailExactness : public ::testing::TestWithParam<Case> {
protected:
    template <class Check>
    void with_reference(Check&& check) {
        if (GetParam().plugin == "glow_line") {
            ReferenceTrail<GlowReference> reference;
            check(reference);
        } else {
            ReferenceTrail<HaloReference> reference;
            check(reference);
        }
    }
};

// A block of the tests' music, scaled so that halo's points stay within a few
// canvases of the centre (the plain walk then stays short) while glow's are
// clamped to the edge rows; now and then a sample that is not a number.
StereoBlock trail_music(int32_t n, uint32_t seed, float gain, bool with_nan) {
    StereoBlock block = scaled_music(n, seed, gain);
    if (with_nan && n > 0) block.left[seed % uint32_t(n)] = std::nanf("");
    return block;
}

TEST_P(TrailExactness, MatchesTheStraightforwardTrailOnRandomSequences) {
    std::mt19937 random(20261231);
    auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random); };
    const int32_t kSizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {17, 5}, {64, 48}, {333, 211}, {640, 480}, {1001, 3}};
    with_reference([&](auto& reference) {
        for (int run = 0; run < 6; ++run) {
            const auto plugin = host::PluginLibrary::open(GetParam().build.file);
            plugin.init(64, 48);
            reference.init(64, 48);
            int32_t w = 64, h = 48;
            for (int frame = 0; frame < 60; ++frame) {
                const int event = pick(0, 19);
                if (event == 0) {
                    const auto& size = kSizes[size_t(pick(0, int32_t(std::size(kSizes)) - 1))];
                    w = size[0];
                    h = size[1];
                    plugin.init(w, h);
                    reference.init(w, h);
                } else if (event == 1) {
                    plugin.resize(w, h);
                    reference.size_to(w, h);
                } else if (event == 2) {
                    plugin.shutdown();
                    reference.shutdown();
                } else if (event == 3) {  // a render at a new size, with no init
                    w = pick(1, 300);
                    h = pick(1, 200);
                }
                const int32_t n = pick(0, 6) == 0 ? pick(0, 2) : pick(2, 2000);
                const float gain = std::array{0.0f, 0.2f, 1.0f, 2.5f, 6.0f}[size_t(pick(0, 4))];
                const StereoBlock block = trail_music(n, uint32_t(pick(0, 1 << 20)), gain, pick(0, 9) == 0);
                // The frame at a pixel-aligned and at an odd address, filled with
                // what a render that leaves it alone must leave there.
                const size_t offset = size_t(pick(0, 2)) * 4 + size_t(pick(0, 1));
                const size_t bytes = size_t(w) * size_t(h) * 4;
                std::vector<uint8_t> expected(bytes + 16, 0x3C), got(bytes + 16, 0x3C);
                reference.render(block, expected.data() + offset, w, h);
                plugin.render(block.left.data(), block.right.data(), n, got.data() + offset, w, h);
                ASSERT_EQ(got, expected) << "run " << run << ", frame " << frame << ", " << w << " x " << h << ", "
                                         << n << " samples, gain " << gain << ", frame at +" << offset;
            }
        }
    });
}

// A frame larger than most of the cache goes out with stores that bypass it:
// the same bytes, the trail kept from frame to frame.
TEST_P(TrailExactness, MatchesTheStraightforwardTrailOnAFrameStreamedPastTheCache) {
    constexpr int32_t w = 3840;
    const int32_t h = streaming_rows(w);
    if (h == 0) GTEST_SKIP() << "this processor's cache holds any frame";
    ASSERT_TRUE(frame_streams(w, h));
    with_reference([&](auto& reference) {
        const auto plugin = host::PluginLibrary::open(GetParam().build.file);
        plugin.init(w, h);
        reference.init(w, h);
        for (const float gain : {1.0f, 2.5f, 0.0f}) {
            const StereoBlock block = scaled_music(1024, uint32_t(gain * 10), gain);
            std::vector<uint8_t> expected(size_t(w) * size_t(h) * 4), got(expected.size());
            reference.render(block, expected.data(), w, h);
            plugin.render(block.left.data(), block.right.data(), block.count(), got.data(), w, h);
            ASSERT_TRUE(got == expected) << "gain " << gain << ", " << w << " x " << h;
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Plugins, TrailExactness, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return info.param.plugin + "_" + info.param.build.lanes;
                         });

}  // namespace
}  // namespace kivo::test
