// The column meter: its geometry, its lifecycle, the sound handling of bad
// input, and the plug-in's row-by-row painting against a straightforward
// reference that fills the background and then paints the bars in order.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "cpu_features.h"
#include "frame_writer.h"
#include "harness.h"
#include "streamed_frame.h"
#include "plugin_support.h"

namespace kivo::test {
namespace {

constexpr Pixel kBackground{8, 10, 8, 255};
constexpr Pixel kWhite{255, 255, 255, 255};

// The meter written straight from its formulas: every pixel set to the
// background, then each bar's body and marker painted in bar order.
struct ReferenceMeter {
    float bar[28] = {};
    float peak[28] = {};
    float low_state = 0.0f;
    float mid_state = 0.0f;
    float phase = 0.0f;

    void init() {
        *this = ReferenceMeter{.phase = phase};
    }

    void render(const StereoBlock& block, Image& image) {
        const int32_t W = image.width, H = image.height;
        if (W < 1 || H < 1) return;
        for (int32_t i = 0; i < W * H; ++i) set(image, i % W, i / W, kBackground);

        const int32_t N = block.count();
        float low = 0.0f, rest = 0.0f, level = 0.0f;
        if (N >= 1) {
            float m = low_state, sum_low = 0.0f, sum_rest = 0.0f;
            for (int32_t i = 0; i < N; ++i) {
                const float x = mono_sample(block.left[size_t(i)], block.right[size_t(i)]);
                m = m + (x - m) * 0.05f;
                sum_low = sum_low + m * m;
                sum_rest = sum_rest + (x - m) * (x - m);
            }
            low_state = finite_or_zero(m);
            low = std::sqrt(sum_low / float(N));
            rest = std::sqrt(sum_rest / float(N));
            // A block too loud to square counts as silence.
            if (!is_finite(low) || !is_finite(rest)) low = rest = 0.0f;
            level = 0.5f * (low + rest);
        }
        mid_state = (level - mid_state) * 0.3f + mid_state;
        phase = phase + 0.18f;
        const float base = mid_state * 0.4f;

        const int32_t S = W / 28;
        const int32_t Wb = S - 4 > 0 ? S - 4 : 1;
        for (int j = 0; j < 28; ++j) {
            const float t = float(j) / 27.0f;
            const float v = base + ((1.0f - t) * low + t * rest);
            const float s = std::sin(float(j) * 0.7f + phase);
            const float a = ((s * 0.15f) * v + v) * 3.2f;
            const float e = a < 0.0f ? 0.0f : (a > 1.0f ? 1.0f : a);
            const float h = bar[j];
            const float h2 = e > h ? (e - h) * 0.6f + h : (e - h) * 0.15f + h;
            bar[j] = h2;
            float p2 = peak[j] - 0.01f;
            if (h2 > peak[j]) p2 = h2;
            else if (!(p2 > 0.0f)) p2 = 0.0f;
            peak[j] = p2;

            const int32_t xj = 2 + j * S;
            const int32_t xe = std::min(xj + Wb, W);
            const int32_t n = trunc_to_i32((h2 * float(H)) * 0.92f);
            for (int32_t y = H - 1; n >= 1 && y >= H - n && y >= 0; --y) {
                const float r = float(H - y) / float(n);
                const Pixel colour = r < 0.6f ? Pixel{trunc_to_byte((r / 0.6f) * 255.0f), 255, 40, 255}
                                              : Pixel{255, trunc_to_byte((1.0f - (r - 0.6f) / 0.4f) * 255.0f), 30, 255};
                for (int32_t x = xj; x < xe; ++x) set(image, x, y, colour);
            }
            const int32_t yp = (H - 1) - trunc_to_i32((p2 * float(H)) * 0.92f);
            if (yp >= 0 && yp <= H - 1)
                for (int32_t x = xj; x < xe; ++x) set(image, x, yp, kWhite);
        }
    }

