// The label font: its width, its case folding, every character of the host's
// own messages, and text that runs off any edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/bitmap_font.h"
#include "kivo/host.h"
#include "kivo/plugin_search.h"

namespace kivo::test {
namespace {

constexpr std::array<uint8_t, 3> kInk = {200, 100, 50};

struct Canvas {
    int32_t width;
    int32_t height;
    std::vector<uint8_t> pixels;

    Canvas(int32_t w, int32_t h) : width(w), height(h), pixels(size_t(w) * size_t(h) * 4, 0) {}
    void draw(int32_t x, int32_t y, std::string_view text, int32_t scale) {
        host::draw_text(pixels.data(), width, height, x, y, text, scale, kInk);
    }
    const uint8_t* at(int32_t x, int32_t y) const { return &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

TEST(BitmapFont, WidthIsTheAdvanceOfAllButTheLastGlyph) {
    EXPECT_EQ(host::text_width("", 3), 0);
    EXPECT_EQ(host::text_width("A", 1), host::kGlyphWidth);
    EXPECT_EQ(host::text_width("ABC", 1), 2 * host::kGlyphAdvance + host::kGlyphWidth);
    EXPECT_EQ(host::text_width("ABC", 4), 4 * (2 * host::kGlyphAdvance + host::kGlyphWidth));
}

TEST(BitmapFont, LowerCaseIsDrawnAsUpperCaseAndUnknownCharactersAsBlanks) {
    Canvas upper(40, 10), lower(40, 10), unknown(40, 10);
    upper.draw(1, 1, "KIVO", 1);
    lower.draw(1, 1, "kivo", 1);
    unknown.draw(1, 1, "#~\x7f", 1);
    EXPECT_EQ(lower.pixels, upper.pixels);
    EXPECT_EQ(unknown.pixels, Canvas(40, 10).pixels);
}

Canvas glyph(char c) {
    Canvas canvas(host::kGlyphWidth, host::kGlyphHeight);
    canvas.draw(0, 0, std::string_view(&c, 1), 1);
    return canvas;
}

// A message frame shows the host's errors as they are written: each character
// of them, apart from spaces, leaves ink, and no two look alike. The messages
// are the host library's own, so a new character in one shows here.
TEST(BitmapFont, EveryCharacterOfTheHostsMessagesIsDrawn) {
    const std::function<void()> failures[] = {
        [] { host::resolve_plugin("no_such_plugin", host::search_only({"/nowhere/plugins"})); },
        [] { host::resolve_plugin("", host::search_only({})); },
        [] { host::PluginLibrary::open(std::filesystem::path(KIVO_TEST_FIXTURE_DIR) / "libfixture_missing_render.so"); },
        [] { host::PluginLibrary::open("/nowhere/libx.so"); },
    };
    std::string messages = "'quoted', \"double\"; [a+b=c] <d>! e?";
    for (const auto& fail : failures) {
        try {
            fail();
            ADD_FAILURE() << "no error";
        } catch (const host::LoadError& e) {
            messages += e.what();
        }
    }
    std::set<char> characters;  // lower case folded, as the font folds it
    for (const char c : messages)
        if (c != ' ') characters.insert(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    const Canvas blank(host::kGlyphWidth, host::kGlyphHeight);
    for (const char c : characters) {
        SCOPED_TRACE(testing::Message() << "'" << c << "' in: " << messages);
        const Canvas drawn = glyph(c);
        EXPECT_NE(drawn.pixels, blank.pixels) << "drawn as a blank";
        for (const char other : characters) {
            if (other != c) {
                EXPECT_NE(glyph(other).pixels, drawn.pixels) << "looks like '" << other << "'";
            }
        }
    }
}

// Text placed partly or wholly outside the buffer draws exactly the part of it
// that falls inside and writes nothing beyond the buffer (the sanitizer build
// sees any stray write).
TEST(BitmapFont, TextOffAnEdgeIsClippedToTheBuffer) {
    constexpr std::string_view kText = "A1%";
    constexpr int32_t kScale = 2;
    const int32_t text_width = host::text_width(kText, kScale);
    const int32_t text_height = host::kGlyphHeight * kScale;
    Canvas whole(text_width, text_height);
    whole.draw(0, 0, kText, kScale);
    ASSERT_NE(whole.pixels, Canvas(text_width, text_height).pixels);

    constexpr int32_t kWidth = 23;
    constexpr int32_t kHeight = 11;
    struct Place {
        int32_t x, y;
    };
    const Place places[] = {{0, 0},          {5, 2},           {-7, 0},          {0, -5},
                            {kWidth - 4, 3}, {2, kHeight - 3}, {-text_width, 0}, {kWidth, kHeight},
                            {-3, -3},        {-1000, 4},       {3, 1000}};
    for (const Place place : places) {
        SCOPED_TRACE(testing::Message() << "text at (" << place.x << ", " << place.y << ")");
        Canvas canvas(kWidth, kHeight);
        canvas.draw(place.x, place.y, kText, kScale);
        for (int32_t y = 0; y < kHeight; ++y) {
            for (int32_t x = 0; x < kWidth; ++x) {
                const int32_t tx = x - place.x;
                const int32_t ty = y - place.y;
                const bool inside = tx >= 0 && ty >= 0 && tx < text_width && ty < text_height;
                constexpr std::array<uint8_t, 4> kUntouched = {};
                const uint8_t* expected = inside ? whole.at(tx, ty) : kUntouched.data();
                ASSERT_TRUE(std::equal(expected, expected + 4, canvas.at(x, y))) << "pixel (" << x << ", " << y << ")";
            }
        }
    }
}

}  // namespace
}  // namespace kivo::test
