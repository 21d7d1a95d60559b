// platter_turn: the picture against a straightforward per-pixel reference, the
// animation state through the plug-in, and its handling of bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "harness.h"
#include "platter_fast.h"

namespace {

using kivo::host::StereoBlock;
using kivo::test::LaneBuild;
using kivo::test::Image;
using kivo::test::Pixel;

// ---- Reference: the formulas, one pixel at a time ---------------------------

struct State {
    float smoothed = 0.0f;
    float angle = 0.0f;
    float arm = 0.0f;
};

float reference_level(const StereoBlock& b) {
    if (b.count() < 1) return 0.0f;
    float sum = 0.0f;
    for (int32_t i = 0; i < b.count(); ++i) {
        float l = b.left[size_t(i)], r = b.right[size_t(i)];
        if (!std::isfinite(l)) l = 0.0f;
        if (!std::isfinite(r)) r = 0.0f;
        float m = (l + r) * 0.5f;
        if (!std::isfinite(m)) m = 0.0f;
        sum += m * m;
    }
    const float level = std::sqrt(sum / float(b.count()));
    return std::isfinite(level) ? level : 0.0f;
}

void reference_step(State& s, float level) {
    s.smoothed = (level - s.smoothed) * 0.1f + s.smoothed;
    s.angle = (s.smoothed * 0.6f + 0.05f) + s.angle;
    s.arm = std::fmod((0.0006f + s.arm) + s.smoothed * 0.002f, 1.0f);
}

uint8_t byte_of(float v) {
    if (!(v >= 0.0f)) return 0;
    return v >= 255.0f ? 255 : uint8_t(int(v));
}

void put(std::vector<uint8_t>& px, int32_t w, int32_t h, int64_t row, int64_t col, Pixel c) {
    if (col < 0 || col >= w || row < 0 || row >= h) return;
    std::memcpy(&px[size_t((row * w + col) * 4)], c.data(), 4);
}

std::vector<uint8_t> reference_picture(int32_t w, int32_t h, float angle, float arm) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    const float R = float(std::min(w, h)) * 0.42f;
    const float Rl = 0.35f * R;
    const int32_t cx = w / 2, cy = h / 2;
    for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
            const float fx = float(x - cx), fy = float(y - cy);
            const float d = std::sqrt(fx * fx + fy * fy);
            Pixel c{14, 12, 16, 255};
            if (d <= R) {
                const float a = std::atan2(fy, fx);
                if (d < Rl) {
                    const uint8_t v = byte_of(std::sin((a - angle) * 3.0f) * 80.0f + 150.0f);
                    c = {v, byte_of(0.4f * float(v)), byte_of(float(v) * 0.2f), 255};
                } else {
                    const int k = int(d * 0.6f);
                    const float base = (k & 3) == 0 ? 30.0f : 10.0f;
                    float r = std::fmod((a - angle * 0.7f) + 12.566371f, 6.2831855f);
                    if (r < 0.0f) r += 6.2831855f;
                    const float e = 1.0f - std::fabs(r - 3.1415927f) * 2.2f;
                    const float hh = e > 0.0f ? e * 180.0f : 0.0f;
                    const uint8_t g = byte_of(base + hh);
                    c = {g, g, g, 255};
                }
            }
            put(px, w, h, y, x, c);
        }
    }
    const float L = (1.0f - arm * 0.85f) * R;
    const float tx = float(cx) + 0.8253356f * L, ty = float(cy) + L * -0.5646425f;
    const float px0 = float(w) * 0.85f, py0 = float(h) * 0.08f;
    for (int i = 0; i <= 60; ++i) {
        const float t = float(i) / 60.0f;
        const int64_t col = int64_t(t * (tx - px0) + px0), row = int64_t(t * (ty - py0) + py0);
        put(px, w, h, row, col, {210, 210, 220, 255});
        put(px, w, h, row, col + 1, {140, 140, 150, 255});
    }
    const int64_t ci = int64_t(tx), ri = int64_t(ty);
    for (int oy = -3; oy <= 3; ++oy)
        for (int ox = -3; ox <= 3; ++ox)
            if (ox * ox + oy * oy <= 9) put(px, w, h, ri + oy, ci + ox, {230, 200, 60, 255});
    return px;
}

