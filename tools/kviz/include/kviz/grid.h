// Several plug-ins side by side in one frame, each in its cell with its name,
// all drawn from the same samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kivo/host.h"

namespace kivo::kviz {

struct GridShape {
    int32_t columns = 0;
    int32_t rows = 0;
};

// The shape for `count` plug-ins: "COLSxROWS" when given (throws Error when it
// is malformed or has fewer cells than plug-ins), else the squarest with
// columns >= rows (5 plug-ins: 3x2).
GridShape grid_shape(const std::string& text, int32_t count);

// The whole frame, made up cell by cell: every plug-in renders at cell_width()
// x cell_height(), cells fill the frame left to right, top to bottom, and
// what they leave over (the right and bottom edges, empty cells) is black.
class GridFrame {
public:
    GridFrame(GridShape shape, int32_t width, int32_t height, std::vector<std::string> names);

    int32_t cell_width() const { return cell_width_; }
    int32_t cell_height() const { return cell_height_; }
    // Copies plug-in `index`'s picture into its cell and writes its name over it;
    // the first of a frame clears the frame.
    void place(size_t index, const host::Frame& picture);
    host::Frame& frame() { return frame_; }

private:
    GridShape shape_;
    int32_t cell_width_;
    int32_t cell_height_;
    std::vector<std::string> names_;
    host::Frame frame_;
};

}  // namespace kivo::kviz
