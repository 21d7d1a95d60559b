// A tiny built-in 5x7 font for labels on the contact sheet, so no font library is needed.
// It has upper-case letters (lower case is drawn as upper case), digits and a
// little punctuation; other characters are drawn as blanks.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "kviz/png_io.h"

namespace kivo::kviz {

inline constexpr int32_t kGlyphWidth = 5;
inline constexpr int32_t kGlyphHeight = 7;
inline constexpr int32_t kGlyphAdvance = 6;

int32_t text_width(std::string_view text, int32_t scale);

// Draws opaque text with its top-left corner at (x, y), clipped to the image.
void draw_text(RgbaImage& image, int32_t x, int32_t y, std::string_view text, int32_t scale,
               std::array<uint8_t, 3> colour);
// The same onto any RGBA buffer of width x height pixels.
void draw_text(uint8_t* pixels, int32_t width, int32_t height, int32_t x, int32_t y, std::string_view text,
               int32_t scale, std::array<uint8_t, 3> colour);

}  // namespace kivo::kviz