std::vector<uint8_t> fast_picture(int32_t w, int32_t h, float angle, float arm) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4, 0xAB);
    platter::draw_picture(px.data(), w, h, angle, arm);
    return px;
}

// The drawing built for one lane width, where the frame and state suit the
// fast way at all; the AVX2 build only where the processor has it.
bool lanes_run_here(kivo::cpu::Lanes lanes) {
    return lanes == kivo::cpu::Lanes::baseline || kivo::cpu::widest_lanes() == kivo::cpu::Lanes::avx2;
}

std::vector<uint8_t> lane_picture(kivo::cpu::Lanes lanes, int32_t w, int32_t h, float angle, float arm) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4, 0xAB);
    if (!platter::fast::suits(w, platter::geometry(w, h), angle)) return reference_picture(w, h, angle, arm);
    if (lanes == kivo::cpu::Lanes::avx2)
        platter::fast::draw_avx2(px.data(), w, h, angle);
    else
        platter::fast::draw_baseline(px.data(), w, h, angle);
    platter::draw_arm_and_disc(px.data(), w, h, arm);
    return px;
}

constexpr kivo::cpu::Lanes kBothLanes[] = {kivo::cpu::Lanes::baseline, kivo::cpu::Lanes::avx2};
const char* lanes_name(kivo::cpu::Lanes lanes) { return lanes == kivo::cpu::Lanes::avx2 ? "AVX2" : "baseline"; }

// First differing pixel, for a readable failure.
std::string first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int32_t w) {
    for (size_t i = 0; i < a.size(); i += 4)
        if (std::memcmp(&a[i], &b[i], 4) != 0) {
            const size_t p = i / 4;
            char text[160];
            std::snprintf(text, sizeof text, "pixel (%zu, %zu): want %d %d %d %d, got %d %d %d %d", p % size_t(w),
                          p / size_t(w), a[i], a[i + 1], a[i + 2], a[i + 3], b[i], b[i + 1], b[i + 2], b[i + 3]);
            return text;
        }
    return "none";
}

// ---- The approximations' stated error bounds ----------------------------------
//
// The fast shading settles a pixel from an approximate arc tangent or sine
// only when the stated bound leaves no doubt about its shade, so each bound
// must hold against the C library over the inputs the fast way meets.

using kivo::lanes::Floats;

// One input through the approximations' lanes (all eight alike).
using Baseline = platter::fast::Drawing<kivo::cpu::Lanes::baseline>;
float approx_atan2(float y, float x) { return Baseline::approx_atan2(Floats{} + y, Floats{} + x)[3]; }
float small_sin(float x) { return Baseline::small_sin(Floats{} + x)[3]; }

TEST(Approximations, ArcTangentStaysWithinItsBoundOverPixelOffsets) {
    // Row offsets 0..8192 (the approximation is odd in dy) and columns
    // -16384..16384, the largest frame the fast way draws, sampled on a grid,
    // plus directions turned by a float rotation as the sheen uses them.
    float worst = 0.0f;
    auto check = [&](float fy, float fx) {
        const float approx = approx_atan2(fy, fx);
        const float error = std::fabs(approx - std::atan2(fy, fx));
        worst = std::max(worst, error);
        ASSERT_LE(error, platter::fast::kAngleError) << "atan2(" << fy << ", " << fx << ")";
    };
    for (int32_t dy = 0; dy <= platter::fast::kMaxHalf; dy += dy < 64 ? 1 : 37)
        for (int32_t dx = -platter::fast::kMaxRow; dx <= platter::fast::kMaxRow; dx += dx > -64 && dx < 64 ? 1 : 13)
            check(float(dy), float(dx));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> turn(-3.1415927f, 3.1415927f), offset(-3000.0f, 3000.0f);
    for (int i = 0; i < 200000; ++i) {
        const float c = std::cos(turn(rng)), sn = std::sin(turn(rng));
        const float fx = std::round(offset(rng)), fy = std::round(offset(rng));
        check(fy * c - fx * sn, fx * c + fy * sn);
    }
    RecordProperty("worst_error", std::to_string(worst));
}

