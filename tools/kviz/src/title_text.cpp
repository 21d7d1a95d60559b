/*
 * Checks text and font names, and draws a title and subtitle on a translucent rounded box.
 * check_option_text refuses unsuitable text with an error, while drawable_tag repairs and shortens
 * it instead. check_font asks fontconfig whether a family is installed; draw_title lays out the
 * lines with Pango on a cairo surface and copies the pixels into an RgbaImage. Those last two hold
 * gTextMutex while they use the shared font set-up.
 */
#include "kviz/title_text.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>

#include "kviz/error.h"

namespace kivo::kviz {

namespace {

// Shares of the box's height: the padding, the title's and the subtitle's
// letters, and the corner's radius; the box's and the shadow's opacity.
constexpr double kPaddingShare = 0.08;
constexpr double kTitleShare = 0.40;
// Used when only one of the two lines is given.
constexpr double kTitleAloneShare = 0.50;
constexpr double kSubtitleShare = 0.27;
constexpr double kCornerShare = 0.12;
constexpr double kBoxOpacity = 0.55;
constexpr double kShadowOpacity = 0.7;
// draw_line multiplies this by 4, so the shadow's offset is 0.08 of the letter size and at least
// one pixel: 4 pixels for size 50.
constexpr double kShadowShare = 0.02;

// Names fontconfig answers with a font of its choosing, never a family of that name.
constexpr std::array<const char*, 8> kGenericFonts = {"sans-serif", "sans", "serif", "monospace",
                                                      "mono", "system-ui", "cursive", "fantasy"};

// Fontconfig and Pango's font map are set up once for the process; songs
// rendered at once take turns to lay out their text.
std::mutex gTextMutex;

template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using Pattern = std::unique_ptr<FcPattern, Freer<FcPattern, FcPatternDestroy>>;

// The string fontconfig returns belongs to the pattern, so it is copied out here. A pattern
// without a family gives an empty string.
std::string family_of(FcPattern* pattern) {
    FcChar8* family = nullptr;
    if (FcPatternGetString(pattern, FC_FAMILY, 0, &family) != FcResultMatch || family == nullptr) return {};
    return reinterpret_cast<const char*>(family);
}

void draw_line(cairo_t* cairo, PangoLayout* layout, const std::string& text, const std::string& font, double size,
               double x, double y, double width) {
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, font.c_str());
    pango_font_description_set_weight(description, PANGO_WEIGHT_BOLD);
    // An absolute size is in device units, so the letters follow the box's pixels and not a screen
    // resolution.
    pango_font_description_set_absolute_size(description, std::max(1.0, size) * PANGO_SCALE);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    // Keeps a line break inside the text from starting a second line over what is drawn below.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    pango_layout_set_width(layout, static_cast<int>(std::max(1.0, width) * PANGO_SCALE));
    pango_layout_set_text(layout, text.c_str(), -1);
    // The shadow is drawn first, so that the white letters lie on top of it.
    const double shadow = std::max(1.0, size * kShadowShare * 4);
    cairo_set_source_rgba(cairo, 0, 0, 0, kShadowOpacity);
    cairo_move_to(cairo, x + shadow, y + shadow);
    pango_cairo_show_layout(cairo, layout);
    cairo_set_source_rgb(cairo, 1, 1, 1);
    cairo_move_to(cairo, x, y);
    pango_cairo_show_layout(cairo, layout);
}

}  // namespace

void check_option_text(const std::string& text, const char* option) {
    // Given an explicit length, this check also refuses a NUL byte inside the text.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        throw UsageError(std::string("invalid ") + option + ": the text is not UTF-8");
    }
    const size_t characters = static_cast<size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
    if (characters > kMaxTextCharacters) {
        throw UsageError(std::string(option) + " is " + std::to_string(characters) + " characters long; it takes at most " +
                         std::to_string(kMaxTextCharacters) + " (a line shows far fewer, ellipsised)");
    }
}

std::string drawable_tag(const std::string& text) {
    // Invalid bytes become replacement characters. The result is a new string that must go back to
    // g_free.
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out = valid;
    g_free(valid);
    if (static_cast<size_t>(g_utf8_strlen(out.data(), -1)) > kMaxTextCharacters) {
        // Finds the byte where the character limit falls, so the cut cannot split a multi-byte
        // character.
        const gchar* end = g_utf8_offset_to_pointer(out.data(), static_cast<glong>(kMaxTextCharacters));
        out.resize(static_cast<size_t>(end - out.data()));
    }
    return out;
}

