// Where the parts of a posted video's frame go: the plug-in's frame, the
// song's picture and its title, for each layout and frame shape.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/frame_size.h"

namespace kivo::kviz {

enum class LayoutKind {
    full,  // the plug-in's frame alone
    over,  // the plug-in's frame screen-blended over the picture, the title near the bottom
    band,  // the picture fills the frame, the plug-in in a band across its lower part, the title above it
    side,  // picture and plug-in side by side, or the picture above in a tall frame; the title by the plug-in
};

// "full", "over", "band" or "side"; nothing for any other name.
std::optional<LayoutKind> parse_layout(std::string_view name);
const char* layout_name(LayoutKind kind);

struct Area {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const Area&) const = default;
};

// "640x360+0+720", as X geometry writes it.
std::string geometry_text(const Area& area);

struct LayoutPlan {
    LayoutKind kind = LayoutKind::full;
    host::FrameSize frame;
    Area plugin;   // the plug-in is driven at this area's size
    Area picture;  // empty: no picture
    Area text;     // empty: no text
};

// The plan for a frame of `frame`: with `text`, room for two lines of title.
// In band and side the text never reaches into the plug-in's area, which is
// drawn last, so the plug-in's cell is its frame unchanged; a frame at least as
// tall as wide stacks side's picture above the plug-in.
LayoutPlan plan_layout(LayoutKind kind, host::FrameSize frame, bool text);

}  // namespace kivo::kviz
