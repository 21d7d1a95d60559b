#include "kviz/frame_composer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kviz/cover_picture.h"

namespace kivo::kviz {

namespace {

void fill_opaque_black(host::Frame& frame) {
    std::fill(frame.pixels.begin(), frame.pixels.end(), uint8_t{0});
    for (size_t a = 3; a < frame.pixels.size(); a += 4) frame.pixels[a] = 255;
}

// Copies `rows` of `width` RGBA pixels from `from` (rows `from_stride` bytes apart) into `frame` at `area`.
void copy_into(host::Frame& frame, const Area& area, const uint8_t* from, size_t from_stride) {
    const size_t frame_stride = size_t(frame.size.width) * 4;
    for (int32_t y = 0; y < area.height; ++y) {
        std::memcpy(&frame.pixels[size_t(area.y + y) * frame_stride + size_t(area.x) * 4], from + size_t(y) * from_stride,
                    size_t(area.width) * 4);
    }
}

// What of the picture below each byte of a premultiplied overlay keeps: 255
// less the pixel's alpha, for all four bytes of it.
std::vector<uint8_t> kept_share(const RgbaImage& overlay) {
    std::vector<uint8_t> keep(overlay.pixels.size());
    for (size_t i = 0; i < keep.size(); i += 4) std::fill_n(&keep[i], 4, uint8_t(255 - overlay.pixels[i + 3]));
    return keep;
}

// Premultiplied `overlay` over `frame` at `area`: each byte is the overlay's
// plus the kept share of what was there, rounded (alpha too, which stays 255
// over an opaque frame). One plain loop a row, which the compiler vectorises.
void blend_over(host::Frame& frame, const Area& area, const RgbaImage& overlay, const std::vector<uint8_t>& keep) {
    const size_t frame_stride = size_t(frame.size.width) * 4;
    const size_t row_bytes = size_t(area.width) * 4;
    for (int32_t y = 0; y < area.height; ++y) {
        uint8_t* to = &frame.pixels[size_t(area.y + y) * frame_stride + size_t(area.x) * 4];
        const uint8_t* from = &overlay.pixels[size_t(y) * size_t(overlay.width) * 4];
        const uint8_t* share = &keep[size_t(y) * size_t(overlay.width) * 4];
        for (size_t x = 0; x < row_bytes; ++x) {
            const auto t = uint16_t(uint16_t(to[x] * share[x]) + 128);
            const auto kept = uint16_t((uint32_t(t) * 257u) >> 16);
            to[x] = uint8_t(std::min<uint16_t>(255, uint16_t(from[x] + kept)));
        }
    }
}

}  // namespace

FrameComposer::FrameComposer(const LayoutPlan& plan, const RgbaImage* picture, const RgbaImage& text)
    : plan_(plan), text_(text), text_keep_(kept_share(text)) {
    base_.set_size(plan.frame);
    fill_opaque_black(base_);
    if (picture != nullptr && picture->width > 0 && !plan.picture.empty()) {
        const RgbaImage scaled = scale_to_cover(*picture, plan.picture.width, plan.picture.height);
        copy_into(base_, plan.picture, scaled.pixels.data(), size_t(scaled.width) * 4);
    }
    // Where the text lies on the picture alone it is drawn once, here.
    const bool text_on_plugin = plan.kind == LayoutKind::over || plan.kind == LayoutKind::full;
    if (!plan.text.empty() && !text_on_plugin) blend_over(base_, plan.text, text_, text_keep_);
    out_.set_size(plan.frame);
}

host::Frame& FrameComposer::compose(const host::Frame& plugin) {
    if (out_.pixels.size() != base_.pixels.size()) out_.set_size(plan_.frame);
    const Area& cell = plan_.plugin;
    if (plan_.kind == LayoutKind::over) {
        const uint8_t* p = plugin.pixels.data();
        const uint8_t* b = base_.pixels.data();
        uint8_t* o = out_.pixels.data();
        // Alpha too: both are opaque, and the blend of 255 with anything is 255.
        // One plain loop over the bytes, which the compiler vectorises.
        const size_t n = out_.pixels.size();
        for (size_t i = 0; i < n; ++i) o[i] = screen_blend(p[i], b[i]);
        if (!plan_.text.empty()) blend_over(out_, plan_.text, text_, text_keep_);
        return out_;
    }
    std::memcpy(out_.pixels.data(), base_.pixels.data(), base_.pixels.size());
    copy_into(out_, cell, plugin.pixels.data(), size_t(plugin.size.width) * 4);
    return out_;
}

}  // namespace kivo::kviz
