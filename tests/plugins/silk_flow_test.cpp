// Silk flow: the worked frame, the lifecycle and sample handling, and the
// plug-in's one-pass row painting against a straightforward reference that
// fills the background and then blends ribbons 3, 2, 1 and 0 in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "cpu_features.h"
#include "frame_writer.h"
#include "harness.h"
#include "streamed_frame.h"
#include "plugin_support.h"

namespace kivo::test {
namespace {

constexpr Pixel kBackground{8, 6, 14, 255};

struct RibbonStyle {
    float smoothing;
    uint8_t colour[3];
    float opacity;
};

constexpr RibbonStyle kStyles[4] = {
    {0.35f, {120, 80, 255}, 0.85f},
    {0.22f, {80, 180, 255}, 0.6f},
    {0.14f, {255, 90, 200}, 0.45f},
    {0.08f, {255, 190, 80}, 0.3f},
};

float sample_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

// The renderer written straight from its formulas, one step after another.
struct ReferenceFlow {
    float phase = 0.0f;
    float smoothed[4 * 96] = {};
    int order[4] = {3, 2, 1, 0};

    void init() {
        phase = 0.0f;
        std::fill(std::begin(smoothed), std::end(smoothed), 0.0f);
    }

    void render(const float* left, const float* right, int32_t N, Image& image) {
        const int32_t W = image.width, H = image.height;
        if (W < 1 || H < 1) return;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) set(image, x, y, kBackground);
        phase = phase + 0.03f;
        const float p = phase;
        for (int k = 0; k < 4; ++k) {
            for (int j = 0; j < 96; ++j) {
                float target = 0.0f;
                if (N >= 1) {
                    const int64_t n = int64_t{j} * N / 96;
                    // A bad sample, or a pair too large to add, is read as silence.
                    target = sample_or_zero((sample_or_zero(left[n]) + sample_or_zero(right[n])) * 0.5f);
                }
                float& s = smoothed[96 * k + j];
                s = (target - s) * kStyles[k].smoothing + s;
            }
        }
        for (int k : order) paint_ribbon(k, p, image);
    }

    void paint_ribbon(int k, float p, Image& image) const {
        const int32_t W = image.width, H = image.height;
        const float fk = float(k), fh = float(H);
        const float base = (0.12f * fk + 0.35f) * fh + (std::sin(p + fk) * fh) * 0.03f;
        const int32_t b = trunc_to_i32(base);
        const float amp = (0.22f - 0.02f * fk) * fh;
        const float* S = smoothed + 96 * k;
        for (int32_t x = 0; x < W; ++x) {
            const float pos = W == 1 ? 0.0f : (float(x) / float(W - 1)) * 95.0f;
            const int32_t i0 = trunc_to_i32(pos);
            const float t = pos - float(i0);
            const int32_t i1 = std::min(i0 + 1, 95);
            const float v = (1.0f - t) * S[i0] + S[i1] * t;
            const int32_t yc = trunc_to_i32(base - v * amp);
            const int32_t lo = std::min(yc, b), hi = std::max(yc, b);
            const int32_t first = std::max(lo, 0), last = std::min(hi, H - 1);
            // Rows as floats: the integer differences for every row a frame can
            // have, and still defined for a curve row saturated far away.
            const float span = std::max(float(hi) - float(lo), 1.0f);
            for (int32_t r = first; r <= last; ++r) {
                const float w = (1.0f - std::fabs(float(r) - float(yc)) / span) * 0.6f + 0.4f;
                const float opacity = kStyles[k].opacity;
                const float a = w < 0.0f ? 0.0f : (w > 1.0f ? opacity : w * opacity);
                Pixel px = image.at(x, r);
                for (int c = 0; c < 3; ++c)
                    px[size_t(c)] = trunc_to_byte(float(px[size_t(c)]) * (1.0f - a) + float(kStyles[k].colour[c]) * a);
                px[3] = 255;
                set(image, x, r, px);
            }
        }
    }

    void render(const StereoBlock& block, Image& image) { render(block.left.data(), block.right.data(), block.count(), image); }