TEST(Approximations, ArcTangentNearTheSheenLineStaysWithinItsBound) {
    // Pixel offsets turned onto a centre line by a float rotation, as the
    // sheen's direct way takes them; directions it calls near are within the
    // bound of the library's, and every direction within 0.46 rad of the line
    // is near (the lit ones lie within 1 / 2.2 of it).
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> turn(-3.1415927f, 3.1415927f), offset(-3000.0f, 3000.0f);
    int near_count = 0;
    for (int i = 0; i < (KIVO_SANITIZED ? 20000 : 400000); ++i) {
        const float centre = turn(rng);
        const float c = std::cos(centre), sn = std::sin(centre);
        const float fx = std::round(offset(rng)), fy = std::round(offset(rng));
        const float along = fx * c + fy * sn, across = fy * c - fx * sn;
        kivo::lanes::Ints near;
        const float approx = Baseline::approx_abs_atan_near(Floats{} + across, Floats{} + along, near)[5];
        const float exact = std::fabs(std::atan2(across, along));
        if (near[5] != 0) {
            ++near_count;
            ASSERT_LE(std::fabs(approx - exact), platter::fast::kAngleError) << "atan2(" << across << ", " << along << ")";
        } else {
            ASSERT_GE(exact, 0.46f) << "atan2(" << across << ", " << along << ")";
        }
    }
    EXPECT_GT(near_count, 0);
}

TEST(Approximations, SmallSineStaysWithinItsBound) {
    // Every 97th float below the reach by its bits, both signs.
    const uint32_t reach = std::bit_cast<uint32_t>(platter::fast::kSmallSineReach);
    for (uint32_t bits = 0; bits < reach; bits += KIVO_SANITIZED ? 997 : 97) {
        float u;
        std::memcpy(&u, &bits, 4);
        for (float x : {u, -u}) ASSERT_LE(std::fabs(small_sin(x) - std::sin(x)), platter::fast::kSmallSineError) << "sin(" << x << ")";
    }
}

TEST(Approximations, LabelSineFromTheFramePhaseStaysWithinItsBound) {
    // Once the angle is large, the label's sine of u = fl(3 fl(a - angle))
    // comes from the frame's phase: sin((u - u0) + phase).
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), direction(-3.1415927f, 3.1415927f);
    for (int i = 0; i < (KIVO_SANITIZED ? 20000 : 300000); ++i) {
        const float magnitude = std::ldexp(1.0f + unit(rng), 6 + int(unit(rng) * 17.0f));  // 64 .. 2^23
        const float angle = unit(rng) < 0.5f ? magnitude : -magnitude;
        if (!(std::fabs(angle) < platter::fast::kMaxAngle)) continue;
        const platter::fast::Label label = platter::fast::label_shading(angle);
        const float u = (direction(rng) - angle) * 3.0f;
        const float approx = small_sin((u - label.u0) + label.phase);
        ASSERT_LE(std::fabs(approx - std::sin(u)), platter::fast::kPhaseSineError) << "angle " << angle << " u " << u;
    }
}

// ---- The fast picture against the reference ---------------------------------

struct Size {
    int32_t w;
    int32_t h;
};

void PrintTo(const Size& s, std::ostream* os) { *os << s.w << " x " << s.h; }

class FastPicture : public ::testing::TestWithParam<Size> {};

