// Halo Trace: the ring's points and colours, the additive pen, the rotation
// that advances once per drawn frame, and samples that are not usable numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "halo_maths.h"
#include "harness.h"
#include "line_walk.h"

namespace kivo::test {
namespace {

using halo::Colour;

constexpr float kOneStep = 0.00999999978f;
constexpr float kTwoSteps = 0.0199999996f;

Pixel opaque(Colour c) { return {c.r, c.g, c.b, 255}; }
constexpr Pixel kBlack{0, 0, 0, 255};

// Both channels carry the same value, so the mono mix is that value.
StereoBlock mono_block(std::vector<float> values) { return StereoBlock{values, values}; }

std::vector<halo::Point> points_of(const StereoBlock& block, int32_t width, int32_t height, float rotation) {
    const halo::FrameValues f = halo::frame_values(width, height, block.count(), rotation);
    std::vector<halo::Point> points;
    for (int32_t i = 0; i < block.count(); ++i)
        points.push_back(halo::point_at(f, i, mono_sample(block.left[size_t(i)], block.right[size_t(i)])));
    return points;
}

Colour colour_at(float t, float rotation) { return halo::colour_of_hue(halo::hue_at(t, rotation)); }

// The one lit pixel of a frame: its place and colour.
struct Probe {
    int32_t x = -1, y = -1;
    Pixel pixel{};
    bool operator==(const Probe&) const = default;
};

class HaloTrace : public ::testing::Test {
protected:
    host::PluginLibrary plugin = load("halo_trace");

    Image draw(const StereoBlock& block, int32_t width = 100, int32_t height = 100, uint8_t fill = 0) {
        return render(plugin, block, width, height, fill);
    }

    // Clears the trail (a resize keeps the rotation) and draws two silent
    // samples, which land on one pixel whose place and colour show the rotation.
    Probe rotation_probe() {
        plugin.resize(100, 100);
        const Image image = draw(silence(2));
        Probe probe;
        for (int32_t y = 0; y < 100; ++y)
            for (int32_t x = 0; x < 100; ++x)
                if (image.at(x, y) != kBlack) {
                    EXPECT_EQ(probe.x, -1) << "more than one pixel lit";
                    probe = {x, y, image.at(x, y)};
                }
        return probe;
    }
};

// Two marks on a black pixel.
Pixel added(Colour a, Colour b) {
    auto add = [](int x, int y) { return uint8_t(x + y > 255 ? 255 : x + y); };
    return {add(a.r, b.r), add(a.g, b.g), add(a.b, b.b), 255};
}

// What rotation_probe shows for a rotation r: the first and the last sample's colour on their point.
Probe probe_for(float r) {
    const std::vector<halo::Point> points = points_of(silence(2), 100, 100, r);
    EXPECT_EQ(points[0].x, points[1].x);
    EXPECT_EQ(points[0].y, points[1].y);
    return {points[0].x, points[0].y, added(points[0].colour, points[1].colour)};
}

TEST_F(HaloTrace, FiveSilentSamplesMakeTheDocumentedRing) {
    const StereoBlock block = silence(5);
    const std::vector<halo::Point> points = points_of(block, 100, 100, kOneStep);
    const int32_t expected_xy[5][2] = {{77, 50}, {50, 77}, {23, 50}, {50, 23}, {77, 50}};
    const Colour expected_colour[5] = {{255, 53, 50}, {150, 255, 50}, {50, 252, 255}, {155, 50, 255}, {255, 53, 50}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(points[i].x, expected_xy[i][0]) << "point " << i;
        EXPECT_EQ(points[i].y, expected_xy[i][1]) << "point " << i;
        EXPECT_EQ(points[i].colour, expected_colour[i]) << "point " << i;
    }

    plugin.init(100, 100);
    const Image image = draw(block);
    EXPECT_EQ(image.at(77, 50), (Pixel{255, 255, 150, 255}));  // point 0, first walk's start, last walk's end
    EXPECT_EQ(image.at(50, 77), (Pixel{200, 255, 255, 255}));
    EXPECT_EQ(image.at(60, 60), kBlack);
    EXPECT_TRUE(all_opaque(image));
}

TEST_F(HaloTrace, FullAndNegativeSignalSetTheRadius) {
    const StereoBlock block = mono_block({1.0f, 1.0f, -1.0f});
    const std::vector<halo::Point> points = points_of(block, 100, 100, kOneStep);
    const int32_t expected_xy[3][2] = {{97, 50}, {3, 50}, {57, 50}};  // radii 48, 48, 8
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(points[i].x, expected_xy[i][0]) << "point " << i;
        EXPECT_EQ(points[i].y, expected_xy[i][1]) << "point " << i;
    }
    plugin.init(100, 100);
    const Image image = draw(block);
    for (const auto& xy : expected_xy) EXPECT_NE(image.at(xy[0], xy[1]), kBlack);
}

// One segment along the ray at angle r from radius 48 to radius 28, all in the
// second sample's colour; its start has the first sample's colour added too.
TEST_F(HaloTrace, TwoSamplesDrawOneSegmentInTheSecondSamplesColour) {
    const StereoBlock block = mono_block({1.0f, 0.0f});
    const std::vector<halo::Point> points = points_of(block, 100, 100, kOneStep);
    ASSERT_EQ(points[0].x, 97);
    ASSERT_EQ(points[0].y, 50);
    ASSERT_EQ(points[1].x, 77);
    ASSERT_EQ(points[1].y, 50);
    const Colour first = points[0].colour, second = points[1].colour;

    Image expected(100, 100);
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < 100; ++x) {
            Pixel p = kBlack;
            if (y == 50 && x >= 77 && x <= 96) p = opaque(second);
            if (y == 50 && x == 97) p = added(first, second);
            std::copy(p.begin(), p.end(), expected.bytes.begin() + (size_t(y) * 100 + size_t(x)) * 4);
        }
    ASSERT_EQ(first, colour_at(0.0f, kOneStep));
    ASSERT_EQ(second, colour_at(1.0f, kOneStep));