void check_font(const std::string& name) {
    const std::lock_guard<std::mutex> lock(gTextMutex);
    // Fontconfig answers these with a family of another name, which the comparison below would
    // refuse.
    for (const char* generic : kGenericFonts)
        if (g_ascii_strcasecmp(name.c_str(), generic) == 0) return;
    Pattern wanted(FcNameParse(reinterpret_cast<const FcChar8*>(name.c_str())));
    // Read before the substitutions below, which can add other families to the pattern.
    const std::string family = wanted ? family_of(wanted.get()) : std::string();
    if (family.empty()) throw UsageError("invalid --font '" + name + "': expected a font's name, e.g. 'DejaVu Sans'");
    FcConfigSubstitute(nullptr, wanted.get(), FcMatchPattern);
    FcDefaultSubstitute(wanted.get());
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(nullptr, wanted.get(), &result));
    if (!match) throw UsageError("font '" + name + "' is not installed, and no font is there to fall back to");
    FcChar8* found = nullptr;
    // FcFontMatch returns the nearest font even when the wanted one is absent, so the names must
    // be compared. A font can carry several family names, and a match with any of them will do.
    for (int i = 0; FcPatternGetString(match.get(), FC_FAMILY, i, &found) == FcResultMatch; ++i) {
        if (FcStrCmpIgnoreCase(found, reinterpret_cast<const FcChar8*>(family.c_str())) == 0) return;
    }
    throw UsageError("font '" + family + "' is not installed; the nearest is '" + family_of(match.get()) +
                     "' (--font '" + family_of(match.get()) + "' to take it; fc-list lists what is installed)");
}

RgbaImage draw_title(const TitleText& text, const std::string& font, int32_t width, int32_t height) {
    RgbaImage out(width, height);
    if (text.empty() || width < 1 || height < 1) return out;
    const std::lock_guard<std::mutex> lock(gTextMutex);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cairo = cairo_create(surface);
    // The box, with rounded corners.
    const double r = std::min(width, height) * kCornerShare;
    cairo_new_sub_path(cairo);
    // Cairo joins each arc to the end of the one before with a straight line, and those lines form
    // the sides.
    cairo_arc(cairo, width - r, r, r, -G_PI / 2, 0);
    cairo_arc(cairo, width - r, height - r, r, 0, G_PI / 2);
    cairo_arc(cairo, r, height - r, r, G_PI / 2, G_PI);
    cairo_arc(cairo, r, r, r, G_PI, 3 * G_PI / 2);
    cairo_close_path(cairo);
    cairo_set_source_rgba(cairo, 0, 0, 0, kBoxOpacity);
    cairo_fill(cairo);

    PangoLayout* layout = pango_cairo_create_layout(cairo);
    const double pad = std::max(1.0, height * kPaddingShare);
    const double line_width = width - 2 * pad;
    // A subtitle without a title takes the title's place and size.
    const std::string& first = text.title.empty() ? text.subtitle : text.title;
    const bool two = !text.title.empty() && !text.subtitle.empty();
    // For a height of 100, two lines give a padding of 8, a title of size 40 at 8 and a subtitle
    // of size 27 at 8 + 50 = 58, ending near 90. A single line has size 50 and starts at (100 -
    // 60) / 2 = 20.
    const double title_size = height * (two ? kTitleShare : kTitleAloneShare);
    // Letters take about 1.2 times their size in height.
    const double title_y = two ? pad : (height - title_size * 1.2) / 2;
    draw_line(cairo, layout, first, font, title_size, pad, title_y, line_width);
    if (two) {
        draw_line(cairo, layout, text.subtitle, font, height * kSubtitleShare, pad, pad + title_size * 1.25, line_width);
    }
    g_object_unref(layout);
    cairo_destroy(cairo);
    // Drawing must be flushed before the surface's memory is read directly.
    cairo_surface_flush(surface);

    // Cairo's ARGB32 is premultiplied, one native-endian 32-bit word a pixel.
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // Rows are found by the stride, which may be larger than width * 4.
    const int stride = cairo_image_surface_get_stride(surface);
    for (int32_t y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
        uint8_t* to = &out.pixels[size_t(y) * size_t(width) * 4];
        for (int32_t x = 0; x < width; ++x) {
            // Shifting the whole word gives the same result on either byte order: 0x80402010
            // becomes the bytes 40 20 10 80. The colours stay premultiplied by alpha in the
            // returned image.
            const uint32_t p = row[x];
            to[4 * x + 0] = uint8_t(p >> 16);
            to[4 * x + 1] = uint8_t(p >> 8);
            to[4 * x + 2] = uint8_t(p);
            to[4 * x + 3] = uint8_t(p >> 24);
        }
    }
    // The pixel data belongs to the surface, so this must wait until the copy is done.
    cairo_surface_destroy(surface);
    return out;
}

}  // namespace kivo::kviz