TEST_P(FastPicture, MatchesTheReferenceOnRandomStates) {
    const Size size = GetParam();
    std::mt19937 rng(uint32_t(size.w) * 7919u + uint32_t(size.h));
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const int states = size.w * size.h > 1000000 ? (KIVO_SANITIZED ? 1 : 3) : 24;
    for (int i = 0; i < states; ++i) {
        // Small angles (the first minutes), long runs, and huge values.
        const float angle = i % 3 == 0   ? unit(rng) * 40.0f
                            : i % 3 == 1 ? unit(rng) * 5000.0f
                                         : std::ldexp(unit(rng), int(unit(rng) * 40.0f));
        const float arm = unit(rng);
        const auto want = reference_picture(size.w, size.h, angle, arm);
        const auto got = fast_picture(size.w, size.h, angle, arm);
        ASSERT_TRUE(want == got) << size.w << "x" << size.h << " angle " << angle << " arm " << arm << ": "
                                 << first_difference(want, got, size.w);
        for (kivo::cpu::Lanes lanes : kBothLanes) {
            if (!lanes_run_here(lanes)) continue;
            const auto built = lane_picture(lanes, size.w, size.h, angle, arm);
            ASSERT_TRUE(want == built) << lanes_name(lanes) << " lanes, " << size.w << "x" << size.h << " angle "
                                       << angle << " arm " << arm << ": " << first_difference(want, built, size.w);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FastPicture,
                         ::testing::Values(Size{1, 1}, Size{1, 9}, Size{9, 1}, Size{1, 700}, Size{700, 1},
                                           Size{2, 2}, Size{5, 3}, Size{64, 48}, Size{101, 77}, Size{77, 101},
                                           Size{333, 251}, Size{640, 480}, Size{17000, 3}, Size{3840, 2160}),
                         [](const auto& info) {
                             return std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
                         });

TEST(FastPicture, MatchesTheReferenceAtTheAnglesWhereItsShortcutsEnd) {
    // Around the limits of the direct label and sheen shading and of the fast
    // path, where 3 x angle and 0.7 x angle cross a power of two (their float
    // steps double there), and the same turned backwards.
    for (float angle : {0.0f, 63.99f, 64.0f, 127.99f, 128.0f, 383.99f, 384.0f, 511.99f, 512.0f, 700.0f, 1000.0f, 1024.5f, 1365.33f, 1365.34f,
                        1400.0f, 1462.85f, 1462.86f, 2000.0f, 93622.86f, 1048576.0f, 3.0e6f, 8388607.0f,
                        8388608.0f, 3.0e9f, -64.0f, -1462.86f, -2000.0f, -8388607.0f})
        for (Size size : {Size{211, 199}, Size{400, 300}}) {
            const auto want = reference_picture(size.w, size.h, angle, 0.5f);
            const auto got = fast_picture(size.w, size.h, angle, 0.5f);
            ASSERT_TRUE(want == got) << "angle " << angle << ": " << first_difference(want, got, size.w);
            for (kivo::cpu::Lanes lanes : kBothLanes) {
                if (!lanes_run_here(lanes)) continue;
                const auto built = lane_picture(lanes, size.w, size.h, angle, 0.5f);
                ASSERT_TRUE(want == built) << lanes_name(lanes) << " lanes, angle " << angle << ": "
                                           << first_difference(want, built, size.w);
            }
        }
}

TEST(FastPicture, LargeFramesAtAnyByteAlignmentMatchTheReference) {
    // Each row goes out as three block copies (background, record,
    // background) at whatever byte offset the frame has; nothing is written
    // outside it. An odd width shifts every row's alignment against the one above.
    for (Size size : {Size{2048, 1024}, Size{2049, 1025}}) {
        const int32_t w = size.w, h = size.h;
        const auto want = reference_picture(w, h, 7.25f, 0.4f);
        for (size_t offset : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{6}}) {
            std::vector<uint8_t> px(want.size() + 32, 0xAB);
            platter::draw_picture(px.data() + offset, w, h, 7.25f, 0.4f);
            ASSERT_TRUE(std::equal(want.begin(), want.end(), px.begin() + long(offset)))
                << w << "x" << h << " offset " << offset << ": "
                << first_difference(want, std::vector<uint8_t>(px.begin() + long(offset),
                                                               px.begin() + long(offset + want.size())),
                                    w);
            for (size_t i = 0; i < offset; ++i) ASSERT_EQ(px[i], 0xAB);
            for (size_t i = want.size() + offset; i < px.size(); ++i) ASSERT_EQ(px[i], 0xAB);
        }
    }
}

TEST(FastPicture, FullSizeFramesLateInASongMatchTheReference) {
    // After minutes of play the angle's float steps are coarse; the shading
    // then settles pixels from the grid that (a - angle) rounds onto.
    constexpr int32_t w = 3840, h = 2160;
    const std::vector<float> angles = KIVO_SANITIZED ? std::vector<float>{2000.37f}
                                                     : std::vector<float>{321.7f, 2000.37f, 40000.5f};
    for (float angle : angles) {
        const auto want = reference_picture(w, h, angle, 0.62f);
        const auto got = fast_picture(w, h, angle, 0.62f);
        ASSERT_TRUE(want == got) << "angle " << angle << ": " << first_difference(want, got, w);
    }
}

TEST(FastPicture, NonFiniteStateStillPaintsEveryPixelOpaque) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float angle : {nan, inf, -inf, 0.0f})
        for (float arm : {nan, inf, -inf, 3.0e9f, -3.0e9f}) {
            const int32_t w = 40, h = 30;
            std::vector<uint8_t> px(size_t(w * h * 4) + 64, 0xAB);
            platter::draw_picture(px.data() + 32, w, h, angle, arm);
            for (int i = 0; i < 32; ++i) ASSERT_EQ(px[size_t(i)], 0xAB);
            for (size_t i = size_t(w * h * 4) + 32; i < px.size(); ++i) ASSERT_EQ(px[i], 0xAB);
            for (int i = 0; i < w * h; ++i) ASSERT_EQ(px[size_t(32 + i * 4 + 3)], 255);
        }
}