    static void set(Image& image, int32_t x, int32_t y, const Pixel& p) {
        std::copy(p.begin(), p.end(), image.bytes.begin() + (ptrdiff_t(y) * image.width + x) * 4);
    }
};

// Left and right alternate between +4 and -4: every bar's target is 1.
StereoBlock loud(int32_t n) {
    StereoBlock b = constant(n, 4.0f, 4.0f);
    for (int32_t i = 1; i < n; i += 2) b.left[size_t(i)] = b.right[size_t(i)] = -4.0f;
    return b;
}

Image frame_after(const host::PluginLibrary& plugin, const StereoBlock& block, int frames, int32_t w, int32_t h) {
    Image image;
    for (int i = 0; i < frames; ++i) image = render(plugin, block, w, h);
    return image;
}

// The columns of a frame that show anything but the background on some row.
std::set<int32_t> painted_columns(const Image& image) {
    std::set<int32_t> columns;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x)
            if (image.at(x, y) != kBackground) columns.insert(x);
    return columns;
}

TEST(ColumnMeterGeometry, WorkedExampleAt640x480) {
    const auto plugin = load("column_meter");
    plugin.init(640, 480);
    const StereoBlock block = loud(1024);
    // Well after every bar has reached full height, the peak alternates between
    // lying on the bar (drawn one row above its top) and 0.01 below it.
    Image frames[2];
    frames[0] = frame_after(plugin, block, 80, 640, 480);
    frames[1] = render(plugin, block, 640, 480);
    const int above = frames[0].at(2, 38) == kWhite ? 0 : 1;
    const Image& peak_above = frames[above];
    const Image& peak_inside = frames[1 - above];

    std::set<int32_t> bar_columns;
    for (int32_t j = 0; j < 28; ++j)
        for (int32_t x = 2 + 22 * j; x < 2 + 22 * j + 18; ++x) bar_columns.insert(x);
    EXPECT_EQ(*bar_columns.rbegin(), 613);
    EXPECT_EQ(painted_columns(peak_above), bar_columns);

    for (int32_t x : bar_columns) {
        SCOPED_TRACE(x);
        EXPECT_EQ(peak_above.at(x, 37), kBackground);
        EXPECT_EQ(peak_above.at(x, 38), kWhite);
        EXPECT_EQ(peak_above.at(x, 39), (Pixel{255, 0, 30, 255}));     // top row of 441: r = 1
        EXPECT_EQ(peak_above.at(x, 479), (Pixel{0, 255, 40, 255}));    // bottom row: r = 1/441
        EXPECT_EQ(peak_inside.at(x, 38), kBackground);
        EXPECT_EQ(peak_inside.at(x, 39), (Pixel{255, 0, 30, 255}));
        EXPECT_EQ(peak_inside.at(x, 42), kWhite);
    }
}

TEST(ColumnMeterGeometry, FirstSilentFrameAfterInitShowsOnlyMarkersOnTheBottomRow) {
    const auto plugin = load("column_meter");
    frame_after(plugin, loud(512), 5, 640, 480);
    plugin.init(640, 480);
    const Image image = render(plugin, silence(1024), 640, 480);
    for (int32_t y = 0; y < 480; ++y)
        for (int32_t x = 0; x < 640; ++x) {
            const bool bar_column = x >= 2 && x < 616 && (x - 2) % 22 < 18;
            ASSERT_EQ(image.at(x, y), y == 479 && bar_column ? kWhite : kBackground) << x << ", " << y;
        }
}

// Narrow frames: bars of one pixel, all on column 2 below 28 columns.
TEST(ColumnMeterGeometry, NarrowFramesPutOnePixelBarsOnTheirSlots) {
    struct Case {
        int32_t width;
        std::set<int32_t> columns;
    };
    auto slots = [](int32_t width, int32_t S) {
        std::set<int32_t> columns;
        for (int32_t j = 0; j < 28; ++j)
            if (2 + j * S < width) columns.insert(2 + j * S);
        return columns;
    };
    const Case cases[] = {
        {1, {}}, {2, {}}, {3, {2}}, {27, {2}},
        {28, slots(28, 1)}, {56, slots(56, 2)}, {100, slots(100, 3)}, {167, slots(167, 5)},
    };
    EXPECT_EQ(slots(28, 1).size(), 26u);  // bars 26 and 27 fall on columns 28 and 29
    const StereoBlock block = music(1024, 4);
    for (const Case& c : cases) {
        const auto plugin = load("column_meter");
        plugin.init(c.width, 60);
        const Image image = frame_after(plugin, block, 12, c.width, 60);
        EXPECT_EQ(painted_columns(image), c.columns) << "width " << c.width;
    }
}

TEST(ColumnMeterGeometry, OneRowFrameShowsOnlyMarkers) {
    const auto plugin = load("column_meter");
    plugin.init(640, 1);
    const Image image = frame_after(plugin, loud(1024), 30, 640, 1);
    for (int32_t x = 0; x < 640; ++x) {
        const bool bar_column = x >= 2 && x < 616 && (x - 2) % 22 < 18;
        EXPECT_EQ(image.at(x, 0), bar_column ? kWhite : kBackground) << x;
    }
}

// A freshly loaded meter (no other handle open, so its globals are in their
// load state) renders the blocks in order; every frame comes back.
std::vector<Image> fresh_run(const std::vector<StereoBlock>& blocks, int32_t w, int32_t h) {
    const auto plugin = load("column_meter");
    plugin.init(w, h);
    std::vector<Image> frames;
    for (const StereoBlock& block : blocks) frames.push_back(render(plugin, block, w, h));
    return frames;
}

// The ripple phase is the one thing an init keeps.
TEST(ColumnMeterLifecycle, PhaseRunsOnAcrossInit) {
    const StereoBlock block = music(1024, 8);
    const Image fresh_frame = fresh_run({block, block, block}, 160, 90).back();

    Image used_frame;
    {
        const auto used = load("column_meter");
        used.init(160, 90);
        frame_after(used, loud(256), 7, 160, 90);
        used.init(160, 90);
        used_frame = frame_after(used, block, 3, 160, 90);
    }
    EXPECT_NE(used_frame, fresh_frame);

    ReferenceMeter reference;
    Image expected(160, 90);
    for (int i = 0; i < 7; ++i) reference.render(loud(256), expected);
    reference.init();
    for (int i = 0; i < 3; ++i) reference.render(block, expected);
    EXPECT_EQ(used_frame, expected);
}

TEST(ColumnMeterInput, NonFiniteSamplesReadAsZero) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    StereoBlock clean = music(1024, 2);
    for (size_t i : {0u, 17u, 500u, 1023u}) clean.left[i] = 0.0f;
    for (size_t i : {3u, 40u, 900u}) clean.right[i] = 0.0f;
    StereoBlock bad = clean;
    bad.left[0] = nan;
    bad.left[17] = inf;
    bad.left[500] = -inf;
    bad.left[1023] = nan;
    bad.right[3] = -nan;
    bad.right[40] = inf;
    bad.right[900] = nan;
    const StereoBlock after = music(1024, 6);
    // Then the state is the same too: the frames after the bad block agree.
    EXPECT_EQ(fresh_run({bad, after, bad, after, after}, 200, 120),
              fresh_run({clean, after, clean, after, after}, 200, 120));
}