    static void set(Image& image, int32_t x, int32_t y, Pixel px) {
        std::copy(px.begin(), px.end(), image.bytes.begin() + (ptrdiff_t(y) * image.width + x) * 4);
    }
};

Image reference_frame(ReferenceFlow& model, const StereoBlock& block, int32_t w, int32_t h) {
    Image image(w, h, 0x33);
    model.render(block, image);
    return image;
}

// Equal frames, or the first byte where they differ.
::testing::AssertionResult same_frame(const Image& got, const Image& want) {
    if (got.width != want.width || got.height != want.height) return ::testing::AssertionFailure() << "sizes differ";
    for (size_t i = 0; i < want.bytes.size(); ++i) {
        if (got.bytes[i] == want.bytes[i]) continue;
        const size_t pixel = i / 4;
        return ::testing::AssertionFailure() << "pixel (" << pixel % size_t(want.width) << ", "
                                             << pixel / size_t(want.width) << ") channel " << i % 4 << ": got "
                                             << int(got.bytes[i]) << ", want " << int(want.bytes[i]);
    }
    return ::testing::AssertionSuccess();
}

class SilkFlow : public ::testing::Test {
protected:
    host::PluginLibrary plugin = load("silk_flow");
};

// The worked frame: the first frame after init on silence at H = 480. Every
// curve lies on its base line, so each column holds one pixel per ribbon, on
// the row of b at the full opacity, and the background everywhere else.
TEST_F(SilkFlow, WorkedFrameOnSilenceIsOneLinePerRibbon) {
    plugin.init(37, 480);
    const Image image = render(plugin, silence(1024), 37, 480);
    const std::pair<int32_t, Pixel> lines[] = {
        {168, {103, 68, 218, 255}}, {237, {51, 110, 158, 255}}, {296, {119, 43, 97, 255}}, {342, {82, 61, 33, 255}}};
    for (int32_t x = 0; x < 37; ++x) {
        for (int32_t y = 0; y < 480; ++y) {
            Pixel want = kBackground;
            for (const auto& [row, colour] : lines)
                if (y == row) want = colour;
            ASSERT_EQ(image.at(x, y), want) << "x " << x << " y " << y;
        }
    }
}

// Where the curve lies away from the base line, the row of b is the far end of
// the band and takes 0.4 of the opacity. A small negative signal lowers every
// curve a row or more below its base line without letting bands meet.
TEST_F(SilkFlow, WorkedFrameBaseRowAwayFromTheCurveTakesFourTenthsOfTheOpacity) {
    plugin.init(21, 480);
    const Image image = render(plugin, constant(1024, -0.2f, -0.2f), 21, 480);
    const std::pair<int32_t, Pixel> base_rows[] = {
        {168, {46, 31, 95, 255}}, {237, {25, 47, 71, 255}}, {296, {52, 21, 47, 255}}, {342, {37, 28, 21, 255}}};
    for (const auto& [row, colour] : base_rows) {
        for (int32_t x = 0; x < 21; ++x) {
            ASSERT_EQ(image.at(x, row), colour) << "row " << row << " x " << x;
            ASSERT_NE(image.at(x, row + 1), kBackground) << "the band goes on below row " << row;
        }
    }
}

// At both lane widths: the eight-lane painter is built for the baseline and for AVX2.
class SilkFlowExactness : public ::testing::TestWithParam<LaneBuild> {
protected:
    host::PluginLibrary plugin = host::PluginLibrary::open(GetParam().file);
};

TEST_P(SilkFlowExactness, MatchesTheReferenceOverLongRandomRuns) {
    struct Size {
        int32_t w, h;
    };
    // Odd widths, widths around the eight-column vectors and the 64-column
    // tiles, wider than one 4096-column strip, frames one pixel thin, frames
    // of several bands of rows (filled a band at a time, so runs cross from
    // band to band), and a frame whose background runs are long enough for
    // the string fill.
    const Size sizes[] = {{1, 1},    {1, 480},   {640, 1},    {2, 2},    {3, 2},    {7, 5},
                          {8, 9},    {9, 64},    {31, 40},    {33, 17},  {63, 30},  {65, 33},
                          {95, 31},  {97, 120},  {257, 96},   {320, 240}, {1283, 200}, {4097, 3},
                          {8200, 2}, {64, 2100}, {3, 40000}};
    std::mt19937 rng(20261231);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    const float gains[] = {0.0f, 0.3f, 1.0f, 4.0f, 40.0f, 1e6f, 1e30f};
    const int32_t counts[] = {1024, 96, 97, 95, 2, 1, 0, -3, 5000};

    for (int run = 0; run < 6; ++run) {
        ReferenceFlow model;
        plugin.init(64, 48);
        model.init();
        for (int frame = 0; frame < 40; ++frame) {
            const int32_t n = counts[pick(std::size(counts))];
            const float gain = gains[pick(std::size(gains))];
            StereoBlock block = scaled_music(n > 0 ? n : 0, uint32_t(run * 100 + frame), gain);
            if (!block.left.empty() && pick(5) == 0) {
                const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max()};
                for (int i = 0; i < 20; ++i) block.left[size_t(pick(int(block.left.size())))] = bad[pick(4)];
            }
            const Size size = sizes[pick(std::size(sizes))];
            switch (pick(12)) {
            case 0: {
                // A refused frame writes nothing and leaves the state alone.
                std::vector<uint8_t> guard(64, 0x5C);
                plugin.render(block.left.data(), block.right.data(), n, guard.data(), pick(2) ? 0 : -size.w, size.h);
                plugin.render(block.left.data(), block.right.data(), n, guard.data(), size.w, pick(2) ? 0 : -1);
                ASSERT_EQ(guard, std::vector<uint8_t>(64, 0x5C));
                break;
            }
            case 1: plugin.resize(size.w + 5, size.h + 3); break;
            case 2: plugin.shutdown(); break;
            default: break;
            }
            Image got(size.w, size.h, uint8_t(rng()));
            plugin.render(block.left.data(), block.right.data(), n, got.data(), size.w, size.h);
            Image want(size.w, size.h, 0x33);
            model.render(block.left.data(), block.right.data(), n, want);
            ASSERT_TRUE(same_frame(got, want)) << "run " << run << " frame " << frame << " at " << size.w << " x "
                                               << size.h << ", " << n << " samples, gain " << gain;
        }
    }
}