// ---- The plug-in --------------------------------------------------------------

class PlatterTurn : public ::testing::Test {
protected:
    kivo::host::PluginLibrary plugin = kivo::test::load("platter_turn");

    Image frame(const StereoBlock& block, int32_t w, int32_t h) { return kivo::test::render(plugin, block, w, h, 0xAB); }

    // Renders `block` and checks the frame against the reference stepped alike.
    void expect_frame(State& state, const StereoBlock& block, int32_t w, int32_t h) {
        reference_step(state, reference_level(block));
        const Image got = frame(block, w, h);
        const auto want = reference_picture(w, h, state.angle, state.arm);
        ASSERT_TRUE(got.bytes == want) << first_difference(want, got.bytes, w);
    }
};

TEST_F(PlatterTurn, FramesFollowTheStateUpdatesInOrder) {
    plugin.init(320, 200);
    State state;
    for (int i = 0; i < 30; ++i) expect_frame(state, kivo::test::music(512, uint32_t(i)), 320, 200);
    for (int i = 0; i < 5; ++i) expect_frame(state, kivo::test::silence(256), 320, 200);
}

TEST_F(PlatterTurn, OnePixelCanvasEndsInTheDiscColour) {
    plugin.init(1, 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(frame(kivo::test::music(64, 1), 1, 1).at(0, 0), (Pixel{230, 200, 60, 255}));
}

TEST_F(PlatterTurn, CentrePixelIsLabelShadedByTheAngle) {
    // Odd sides: the centre is column 50, row 30 (integer halves); the arm and
    // disc stay clear of it while the tip is near the rim.
    plugin.init(101, 61);
    State state;
    for (int i = 0; i < 4; ++i) {
        reference_step(state, 0.0f);
        const Image img = frame(kivo::test::silence(16), 101, 61);
        const int v = int(std::sin(-3.0f * state.angle) * 80.0f + 150.0f);
        EXPECT_EQ(img.at(50, 30),
                  (Pixel{uint8_t(v), uint8_t(int(0.4f * float(v))), uint8_t(int(float(v) * 0.2f)), 255}));
    }
}

TEST_F(PlatterTurn, PixelsAtExactlyTheRimAndTheLabelEdgeAreGrooves) {
    // A side of 50 gives R = 21 exactly; a side of 100 gives R = 42 and a label
    // edge of 14.7; find a size whose label edge is a whole number as well.
    int32_t side = 0;
    for (int32_t n = 2; n < 4000 && side == 0; ++n) {
        const float R = float(n) * 0.42f;
        const float Rl = 0.35f * R;
        if (R == std::floor(R) && Rl == std::floor(Rl) && Rl >= 1.0f) side = n;
    }
    ASSERT_NE(side, 0);
    const float R = float(side) * 0.42f;
    const int32_t rl = int32_t(0.35f * R);
    plugin.init(side, side);
    const Image img = frame(kivo::test::silence(8), side, side);
    const int32_t c = side / 2;
    for (int32_t dist : {int32_t(R), rl}) {
        const Pixel p = img.at(c + dist, c);
        EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << "distance " << dist << " is not grey";
        EXPECT_NE(p, (Pixel{14, 12, 16, 255})) << "distance " << dist << " is background";
    }
    EXPECT_EQ(img.at(c + int32_t(R) + 1, c), (Pixel{14, 12, 16, 255}));
}

TEST_F(PlatterTurn, SilenceFromInitBringsTheArmTipBackToTheRimAtFrame1667) {
    constexpr int32_t w = 96, h = 80;
    plugin.init(w, h);
    const StereoBlock quiet = kivo::test::silence(32);
    State state;
    auto tip_distance = [&](const Image& img) {  // from the centre of the disc's pixels
        double sx = 0, sy = 0;
        int n = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (img.at(x, y) == Pixel{230, 200, 60, 255}) sx += x, sy += y, ++n;
        return std::hypot(sx / n - w / 2, sy / n - h / 2);
    };
    double before = 0;
    for (int frame_no = 1; frame_no <= 1667; ++frame_no) {
        reference_step(state, 0.0f);
        const Image img = frame(quiet, w, h);
        if (frame_no == 1666) {
            before = tip_distance(img);
            ASSERT_GT(state.arm, 0.99f);
        }
        if (frame_no == 1667) {
            ASSERT_LT(state.arm, 0.01f);
            const float R = float(h) * 0.42f;
            EXPECT_NEAR(before, 0.15 * R, 1.5);
            EXPECT_NEAR(tip_distance(img), R, 1.5);
            EXPECT_EQ(img.bytes, reference_picture(w, h, state.angle, state.arm));
        }
    }
}

TEST_F(PlatterTurn, OppositeChannelsAreSilence) {
    plugin.init(64, 48);
    State state;
    StereoBlock loud = kivo::test::music(400, 3);
    for (size_t i = 0; i < loud.left.size(); ++i) loud.right[i] = -loud.left[i];
    for (int i = 0; i < 5; ++i) expect_frame(state, loud, 64, 48);
    EXPECT_EQ(state.smoothed, 0.0f);
}

TEST_F(PlatterTurn, EmptyBlockDecaysTheLevel) {
    plugin.init(64, 48);
    State state;
    for (int i = 0; i < 5; ++i) expect_frame(state, kivo::test::constant(100, 0.8f, 0.6f), 64, 48);
    const float old = state.smoothed;
    expect_frame(state, StereoBlock{}, 64, 48);
    EXPECT_EQ(state.smoothed, (0.0f - old) * 0.1f + old);
}

TEST_F(PlatterTurn, EmptyCanvasLeavesBufferAndAnimationAlone) {
    plugin.init(64, 48);
    State state;
    expect_frame(state, kivo::test::music(128, 2), 64, 48);
    const StereoBlock loud = kivo::test::constant(64, 0.9f, 0.9f);
    for (Size size : {Size{0, 48}, Size{64, 0}, Size{-5, 48}, Size{64, -1}, Size{0, 0}}) {
        std::vector<uint8_t> buffer(64 * 48 * 4, 0x5A);
        plugin.render(loud.left.data(), loud.right.data(), loud.count(), buffer.data(), size.w, size.h);
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0x5A; }));
    }
    expect_frame(state, kivo::test::music(128, 4), 64, 48);  // as if those calls had not happened
}