// Finite samples whose squares overflow must not leave the meter stuck on an
// infinite level: once the filter has forgotten them, it shows ordinary music
// exactly as a meter that heard silence instead.
TEST(ColumnMeterInput, HugeSamplesDoNotFreezeTheMeter) {
    const StereoBlock music_block = music(1024, 5);
    for (float huge : {1e20f, 1e30f, 2e38f, -2e38f}) {
        SCOPED_TRACE(huge);
        StereoBlock huge_block = constant(1024, huge, 0.25f * huge);
        for (size_t i = 1; i < 1024; i += 3) huge_block.right[i] = -0.25f * huge;
        std::vector<StereoBlock> hit(5, huge_block), quiet(5, silence(1024));
        hit.resize(260, music_block);
        quiet.resize(260, music_block);
        const Image hit_frame = fresh_run(hit, 320, 90).back();
        EXPECT_EQ(hit_frame, fresh_run(quiet, 320, 90).back());
        bool has_body = false;
        for (int32_t x = 0; x < 320; ++x)
            has_body = has_body || (hit_frame.at(x, 88) != kBackground && hit_frame.at(x, 88) != kWhite);
        EXPECT_TRUE(has_body);
    }
}

// The plug-in paints each pixel once, row by row, repainting only the bars
// whose colour changed from the row above (rows wider than its scratch row go
// straight to the frame); the reference fills and then overdraws. They must
// agree on every byte, across sizes, signals and states, at both lane widths.
class ColumnMeterExactness : public ::testing::TestWithParam<LaneBuild> {};

