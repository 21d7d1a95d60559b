// The canvas's own rules: the fade of a byte, the vector fade against the
// float product, and what sizing does to the storage.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "trail_canvas.h"

#if KIVO_SANITIZED
// A canvas larger than any memory must come back as a failed allocation, as
// the C library reports it, not as a sanitizer abort. The option holds for the
// whole executable, the plug-ins it loads included.
extern "C" __attribute__((used)) const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace kivo {
namespace {

constexpr FadeRule kGlowFade{0.8f};
constexpr FadeRule kHaloFade{0.82f};

TEST(Fade, OneByteWithEachFactor) {
    const struct {
        uint8_t value, halo, glow;
    } cases[] = {{255, 209, 204}, {100, 82, 80}, {50, 41, 40}, {1, 0, 0}, {0, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(kHaloFade.by_integer(c.value), c.halo) << int(c.value);
        EXPECT_EQ(kGlowFade.by_integer(c.value), c.glow) << int(c.value);
    }
}

int passes_until_dark(const FadeRule& fade) {
    int passes = 0;
    for (uint8_t v = 255; v != 0; v = fade.by_integer(v)) ++passes;
    return passes;
}

TEST(Fade, FullBrightnessDiesOut) {
    EXPECT_EQ(passes_until_dark(kGlowFade), 21);
    EXPECT_EQ(passes_until_dark(kHaloFade), 23);
}

// The lane widths this machine can run.
std::vector<cpu::Lanes> runnable_lanes() {
    std::vector<cpu::Lanes> lanes{cpu::Lanes::baseline};
    if (cpu::widest_lanes() == cpu::Lanes::avx2) lanes.push_back(cpu::Lanes::avx2);
    return lanes;
}

// Every byte value in every lane of the vector loop and in the scalar tail,
// with runs of opaque black (which the vector loop leaves unstored) and of
// fresh transparent black (which must still become opaque) between them:
// the canvas and the frame both get trunc(v * factor), alpha 255.
template <uint32_t Multiplier, uint32_t Shift>
void expect_fade_matches_float(const FadeRule& fade) {
    constexpr size_t kPixels = 256 + 64 + 5;  // not a whole number of vectors
    // Streamed stores into the frame at every pixel alignment within 32 bytes,
    // and at an address that is no pixel's, where the fade takes plain stores.
    struct Out {
        bool stream;
        size_t offset;
    };
    const Out outs[] = {{false, 0}, {true, 0}, {true, 4}, {true, 12}, {true, 28}, {true, 1}};
    for (const cpu::Lanes lanes : runnable_lanes()) {
        for (const Out out : outs) {
            for (size_t offset = 0; offset < 4; ++offset) {
                std::vector<uint8_t> canvas(kPixels * 4), source(kPixels * 4);
                alignas(32) static uint8_t frame_bytes[kPixels * 4 + 64];
                uint8_t* frame = frame_bytes + out.offset;
                std::memset(frame_bytes, 0xAA, sizeof frame_bytes);
                for (size_t i = 0; i < source.size(); ++i) {
                    const size_t pixel = i / 4;
                    const bool black = pixel % 40 >= 24;  // 16 black pixels in every 40
                    const uint8_t alpha = pixel % 80 < 40 ? 255 : 0;
                    source[i] = black ? (i % 4 == 3 ? alpha : 0) : uint8_t(pixel + offset * 67 + i % 4 * 29);
                }
                canvas = source;
                fade_pixels_on<Multiplier, Shift>(lanes, canvas.data(), frame, canvas.size(), out.stream);
                const std::string where = std::string(lanes == cpu::Lanes::avx2 ? "avx2" : "baseline") +
                                          " lanes, frame at +" + std::to_string(out.offset) +
                                          (out.stream ? " streamed" : "");
                for (size_t i = 0; i < source.size(); ++i) {
                    const uint8_t expected = i % 4 == 3 ? 255 : uint8_t(float(source[i]) * fade.factor);
                    ASSERT_EQ(canvas[i], expected) << "byte " << i << " from " << int(source[i]) << ", " << where;
                }
                ASSERT_EQ(0, std::memcmp(frame, canvas.data(), canvas.size())) << where;
                for (size_t i = 0; i < out.offset; ++i) ASSERT_EQ(frame_bytes[i], 0xAA) << where;
                for (size_t i = out.offset + canvas.size(); i < sizeof frame_bytes; ++i)
                    ASSERT_EQ(frame_bytes[i], 0xAA) << where;
            }
        }
    }
}

TEST(Fade, VectorFadeEqualsTheFloatProductForEveryByte) {
    expect_fade_matches_float<kGlowFade.multiplier, kGlowFade.shift>(kGlowFade);
    expect_fade_matches_float<kHaloFade.multiplier, kHaloFade.shift>(kHaloFade);
}

// The fade writes the canvas back only where it changes: a frame faded from a
// canvas of lit and black pixels is the canvas, pass after pass.
TEST(Fade, FrameEqualsTheCanvasAfterEachPass) {
    TrailCanvas canvas;
    const int32_t width = 1000, height = 11;
    canvas.size_to(width, height);
    for (size_t i = 0; i < canvas.byte_count; ++i) canvas.storage[i] = i / 4 % 3 == 0 ? uint8_t(i * 7 % 251) : 0;
    std::vector<uint8_t> frame(canvas.byte_count, 0x5C);
    for (int pass = 0; pass < 3; ++pass) {
        canvas.fade_into<kGlowFade.multiplier, kGlowFade.shift>(frame.data());
        ASSERT_EQ(0, std::memcmp(frame.data(), canvas.storage, canvas.byte_count)) << "pass " << pass;
    }
}

bool all_zero(const TrailCanvas& canvas) {
    for (size_t i = 0; i < canvas.byte_count; ++i)
        if (canvas.storage[i] != 0) return false;
    return true;
}

TEST(CanvasSizing, ClearsAndReusesStorageThatFits) {
    TrailCanvas canvas;
    canvas.size_to(16, 8);
    ASSERT_EQ(canvas.byte_count, 16u * 8 * 4);
    const uint8_t* first = canvas.storage;
    std::memset(canvas.storage, 0x77, canvas.byte_count);

    canvas.size_to(16, 8);  // the same size clears too
    EXPECT_TRUE(all_zero(canvas));
    std::memset(canvas.storage, 0x77, canvas.byte_count);

    canvas.size_to(4, 3);  // smaller: same storage, never shrunk
    EXPECT_EQ(canvas.storage, first);
    EXPECT_EQ(canvas.byte_count, 4u * 3 * 4);
    EXPECT_EQ(canvas.capacity, 16u * 8 * 4);
    EXPECT_TRUE(all_zero(canvas));

    canvas.size_to(20, 10);  // larger: storage of exactly the new size
    EXPECT_EQ(canvas.capacity, 20u * 10 * 4);
    EXPECT_EQ(canvas.byte_count, 20u * 10 * 4);
    EXPECT_TRUE(all_zero(canvas));
}

TEST(CanvasSizing, EmptyingKeepsStorageAndSize) {
    TrailCanvas canvas;
    canvas.size_to(16, 8);
    const uint8_t* storage = canvas.storage;
    canvas.make_empty();
    EXPECT_TRUE(canvas.empty());
    EXPECT_FALSE(canvas.contains(0, 0));
    EXPECT_EQ(canvas.storage, storage);
    EXPECT_EQ(canvas.gW, 16);
    EXPECT_EQ(canvas.gH, 8);
}

// Sizes that can never be drawn (a side below 1; two negative sides would
// otherwise ask for a large positive byte count), or none that storage could hold: the sizes are
// recorded, the canvas is empty, and the storage already held is kept.
TEST(CanvasSizing, SizeWithoutStorageLeavesTheCanvasEmpty) {
    const struct {
        int32_t width, height;
    } cases[] = {{0, 480}, {640, 0}, {-3, 7}, {7, -3}, {INT32_MIN, 1}, {-3, -7}, {INT32_MIN, -1},
                 {INT32_MAX, INT32_MAX}, {INT32_MAX, 1 << 30}};
    for (const auto& c : cases) {
        TrailCanvas canvas;
        canvas.size_to(8, 8);
        const uint8_t* storage = canvas.storage;
        canvas.size_to(c.width, c.height);
        EXPECT_TRUE(canvas.empty()) << c.width << " x " << c.height;
        EXPECT_EQ(canvas.gW, c.width);
        EXPECT_EQ(canvas.gH, c.height);
        EXPECT_EQ(canvas.storage, storage);
        EXPECT_FALSE(canvas.contains(0, 0));
        canvas.size_to(8, 8);  // a later sizing works again
        EXPECT_EQ(canvas.byte_count, 8u * 8 * 4);
    }
}

}  // namespace
}  // namespace kivo
