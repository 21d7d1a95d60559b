// fill_pixels takes the string store from a run length on and vector stores
// below it, overlapping at the end of the run: either way exactly `count`
// pixels of the colour, none beyond, at any byte offset.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "plugin_support.h"

namespace {

TEST(FillPixels, WritesExactlyTheRunAtEveryLengthAndOffset) {
    constexpr uint32_t kColour = kivo::rgba_word(8, 10, 8);
    constexpr uint8_t kGuard = 0x5A;
    constexpr size_t kLong = kivo::kStringFillPixels;
    const size_t counts[] = {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 64, kLong - 1, kLong, kLong + 1, 3 * kLong + 5};
    for (const size_t count : counts) {
        for (const size_t offset : {size_t{0}, size_t{1}, size_t{4}, size_t{12}}) {
            std::vector<uint8_t> buffer(offset + count * 4 + 64, kGuard);
            kivo::fill_pixels(buffer.data() + offset, count, kColour);
            for (size_t i = 0; i < buffer.size(); ++i) {
                uint8_t want = kGuard;
                if (i >= offset && i < offset + count * 4) {
                    uint32_t word = kColour;
                    want = reinterpret_cast<const uint8_t*>(&word)[(i - offset) % 4];
                }
                ASSERT_EQ(buffer[i], want) << count << " pixels at offset " << offset << ", byte " << i;
            }
        }
    }
}

}  // namespace
