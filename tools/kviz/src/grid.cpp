/*
 * Lays the pictures of several plug-ins out in one frame of equal cells, filled row by row, and
 * writes a name over each. The shape comes from the user's text or, without one, from the number
 * of plug-ins. Index 0 wipes the frame, so place must be called with it first for each new
 * picture.
 */
#include "kviz/grid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "kivo/bitmap_font.h"
#include "kivo/frame_size.h"
#include "kviz/error.h"

namespace kivo::kviz {

namespace {

constexpr std::array<uint8_t, 3> kLabelColour = {235, 235, 235};
constexpr int32_t kLabelMargin = 4;
// Label glyphs grow with the cell: one font pixel per this many cell rows.
constexpr int32_t kRowsPerFontPixel = 120;
constexpr int32_t kMaxCellsPerSide = 64;

}  // namespace

GridShape grid_shape(const std::string& text, int32_t count) {
    if (text.empty()) {
        GridShape shape;
        // Rounding the square root up gives a grid at least as wide as it is high: 5 plug-ins get
        // 3 columns and 2 rows.
        shape.columns = std::max<int32_t>(1, static_cast<int32_t>(std::ceil(std::sqrt(double(count)))));
        shape.rows = std::max<int32_t>(1, (count + shape.columns - 1) / shape.columns);
        return shape;
    }
    const std::optional<host::FrameSize> parsed = host::parse_frame_size(text);
    if (!parsed || parsed->width > kMaxCellsPerSide || parsed->height > kMaxCellsPerSide) {
        throw UsageError("invalid --grid '" + text + "': expected COLSxROWS, each 1 to " + std::to_string(kMaxCellsPerSide) +
                    ", e.g. 3x2");
    }
    // The product is widened before the comparison, and spare cells are allowed.
    if (int64_t(parsed->width) * parsed->height < count) {
        throw UsageError("--grid " + text + " has room for " + std::to_string(parsed->width * parsed->height) + " of the " +
                    std::to_string(count) + " plug-ins; give at least " + std::to_string(count) + " cells");
    }
    return {parsed->width, parsed->height};
}

GridFrame::GridFrame(GridShape shape, int32_t width, int32_t height, std::vector<std::string> names)
    : shape_(shape),
      cell_width_(std::max(1, width / shape.columns)),
      cell_height_(std::max(1, height / shape.rows)),
      names_(std::move(names)) {
    frame_.set_size({width, height});
}

void GridFrame::place(size_t index, const host::Frame& picture) {
    if (index == 0) {
        std::fill(frame_.pixels.begin(), frame_.pixels.end(), uint8_t{0});
        for (size_t a = 3; a < frame_.pixels.size(); a += 4) frame_.pixels[a] = 255;
    }
    const int32_t x0 = static_cast<int32_t>(index % size_t(shape_.columns)) * cell_width_;
    const int32_t y0 = static_cast<int32_t>(index / size_t(shape_.columns)) * cell_height_;
    // A picture larger than its cell is cropped rather than scaled, and the frame's own edge
    // limits it too.
    const int32_t w = std::min({picture.size.width, cell_width_, frame_.size.width - x0});
    const int32_t h = std::min({picture.size.height, cell_height_, frame_.size.height - y0});
    for (int32_t y = 0; y < h; ++y) {
        std::memcpy(&frame_.pixels[(size_t(y0 + y) * size_t(frame_.size.width) + size_t(x0)) * 4],
                    &picture.pixels[size_t(y) * size_t(picture.size.width) * 4], size_t(std::max(w, 0)) * 4);
    }
    if (index < names_.size()) {
        // A cell 360 rows high gets glyphs at scale 3, and one below 240 rows gets scale 1. The
        // margin grows with it.
        const int32_t scale = std::max(1, cell_height_ / kRowsPerFontPixel);
        host::draw_text(frame_.pixels.data(), frame_.size.width, frame_.size.height, x0 + kLabelMargin * scale,
                        y0 + kLabelMargin * scale, names_[index], scale, kLabelColour);
    }
}

}  // namespace kivo::kviz
