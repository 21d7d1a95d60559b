// The whole frame of a layout, made from each frame of the plug-in: the
// picture and the text are set out once, and each frame only brings the
// plug-in's pixels in (copied into its cell, or screen-blended over the picture).
#pragma once

#include <cstdint>
#include <vector>

#include "kivo/host.h"
#include "kviz/layout.h"
#include "kviz/png_io.h"

namespace kivo::kviz {

class FrameComposer {
public:
    // `picture` (decoded, any size; null or empty for none) is scaled to cover
    // its area; `text` is the premultiplied overlay of the plan's text area.
    FrameComposer(const LayoutPlan& plan, const RgbaImage* picture, const RgbaImage& text);

    const LayoutPlan& plan() const { return plan_; }
    // The frame with `plugin` (of the plan's plug-in size) in place. The caller
    // may take its pixels by swapping in a buffer of the same size.
    host::Frame& compose(const host::Frame& plugin);

private:
    LayoutPlan plan_;
    host::Frame base_;  // everything but the plug-in
    RgbaImage text_;
    std::vector<uint8_t> text_keep_;  // 255 less the text's alpha, a byte for each of its bytes
    host::Frame out_;
};

// Screen blend of two channel values, rounded: 255 - (255 - a)(255 - b) / 255.
// Black leaves the other value as it is, white stays white.
// Dividing by 255 rounded is the high half of (product + 128) * 257, so a
// loop of them vectorises to one 16-bit multiply-high a lane.
inline uint8_t screen_blend(uint8_t a, uint8_t b) {
    const auto t = uint16_t(uint16_t(uint8_t(255 - a) * uint8_t(255 - b)) + 128);
    return uint8_t(255 - uint16_t((uint32_t(t) * 257u) >> 16));
}

}  // namespace kivo::kviz
