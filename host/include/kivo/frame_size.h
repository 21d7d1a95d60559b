// The size of a frame, as every tool names and reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kivo::host {

struct FrameSize {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const FrameSize&) const = default;
};

// "1920x1080" (or "1920X1080") gives {1920, 1080}; anything else, a side below 1
// or a side beyond the int32 range gives nothing.
std::optional<FrameSize> parse_frame_size(std::string_view text);

}  // namespace kivo::host
