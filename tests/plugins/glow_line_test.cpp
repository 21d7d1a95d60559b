// Glow Line: where the samples land, what the pen leaves on the canvas, how the
// trace fades, and that only the left channel is ever read.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "line_walk.h"

namespace kivo::test {
namespace {

constexpr Pixel kBlack{0, 0, 0, 255};

const host::PluginLibrary& plugin() {
    static const host::PluginLibrary library = load("glow_line");
    return library;
}

// A fresh canvas of the given size, then one frame.
Image first_frame(const StereoBlock& block, int32_t width, int32_t height) {
    plugin().init(width, height);
    return render(plugin(), block, width, height, 0xAA);
}

StereoBlock samples(std::vector<float> left) {
    StereoBlock b;
    b.right.assign(left.size(), 0.75f);
    b.left = std::move(left);
    return b;
}

// One letter per pixel: what the marks of one frame leave on a black canvas.
const std::map<char, Pixel> kLegend = {
    {'.', kBlack},
    {'C', {60, 255, 120, 255}},   // one core mark
    {'D', {120, 255, 240, 255}},  // two core marks
    {'3', {180, 255, 255, 255}},  // three core marks
    {'f', {30, 127, 60, 255}},    // one fringe mark
    {'F', {60, 254, 120, 255}},   // two fringe marks
    {'r', {90, 255, 180, 255}},   // a core and a fringe, or three fringes
};

std::vector<std::string> picture(const Image& image) {
    std::vector<std::string> rows;
    for (int32_t y = 0; y < image.height; ++y) {
        std::string row;
        for (int32_t x = 0; x < image.width; ++x) {
            char letter = '?';
            for (const auto& [name, pixel] : kLegend)
                if (image.at(x, y) == pixel) letter = name;
            row += letter;
        }
        rows.push_back(row);
    }
    return rows;
}

struct SmallTrace {
    const char* what;
    int32_t width, height;
    std::vector<float> left;
    std::vector<std::string> expected;
};

// Each segment includes both ends, so inner points get the pen twice; the
// fringes fall to the right and below, never outside the canvas.
TEST(GlowLinePen, MarksOfOneFrameOnBlack) {
    const SmallTrace cases[] = {
        {"diagonal down", 5, 5, {1.0f, -1.0f}, {"DF...", "FCf..", ".fCf.", "..fCf", "...fC"}},
        {"diagonal up", 5, 5, {-1.0f, 1.0f}, {"....C", "...CF", "..CF.", ".CF..", "Dr..."}},
        {"rightward run", 8, 3, {0.0f, 0.0f}, {"........", "DDrrrrrr", "Ffffffff"}},
        {"one column", 1, 5, {0.0f, 0.0f, 0.0f}, {".", ".", "3", "r", "."}},
        {"one row", 5, 1, {0.0f, 0.0f}, {"DDrrr"}},
    };
    for (const SmallTrace& c : cases)
        EXPECT_EQ(picture(first_frame(samples(c.left), c.width, c.height)), c.expected) << c.what;
}

TEST(GlowLinePen, MarksAddUpOverTheFadedTrailAndSaturate) {
    const StereoBlock block = samples({1.0f, -1.0f});
    first_frame(block, 5, 5);
    const Image second = render(plugin(), block, 5, 5);
    // Faded to (96, 204, 192), then two core marks: B saturates.
    EXPECT_EQ(second.at(0, 0), (Pixel{216, 255, 255, 255}));
    // Faded to (48, 203, 96), then two fringe marks: G saturates.
    EXPECT_EQ(second.at(1, 0), (Pixel{108, 255, 216, 255}));
    EXPECT_EQ(second.at(2, 1), (Pixel{54, 228, 108, 255}));
    EXPECT_EQ(second.at(4, 0), kBlack);
}

// The rows in one column of a flat trace that hold a core mark (only a core sets G to 255 there).
std::set<int32_t> core_rows(const Image& image, int32_t x) {
    std::set<int32_t> rows;
    for (int32_t y = 0; y < image.height; ++y)
        if (image.at(x, y)[1] == 255) rows.insert(y);
    return rows;
}

TEST(GlowLineMapping, SampleValueGivesTheRow) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const struct {
        float sample;
        int32_t row;
    } cases[] = {
        {1.0f, 39},   {0.5f, 140},  {0.0f, 240},  {-0.5f, 340}, {-1.0f, 441},
        {1.2f, 0},    {-1.2f, 479}, {3e38f, 0},   {-3e38f, 479},  // clamped
        {std::nanf(""), 240}, {kInf, 240}, {-kInf, 240},          // not a number: silence
    };
    for (const auto& c : cases) {
        const Image image = first_frame(constant(512, c.sample, 0.0f), 640, 480);
        EXPECT_EQ(core_rows(image, 320), std::set<int32_t>{c.row}) << "sample " << c.sample;
        EXPECT_TRUE(all_opaque(image));
    }
}

TEST(GlowLineMapping, SamplesSpreadAcrossTheWholeWidth) {
    // Alternating full swings put the even samples' cores on row 39 and the
    // odd ones' on row 441; the steep segments between them touch neither row elsewhere.
    std::vector<float> left(512);
    for (size_t i = 0; i < left.size(); ++i) left[i] = i % 2 == 0 ? 1.0f : -1.0f;
    const Image image = first_frame(samples(left), 640, 480);
    std::vector<int32_t> columns;
    for (int32_t x = 0; x < 640; ++x) {
        const bool top = image.at(x, 39)[1] == 255;
        const bool bottom = image.at(x, 441)[1] == 255;
        EXPECT_FALSE(top && bottom) << x;
        if (top || bottom) columns.push_back(x);
    }
    ASSERT_EQ(columns.size(), 512u);
    EXPECT_EQ(std::vector<int32_t>(columns.begin(), columns.begin() + 6), (std::vector<int32_t>{0, 1, 2, 3, 5, 6}));
    EXPECT_EQ(std::vector<int32_t>(columns.end() - 3, columns.end()), (std::vector<int32_t>{636, 637, 639}));
    for (size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(columns[i], int32_t(float(i) / 511.0f * 639.0f)) << "sample " << i;
        EXPECT_EQ(image.at(columns[i], i % 2 == 0 ? 39 : 441)[1], 255) << "sample " << i;
    }
}

TEST(GlowLineMapping, TwoSamplesGiveOneSegmentAcrossTheFrame) {
    const Image image = first_frame(samples({1.0f, -1.0f}), 640, 480);
    std::vector<std::pair<int64_t, int64_t>> walked;
    walk_line_plain(0, 39, 639, 441, [&](int64_t x, int64_t y) { walked.emplace_back(x, y); });
    std::vector<std::pair<int64_t, int64_t>> cores;
    for (int32_t y = 0; y < 480; ++y)
        for (int32_t x = 0; x < 640; ++x)
            if (image.at(x, y)[1] == 255) cores.emplace_back(x, y);
    // In the order the scan above finds them: row by row.
    std::sort(walked.begin(), walked.end(),
              [](auto a, auto b) { return a.second != b.second ? a.second < b.second : a.first < b.first; });
    EXPECT_EQ(cores, walked);
}

// Below two samples nothing is drawn: the frame is the last one faded once.
TEST(GlowLineTrail, FewerThanTwoSamplesOnlyFade) {
    for (const int32_t n : {1, 0, -5}) {
        Image previous = first_frame(music(700, 4), 64, 48);
        const StereoBlock short_block = constant(n > 0 ? n : 0, 0.9f, 0.9f);
        for (int frame = 0; frame < 3; ++frame) {
            Image image(64, 48, 0xAA);
            plugin().render(short_block.left.data(), short_block.right.data(), n, image.data(), 64, 48);
            for (size_t i = 0; i < image.bytes.size(); ++i) {
                const uint8_t expected = i % 4 == 3 ? 255 : uint8_t(previous.bytes[i] * 4 / 5);
                ASSERT_EQ(image.bytes[i], expected) << "n " << n << ", frame " << frame << ", byte " << i;
            }
            previous = image;
        }
    }
}

TEST(GlowLineTrail, AfterglowDiesOutAfterTwentyOneFrames) {
    const Image first = first_frame(samples({0.0f, 0.0f}), 8, 3);
    ASSERT_EQ(first.at(0, 1)[1], 255);
    const std::vector<uint8_t> expected = {204, 163, 130, 104, 83, 66, 52, 41, 32, 25, 20,
                                           16,  12,  9,   7,   5,  4,  3,  2,  1,  0};
    std::vector<uint8_t> seen;
    Image image;
    for (size_t frame = 0; frame < expected.size(); ++frame) {
        image = render(plugin(), silence(0), 8, 3);
        seen.push_back(image.at(0, 1)[1]);
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(picture(image), (std::vector<std::string>{"........", "........", "........"}));
}

// A page that faults on any access: `right` must never be touched.
TEST(GlowLineInput, RightChannelIsNeverRead) {
    const long page = sysconf(_SC_PAGESIZE);
    void* guard = mmap(nullptr, size_t(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(guard, MAP_FAILED);
    const StereoBlock block = music(900, 8);
    const Image with_right = first_frame(block, 320, 200);
    plugin().init(320, 200);
    Image without_right(320, 200, 0xAA);
    plugin().render(block.left.data(), static_cast<const float*>(guard), block.count(), without_right.data(), 320,
                    200);
    EXPECT_EQ(without_right, with_right);
    munmap(guard, size_t(page));
}

}  // namespace
}  // namespace kivo::test