// A frame larger than the cache takes the other way out (rows that a ribbon
// reaches written in one pass, background between the vectors included): the
// same bytes, from silence to loud, with bands flat, crossing and clipped.
TEST_P(SilkFlowExactness, MatchesTheReferenceOnAFrameLargerThanTheCache) {
    constexpr int32_t w = 3840;
    const int32_t h = streaming_rows(w);
    if (h == 0) GTEST_SKIP() << "this processor's cache holds any frame";
    ASSERT_TRUE(frame_streams(w, h));
    ReferenceFlow model;
    plugin.init(w, h);
    model.init();
    for (const float gain : {0.0f, 1.0f, 4.0f, 40.0f, 0.3f}) {
        const StereoBlock block = scaled_music(1024, uint32_t(gain * 10), gain);
        Image want(w, h, 0x33);
        model.render(block, want);
        const Image got = render(plugin, block, w, h, 0x77);
        ASSERT_TRUE(same_frame(got, want)) << "gain " << gain << ", " << w << " x " << h;
    }
}

INSTANTIATE_TEST_SUITE_P(Lanes, SilkFlowExactness, ::testing::ValuesIn(lane_builds("silk_flow")),
                         lanes_name<::testing::TestParamInfo<LaneBuild>>);

// With no samples every target is 0 and the arrays are not read, so null
// arrays are fine; the ribbons decay to the lines that silence draws.
TEST_F(SilkFlow, NoSamplesFlattenTheRibbonsWithoutReadingTheArrays) {
    const StereoBlock loud = music(1024, 5);
    plugin.init(90, 120);
    for (int i = 0; i < 20; ++i) render(plugin, loud, 90, 120);
    Image flattened(90, 120);
    for (int i = 0; i < 380; ++i) plugin.render(nullptr, nullptr, i % 2 == 0 ? 0 : -5, flattened.data(), 90, 120);

    plugin.init(90, 120);
    Image quiet;
    for (int i = 0; i < 400; ++i) quiet = render(plugin, silence(64), 90, 120);
    EXPECT_TRUE(same_frame(flattened, quiet));
}