TEST_P(ColumnMeterExactness, MatchesTheStraightforwardReferenceOnRandomFrames) {
    std::mt19937 random(20261231);
    auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random); };
    const int32_t kSizes[][2] = {{1, 1},    {2, 7},    {3, 3},     {27, 40},   {28, 28},  {29, 5},
                                 {100, 1},  {167, 64}, {168, 64},  {200, 2},   {333, 211}, {640, 480},
                                 {641, 13}, {1000, 90}, {16384, 3}, {16385, 2}};
    for (int run = 0; run < 12; ++run) {
        const auto plugin = host::PluginLibrary::open(GetParam().file);
        ReferenceMeter reference;
        plugin.init(1, 1);
        for (int frame = 0; frame < 40; ++frame) {
            int32_t w, h;
            if (pick(0, 3) == 0) {
                w = pick(1, 700);
                h = pick(1, 300);
            } else {
                const auto& size = kSizes[size_t(pick(0, int32_t(std::size(kSizes)) - 1))];
                w = size[0];
                h = size[1];
            }
            const int32_t n = pick(0, 5) == 0 ? pick(0, 2) : pick(3, 1500);
            StereoBlock block = music(n, uint32_t(pick(0, 1 << 20)));
            const float gain = std::array{0.0f, 0.05f, 0.3f, 1.0f, 3.0f, 40.0f}[size_t(pick(0, 5))];
            for (int32_t i = 0; i < n; ++i) {
                block.left[size_t(i)] *= gain;
                block.right[size_t(i)] *= gain;
            }
            if (pick(0, 30) == 0 && n > 0) block.left[size_t(pick(0, n - 1))] = 1e30f;
            if (pick(0, 15) == 0) {
                plugin.init(w, h);
                reference.init();
            }
            Image expected(w, h, 0x77);
            reference.render(block, expected);
            const Image got = render(plugin, block, w, h, 0x33);
            ASSERT_EQ(got, expected) << "run " << run << ", frame " << frame << ", " << w << " x " << h << ", "
                                     << n << " samples, gain " << gain;
        }
    }
}

// A frame larger than the cache takes the other way out (rows composed in
// scratch and streamed past the cache): the same bytes, from silence to loud.
TEST_P(ColumnMeterExactness, MatchesTheReferenceOnAFrameStreamedPastTheCache) {
    constexpr int32_t w = 3840;
    const int32_t h = streaming_rows(w);
    if (h == 0) GTEST_SKIP() << "this processor's cache holds any frame";
    ASSERT_TRUE(frame_streams(w, h));
    const auto plugin = host::PluginLibrary::open(GetParam().file);
    ReferenceMeter reference;
    plugin.init(w, h);
    for (const float gain : {0.0f, 1.0f, 3.0f, 0.3f}) {
        const StereoBlock block = scaled_music(1024, uint32_t(gain * 100), gain);
        Image expected(w, h, 0x77);
        reference.render(block, expected);
        const Image got = render(plugin, block, w, h, 0x33);
        ASSERT_EQ(got, expected) << "gain " << gain << ", " << w << " x " << h;
    }
}

INSTANTIATE_TEST_SUITE_P(Lanes, ColumnMeterExactness, ::testing::ValuesIn(lane_builds("column_meter")),
                         lanes_name<::testing::TestParamInfo<LaneBuild>>);

}  // namespace
}  // namespace kivo::test