    plugin.init(100, 100);
    EXPECT_EQ(draw(block, 100, 100, 0xAA), expected);
}

TEST(HaloMaths, RotationAdvancesInSinglePrecisionSteps) {
    EXPECT_EQ(halo::next_rotation(0.0f), kOneStep);
    EXPECT_EQ(halo::next_rotation(halo::next_rotation(0.0f)), kTwoSteps);
}

// The rotation seen through the picture: it advances once per render that
// draws or fades, whatever the sample count, and not when the render is refused.
TEST_F(HaloTrace, RotationAdvancesOncePerRenderPastTheEarlyReturn) {
    ASSERT_NE(probe_for(kOneStep), probe_for(kTwoSteps));
    plugin.init(100, 100);
    EXPECT_EQ(rotation_probe(), probe_for(kOneStep));
    EXPECT_EQ(rotation_probe(), probe_for(kTwoSteps));

    plugin.init(100, 100);  // back to 0
    EXPECT_EQ(rotation_probe(), probe_for(kOneStep));

    Image untouched(100, 100, 0xAA);
    plugin.render(nullptr, nullptr, 0, untouched.data(), 0, 100);
    plugin.render(nullptr, nullptr, 0, untouched.data(), 100, 0);
    EXPECT_EQ(untouched, Image(100, 100, 0xAA));
    EXPECT_EQ(rotation_probe(), probe_for(kTwoSteps));

    float r = kTwoSteps;
    const float sample[1] = {0.5f};
    for (const int32_t count : {0, 1, -4}) {
        Image image(100, 100);
        plugin.render(sample, sample, count, image.data(), 100, 100);
        r = halo::next_rotation(r);
    }
    r = halo::next_rotation(r);
    EXPECT_EQ(rotation_probe(), probe_for(r));

    plugin.resize(100, 100);  // resize and shutdown keep the rotation
    plugin.shutdown();
    draw(silence(5));
    r = halo::next_rotation(r);
    EXPECT_EQ(rotation_probe(), probe_for(halo::next_rotation(r)));
}

// With fewer than two samples nothing is drawn, but the trail fades and is copied out.
TEST_F(HaloTrace, FewerThanTwoSamplesDeliverTheFadedTrail) {
    plugin.init(100, 100);
    Image previous = draw(music(64, 1));
    for (const int32_t count : {0, 1}) {
        const Image faded = draw(constant(count, 0.9f, 0.9f));
        for (size_t i = 0; i < faded.bytes.size(); ++i) {
            const uint8_t expected = i % 4 == 3 ? 255 : uint8_t(previous.bytes[i] * 82 / 100);
            ASSERT_EQ(faded.bytes[i], expected) << "byte " << i << ", sample count " << count;
        }
        previous = faded;
    }
}

