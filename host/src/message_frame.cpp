#include "kivo/message_frame.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "kivo/bitmap_font.h"

namespace kivo::host {

namespace {

constexpr std::array<uint8_t, 4> kBackground = {24, 22, 30, 255};
constexpr std::array<uint8_t, 3> kTitleColour = {255, 196, 64};
constexpr std::array<uint8_t, 3> kReasonColour = {220, 220, 220};
// Glyphs grow with the frame, from one pixel per dot up to a 640-pixel width.
constexpr int32_t kWidthPerScale = 640;
constexpr int32_t kMarginGlyphs = 2;
constexpr int32_t kLineGap = 3;

// The end of the next line of at most `columns` characters, broken after a
// space or a slash where there is one.
size_t line_end(std::string_view text, size_t from, size_t columns) {
    if (text.size() - from <= columns) return text.size();
    const std::string_view window = text.substr(from, columns);
    const size_t cut = window.find_last_of(" /");
    return from + (cut == std::string_view::npos || cut == 0 ? columns : cut + 1);
}

// Draws `text` wrapped at `columns` from row `y`; returns the row below it.
int32_t draw_wrapped(uint8_t* pixels, int32_t width, int32_t height, int32_t x, int32_t y, std::string_view text,
                     int32_t scale, size_t columns, std::array<uint8_t, 3> colour) {
    for (size_t from = 0; from < text.size() && y < height;) {
        const size_t end = line_end(text, from, columns);
        draw_text(pixels, width, height, x, y, text.substr(from, end - from), scale, colour);
        y += (kGlyphHeight + kLineGap) * scale;
        from = end;
        while (from < text.size() && text[from] == ' ') ++from;
    }
    return y;
}

}  // namespace

void draw_message_frame(uint8_t* pixels, int32_t width, int32_t height, std::string_view title,
                        std::string_view reason) {
    if (width < 1 || height < 1) return;
    const size_t count = size_t(width) * size_t(height);
    for (size_t i = 0; i < count; ++i) std::copy(kBackground.begin(), kBackground.end(), pixels + i * 4);
    const int32_t scale = std::max(1, width / kWidthPerScale);
    const int32_t margin = kMarginGlyphs * kGlyphAdvance * scale;
    const int32_t columns = std::max(1, (width - 2 * margin) / (kGlyphAdvance * scale));
    int32_t y = margin;
    y = draw_wrapped(pixels, width, height, margin, y, title, scale, size_t(columns), kTitleColour);
    draw_wrapped(pixels, width, height, margin, y + kLineGap * scale, reason, scale, size_t(columns), kReasonColour);
}

}  // namespace kivo::host
