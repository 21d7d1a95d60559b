// A song's title and subtitle drawn once, with Pango on Cairo in a fontconfig
// font, on a translucent box that reads over any picture: any script,
// right-to-left text included, and text too long for its line ellipsised.
#pragma once

#include <cstddef>
#include <string>

#include "kviz/png_io.h"

namespace kivo::kviz {

// The most characters a --title or --subtitle takes; longer text on the
// command line is refused, a longer tag is cut to this (and then ellipsised
// like any text wider than its line).
inline constexpr size_t kMaxTextCharacters = 1000;

// The font used when none is named: fontconfig's own sans-serif choice.
inline constexpr const char* kDefaultFont = "sans-serif";

struct TitleText {
    std::string title;
    std::string subtitle;
    bool empty() const { return title.empty() && subtitle.empty(); }
};

// Throws UsageError naming `option` when `text` is not UTF-8 or longer than kMaxTextCharacters.
void check_option_text(const std::string& text, const char* option);

// A tag's text as it can be drawn: invalid UTF-8 replaced, cut to kMaxTextCharacters.
std::string drawable_tag(const std::string& text);

// The fontconfig name `name` if an installed font answers to it (a family,
// "family:style", or a generic name such as sans-serif); throws UsageError
// naming the font fontconfig would fall back to otherwise.
void check_font(const std::string& name);

// The text drawn into a `width` x `height` overlay, premultiplied RGBA: the
// title on the first line, the subtitle smaller below it.
RgbaImage draw_title(const TitleText& text, const std::string& font, int32_t width, int32_t height);

}  // namespace kivo::kviz
