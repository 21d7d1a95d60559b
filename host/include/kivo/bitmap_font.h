// A tiny built-in 5x7 font for the labels kviz draws and the OBS module's
// message frame, so neither needs a font library. It has upper-case letters
// (lower case is drawn as upper case), digits and the punctuation of the
// host's messages (quotes, commas, brackets, ...); other characters are drawn
// as blanks.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kivo::host {

inline constexpr int32_t kGlyphWidth = 5;
inline constexpr int32_t kGlyphHeight = 7;
inline constexpr int32_t kGlyphAdvance = 6;

// The width in pixels that draw_text covers with `text`.
int32_t text_width(std::string_view text, int32_t scale);

// Draws opaque text with its top-left corner at (x, y) onto an RGBA buffer of
// width x height pixels, top row first, clipped to it.
void draw_text(uint8_t* pixels, int32_t width, int32_t height, int32_t x, int32_t y, std::string_view text,
               int32_t scale, std::array<uint8_t, 3> colour);

}  // namespace kivo::host
