// The size of a frame, as every tool names and reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::host {

struct FrameSize {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const FrameSize&) const = default;
};

// The longest side any tool or host draws: a frame beyond it is gigabytes.
inline constexpr int32_t kLargestFrameSide = 16384;
// The size drawn where nothing else says: a window's worth.
inline constexpr FrameSize kDefaultFrameSize{1280, 720};

// Whether both sides are 1 to kLargestFrameSide.
constexpr bool within_frame_limits(FrameSize size) {
    return size.width >= 1 && size.height >= 1 && size.width <= kLargestFrameSide && size.height <= kLargestFrameSide;
}

// "1920x1080" (or "1920X1080") gives {1920, 1080}; anything else, a side below 1
// or a side beyond the int32 range gives nothing.
std::optional<FrameSize> parse_frame_size(std::string_view text);

// "1920x1080" for {1920, 1080}: what parse_frame_size reads.
std::string frame_size_text(FrameSize size);

// The shapes video sites take, by name: landscape 1920x1080, square 1080x1080,
// vertical 1080x1920 and 4k 3840x2160.
struct NamedFrameSize {
    std::string_view name;
    FrameSize size;
};
inline constexpr NamedFrameSize kNamedFrameSizes[] = {
    {"landscape", {1920, 1080}}, {"square", {1080, 1080}}, {"vertical", {1080, 1920}}, {"4k", {3840, 2160}}};

// One of those names (in any case) or what parse_frame_size takes.
std::optional<FrameSize> parse_named_frame_size(std::string_view text);

}  // namespace kivo::host