TEST(HaloMaths, HuesOnTheSectorEdges) {
    const struct {
        float hue;
        Colour colour;
    } cases[] = {
        {0.0f, {255, 50, 50}},   {60.0f, {255, 255, 50}},  {120.0f, {50, 255, 50}},
        {180.0f, {50, 255, 255}}, {240.0f, {50, 50, 255}}, {300.0f, {255, 50, 255}},
    };
    for (const auto& c : cases) EXPECT_EQ(halo::colour_of_hue(c.hue), c.colour) << "hue " << c.hue;
}

// Many samples on one small ring: every pixel of it is hit many times.
TEST_F(HaloTrace, RepeatedMarksSaturateAndNeverWrap) {
    plugin.init(100, 100);
    const Image image = draw(silence(1000));
    EXPECT_EQ(image.at(77, 50), (Pixel{255, 255, 255, 255}));
    int lit = 0;
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < 100; ++x) {
            const Pixel p = image.at(x, y);
            if (p == kBlack) continue;
            ++lit;
            // every mark adds at least the floor value to each channel
            ASSERT_GE(std::min({p[0], p[1], p[2]}), 50) << x << ", " << y;
        }
    EXPECT_GT(lit, 100);
}

TEST_F(HaloTrace, NonFiniteSamplesAreReadAsSilence) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    StereoBlock odd = music(200, 4), plain = odd;
    for (size_t i = 0; i < 200; i += 7) {
        odd.left[i] = i % 3 == 0 ? nan : (i % 3 == 1 ? inf : -inf);
        plain.left[i] = 0.0f;
    }
    plain.right[5] = 0.0f;
    odd.right[5] = nan;
    plugin.init(120, 90);
    const Image with_odd = draw(odd, 120, 90);
    plugin.init(120, 90);
    EXPECT_EQ(with_odd, draw(plain, 120, 90));
}

// A point some four million pixels away: the segment from it is clipped, yet
// marks exactly the pixels that the full walk marks.
TEST_F(HaloTrace, FarPointsGiveThePictureOfTheFullWalk) {
    const StereoBlock block = mono_block({209715.0f, 0.0f});
    const std::vector<halo::Point> points = points_of(block, 100, 100, kOneStep);
    ASSERT_GT(points[0].x, 4000000);

    Image expected(100, 100);
    for (size_t i = 3; i < expected.bytes.size(); i += 4) expected.bytes[i] = 255;
    walk_line_plain(points[0].x, points[0].y, points[1].x, points[1].y, [&](int64_t x, int64_t y) {
        if (x < 0 || x >= 100 || y < 0 || y >= 100) return;
        const Pixel p = opaque(points[1].colour);
        std::copy(p.begin(), p.end(), expected.bytes.begin() + (size_t(y) * 100 + size_t(x)) * 4);
    });
    ASSERT_NE(expected.at(77, 50), kBlack);

    plugin.init(100, 100);
    EXPECT_EQ(draw(block), expected);
}

// Samples whose points lie beyond the int32 range: positions saturate and the
// frame is drawn in time bounded by the canvas.
TEST_F(HaloTrace, HugeSamplesSaturateThePoints) {
    const StereoBlock block = mono_block({1e30f, -1e30f, FLT_MAX / 2, -FLT_MAX / 2, 0.0f, 3e9f, -3e9f, 1e30f});
    const std::vector<halo::Point> points = points_of(block, 100, 100, kOneStep);
    EXPECT_EQ(points[0].x, INT32_MAX);
    EXPECT_EQ(points[0].y, INT32_MAX);
    EXPECT_EQ(points[1].x, INT32_MIN + 50);  // the centre plus the most negative offset
    EXPECT_EQ(points[1].y, INT32_MIN + 50);
    plugin.init(100, 100);
    for (int frame = 0; frame < 3; ++frame) EXPECT_TRUE(all_opaque(draw(block)));
}

}  // namespace
}  // namespace kivo::test