TEST_F(PlatterTurn, BadSamplesNeitherStopTheAnimationNorEscapeTheBuffer) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float huge = std::numeric_limits<float>::max();
    constexpr int32_t w = 50, h = 40;
    plugin.init(w, h);
    State state;
    const StereoBlock blocks[] = {kivo::test::constant(64, nan, nan), kivo::test::constant(64, inf, -inf),
                            kivo::test::constant(64, huge, huge), kivo::test::constant(64, 1e30f, 1e30f),
                            kivo::test::constant(64, nan, 0.5f), kivo::test::music(64, 9)};
    for (const StereoBlock& block : blocks) {
        reference_step(state, reference_level(block));
        std::vector<uint8_t> buffer(size_t(w * h * 4) + 128, 0xAB);
        plugin.render(block.left.data(), block.right.data(), block.count(), buffer.data() + 64, w, h);
        for (size_t i = 0; i < 64; ++i) ASSERT_EQ(buffer[i], 0xAB);
        for (size_t i = size_t(w * h * 4) + 64; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xAB);
        // NaN and infinities read as 0 and overflowing squares as silence: the
        // state moves on as the finite samples alone would have it.
        const std::vector<uint8_t> got(buffer.begin() + 64, buffer.begin() + 64 + w * h * 4);
        ASSERT_TRUE(got == reference_picture(w, h, state.angle, state.arm));
    }
}

