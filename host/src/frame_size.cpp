/*
 * Converts frame sizes between text and numbers: a name from a fixed table is tried first, then
 * two numbers around an x, and text that fits neither gives an empty optional.
 */
#include "kivo/frame_size.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kivo::host {

namespace {

std::optional<int32_t> side(std::string_view digits) {
    int32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The number must fill the whole text and fit an int32_t, so "64 ", "+64", "0" and the "48x2"
    // left over from "64x48x2" are all refused.
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || value < 1) return std::nullopt;
    return value;
}

}  // namespace

std::optional<FrameSize> parse_frame_size(std::string_view text) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string_view::npos) return std::nullopt;
    const std::optional<int32_t> width = side(text.substr(0, x));
    const std::optional<int32_t> height = side(text.substr(x + 1));
    if (!width || !height) return std::nullopt;
    return FrameSize{*width, *height};
}

std::string frame_size_text(FrameSize size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

std::optional<FrameSize> parse_named_frame_size(std::string_view text) {
    for (const NamedFrameSize& named : kNamedFrameSizes) {
        // Just the given text is lowered, so a table name has to be lower case to match.
        const bool same = std::equal(text.begin(), text.end(), named.name.begin(), named.name.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
        if (same) return named.size;
    }
    return parse_frame_size(text);
}

}  // namespace kivo::host