// One sample moves all 96 points of a ribbon alike, so from init on every
// column of the frame is the same.
TEST_F(SilkFlow, OneSampleGivesFlatRibbons) {
    plugin.init(50, 200);
    for (float value : {0.5f, -0.9f, 0.2f, 1.5f}) {
        const Image image = render(plugin, constant(1, value, value * 0.5f), 50, 200);
        for (int32_t y = 0; y < 200; ++y)
            for (int32_t x = 1; x < 50; ++x) ASSERT_EQ(image.at(x, y), image.at(0, y)) << "x " << x << " y " << y;
    }
}

// A single column shows point 0, as the first column of any wider frame does.
TEST_F(SilkFlow, SingleColumnShowsTheFirstPoint) {
    const StereoBlock block = music(1024, 8);
    auto first_column = [&](int32_t width) {
        plugin.init(width, 300);
        Image image;
        for (int i = 0; i < 12; ++i) image = render(plugin, block, width, 300);
        std::vector<Pixel> column;
        for (int32_t y = 0; y < 300; ++y) column.push_back(image.at(0, y));
        return column;
    };
    const std::vector<Pixel> single = first_column(1);
    EXPECT_EQ(single, first_column(9));
    EXPECT_EQ(single, first_column(1000));
    EXPECT_NE(single, std::vector<Pixel>(300, kBackground));
}

// Where bands overlap, the ribbon with the lower index lies on top. A steady
// loud negative signal pulls each band down over the next one's.
TEST_F(SilkFlow, LowerIndexLiesOnTopWhereBandsOverlap) {
    const StereoBlock block = constant(256, -1.0f, -1.0f);
    ReferenceFlow model, reversed;
    const int upward[] = {0, 1, 2, 3};
    std::copy(std::begin(upward), std::end(upward), reversed.order);
    plugin.init(40, 400);
    Image got, want, wrong;
    for (int i = 0; i < 60; ++i) {
        got = render(plugin, block, 40, 400);
        want = reference_frame(model, block, 40, 400);
        wrong = reference_frame(reversed, block, 40, 400);
    }
    EXPECT_TRUE(same_frame(got, want));
    EXPECT_FALSE(got == wrong) << "the bands should overlap";
}

// The smoothed values belong to the plug-in, not to a frame size: frames at
// another size do not reset them, and the next frame is the one that frames
// at its own size all along would give.
TEST_F(SilkFlow, SmoothedValuesPersistAcrossSizes) {
    auto last_frame = [&](int32_t w, int32_t h) {
        plugin.init(w, h);
        for (int i = 0; i < 10; ++i) render(plugin, music(1024, uint32_t(i)), w, h);
        plugin.resize(160, 90);
        return render(plugin, music(1024, 99), 160, 90);
    };
    const Image along = last_frame(160, 90);
    EXPECT_TRUE(same_frame(last_frame(33, 700), along));
    EXPECT_TRUE(same_frame(last_frame(1, 1), along));
    EXPECT_TRUE(same_frame(last_frame(4100, 2), along));
}

// A bad sample counts as silence: it cannot stick in the smoothed values.
TEST_F(SilkFlow, NonFiniteSamplesReadAsSilence) {
    StereoBlock clean = music(960, 4);
    StereoBlock dirty = clean;
    for (int j = 0; j < 96; j += 3) {
        const size_t n = size_t(j) * 960 / 96;
        clean.left[n] = 0.0f;
        clean.right[n] = 0.25f;
        dirty.left[n] = j % 2 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
        dirty.right[n] = 0.25f;
    }
    auto run = [&](const StereoBlock& block) {
        plugin.init(64, 64);
        Image image;
        for (int i = 0; i < 5; ++i) image = render(plugin, block, 64, 64);
        return render(plugin, music(960, 11), 64, 64);
    };
    EXPECT_TRUE(same_frame(run(dirty), run(clean)));
}

}  // namespace
}  // namespace kivo::test
