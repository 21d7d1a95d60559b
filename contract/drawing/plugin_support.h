// Small helpers every plug-in shares: the info record and conversions that are
// defined for every float. Header-only, no C++ runtime needed.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kivo_viz.h"

namespace kivo {

inline constexpr char kAuthor[] = "Kivo Zelmora";
inline constexpr char kVersion[] = "1.0";
inline constexpr int32_t kTailValue = 1;

// Writes all 148 bytes of the record and nothing beyond it.
inline void fill_info(kivo_viz_info* info, const char* name) {
    kivo_viz_info record;
    std::memset(&record, 0, sizeof record);
    std::strncpy(record.name, name, sizeof record.name - 1);
    std::memcpy(record.author, kAuthor, sizeof kAuthor);
    std::memcpy(record.version, kVersion, sizeof kVersion);
    record.tail_value = kTailValue;
    std::memcpy(info, &record, sizeof record);
}

// Truncation toward zero, saturating at the int32 range; NaN gives 0.
// A plain static_cast is undefined behaviour outside the range.
constexpr int32_t trunc_to_i32(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

constexpr bool is_finite(float v) {
    return v == v && v - v == 0.0f;
}

// A sample that is not a finite number is read as silence.
constexpr float finite_or_zero(float v) {
    return is_finite(v) ? v : 0.0f;
}

// The mono mix of one stereo sample pair. Non-finite samples are read as 0, and
// so is a mix of two huge samples whose sum overflows.
constexpr float mono_sample(float left, float right) {
    return finite_or_zero((finite_or_zero(left) + finite_or_zero(right)) * 0.5f);
}

// A colour byte from a float that is in 0..255 by construction; the clamp only
// keeps the conversion defined should the state ever leave that range.
constexpr uint8_t trunc_to_byte(float v) {
    const int32_t i = trunc_to_i32(v);
    return static_cast<uint8_t>(i < 0 ? 0 : (i > 255 ? 255 : i));
}

// A pixel as the 32-bit word that holds its R, G, B, A bytes in memory order.
static_assert(std::endian::native == std::endian::little, "pixel words assume a little-endian machine");
constexpr uint32_t rgba_word(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    return uint32_t{r} | uint32_t{g} << 8 | uint32_t{b} << 16 | uint32_t{a} << 24;
}

inline void store_pixel(uint8_t* pixel, uint32_t word) {
    std::memcpy(pixel, &word, sizeof word);
}

// From this many pixels on, the processor's string store fills a run faster
// than vector stores do, inside the cache and out of it: it needs no read of
// the lines it fills whole. Measured on runs in the cache, against 16- and
// 32-byte store loops; memset takes the same way from 2 KB on.
inline constexpr size_t kStringFillPixels = 512;

// Writes `count` pixels of one colour starting at `pixels`. Shorter runs go in
// stores of eight pixels (four below eight), the last one overlapping the one
// before it, so no run ends in a loop over single pixels.
inline void fill_pixels(uint8_t* pixels, size_t count, uint32_t word) {
#if defined(__x86_64__)
    if (count >= kStringFillPixels) {
        asm volatile("rep stosl" : "+D"(pixels), "+c"(count) : "a"(word) : "memory");
        return;
    }
#endif
    using Eight = uint32_t __attribute__((vector_size(32)));
    using Four = uint32_t __attribute__((vector_size(16)));
    if (count >= 8) {
        const Eight eight = Eight{} + word;
        for (size_t i = 0; i + 8 < count; i += 8) std::memcpy(pixels + i * 4, &eight, sizeof eight);
        std::memcpy(pixels + (count - 8) * 4, &eight, sizeof eight);
    } else if (count >= 4) {
        const Four four = Four{} + word;
        std::memcpy(pixels, &four, sizeof four);
        std::memcpy(pixels + (count - 4) * 4, &four, sizeof four);
    } else {
        for (size_t i = 0; i < count; ++i) store_pixel(pixels + i * 4, word);
    }
}

}  // namespace kivo
