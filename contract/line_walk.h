// The integer line walk between two points, visiting every position from the
// start to the end point, both included, and calling the pen at each.
#pragma once

#include <cstdint>

namespace kivo {

// The plain walk. Differences and the error term are 64-bit, so any two int32
// points can be joined without overflow.
template <class Pen>
void walk_line_plain(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Pen&& pen) {
    const int64_t dx = x1 > x0 ? int64_t{x1} - x0 : int64_t{x0} - x1;
    const int64_t dy = y1 > y0 ? int64_t{y1} - y0 : int64_t{y0} - y1;
    const int64_t sx = x1 > x0 ? 1 : -1;
    const int64_t sy = y1 > y0 ? 1 : -1;
    int64_t err = dx - dy;
    int64_t x = x0;
    int64_t y = y0;
    for (;;) {
        pen(x, y);
        if (x == x1 && y == y1) return;
        const int64_t e2 = 2 * err;
        if (e2 >= -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

// The walk as the canvas sees it: positions outside 0..width-1, 0..height-1
// mark nothing, so a walk may skip them as long as it visits the same
// positions inside.
template <class Pen>
void walk_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t width, int32_t height, Pen&& pen) {
    (void)width;
    (void)height;
    walk_line_plain(x0, y0, x1, y1, pen);
}

}  // namespace kivo