// The built libraries at both lane widths, through their one dispatch, early
// and late in a song: silent frames on a 1 x 1 canvas turn the record past
// the angles where the label's and the sheen's shading change their way.
class PlatterTurnLanes : public ::testing::TestWithParam<LaneBuild> {
protected:
    kivo::host::PluginLibrary plugin = kivo::host::PluginLibrary::open(GetParam().file);
};

TEST_P(PlatterTurnLanes, FramesMatchTheReferenceFromTheStartTo2000Rad) {
    plugin.init(640, 480);
    State state;
    const StereoBlock quiet = kivo::test::silence(1);
    uint8_t pixel[4];
    int frames = 0;
    for (float stop : {0.0f, 63.9f, 64.2f, 383.9f, 384.2f, 511.9f, 512.2f, 700.0f, 2000.0f}) {
        while (state.angle < stop) {
            reference_step(state, 0.0f);
            plugin.render(quiet.left.data(), quiet.right.data(), 1, pixel, 1, 1);
        }
        for (Size size : {Size{640, 480}, Size{203, 317}}) {
            const StereoBlock block = kivo::test::music(800, uint32_t(++frames));
            reference_step(state, reference_level(block));
            const Image got = kivo::test::render(plugin, block, size.w, size.h, 0xAB);
            const auto want = reference_picture(size.w, size.h, state.angle, state.arm);
            ASSERT_TRUE(got.bytes == want) << "angle " << state.angle << " at " << size.w << " x " << size.h << ": "
                                           << first_difference(want, got.bytes, size.w);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lanes, PlatterTurnLanes, ::testing::ValuesIn(kivo::test::lane_builds("platter_turn")),
                         kivo::test::lanes_name<::testing::TestParamInfo<LaneBuild>>);

}  // namespace
