// The integer line walk between two points, visiting every position from the
// start to the end point, both included, and calling the pen at each.
#pragma once

#include <cstdint>

namespace kivo {

// The walk's state between two int32 points. Differences and the error term
// are 64-bit, so any two int32 points can be joined without overflow.
struct WalkState {
    int64_t dx, dy, sx, sy;
    int64_t err;
    int64_t x, y;

    static constexpr WalkState from(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        const int64_t dx = x1 > x0 ? int64_t{x1} - x0 : int64_t{x0} - x1;
        const int64_t dy = y1 > y0 ? int64_t{y1} - y0 : int64_t{y0} - y1;
        return {dx, dy, x1 > x0 ? 1 : -1, y1 > y0 ? 1 : -1, dx - dy, x0, y0};
    }

    // One step: e2 is taken before either update, both tests are inclusive, so
    // a step may move in x, in y or diagonally.
    constexpr void step() {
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
};

// The plain walk, as it is defined: from the start, step until the end point.
template <class Pen>
void walk_line_plain(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Pen&& pen) {
    WalkState walk = WalkState::from(x0, y0, x1, y1);
    for (;;) {
        pen(walk.x, walk.y);
        if (walk.x == x1 && walk.y == y1) return;
        walk.step();
    }
}

namespace line_walk_detail {

// Products of a 33-bit difference and a 33-bit step count need more than 64 bits.
__extension__ typedef __int128 Wide;

constexpr Wide floor_div(Wide a, Wide b) {  // b > 0
    const Wide q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

constexpr Wide ceil_div(Wide a, Wide b) {  // b > 0
    return -floor_div(-a, b);
}

constexpr int64_t max64(int64_t a, int64_t b) { return a > b ? a : b; }
constexpr int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }

// The steps k of a walk at which `start + sign * offset(k)` lies in 0..limit-1,
// given only the range of offsets wanted: offsets first..last, inclusive.
struct StepRange {
    int64_t first;
    int64_t last;
};

constexpr StepRange offsets_on_canvas(int64_t start, int64_t sign, int32_t limit) {
    return sign > 0 ? StepRange{-start, limit - 1 - start} : StepRange{start - (limit - 1), start};
}

}  // namespace line_walk_detail

// The walk as the canvas sees it: positions outside 0..width-1, 0..height-1
// mark nothing, so only the run of positions inside is walked. The pen must
// therefore mark nothing for a position outside that range.
//
// The plain walk takes max(dx, dy) steps; every step moves along the major
// axis, and after k steps the minor axis has moved floor((2 m k + D) / 2D)
// times (D the major, m the minor difference). The error term is fixed by how
// far each axis has moved, so the walk can be started at the first step
// inside the canvas in the exact state the plain walk would reach there.
template <class Pen>
void walk_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t width, int32_t height, Pen&& pen) {
    using namespace line_walk_detail;
    if (width < 1 || height < 1) return;
    const bool start_inside = x0 >= 0 && x0 < width && y0 >= 0 && y0 < height;
    const bool end_inside = x1 >= 0 && x1 < width && y1 >= 0 && y1 < height;
    if (start_inside && end_inside) {  // the canvas is convex: every position lies inside
        walk_line_plain(x0, y0, x1, y1, pen);
        return;
    }

    WalkState walk = WalkState::from(x0, y0, x1, y1);
    const int64_t dx = walk.dx, dy = walk.dy, sx = walk.sx, sy = walk.sy;
    const bool x_major = dx >= dy;
    const int64_t major = x_major ? dx : dy;  // D: the number of steps
    const int64_t minor = x_major ? dy : dx;  // m
    if (major == 0) return;                   // a single point, and it lies outside

    // Steps at which the major coordinate is on the canvas.
    const StepRange along = x_major ? offsets_on_canvas(x0, sx, width) : offsets_on_canvas(y0, sy, height);
    // Minor offsets that put the minor coordinate on the canvas; offsets run 0..m.
    const StepRange across = x_major ? offsets_on_canvas(y0, sy, height) : offsets_on_canvas(x0, sx, width);
    const int64_t lowest = max64(across.first, 0);
    const int64_t highest = min64(across.last, minor);
    if (lowest > highest) return;

    // The minor offset grows by at most one per step, so the wanted offsets
    // are the steps from the first reaching `lowest` to the last below `highest` + 1.
    const Wide twice_major = Wide{2} * major;
    const Wide twice_minor = Wide{2} * minor;
    const int64_t minor_first =
        lowest == 0 ? 0 : static_cast<int64_t>(ceil_div(twice_major * lowest - major, twice_minor));
    const int64_t minor_last =
        highest == minor ? major : static_cast<int64_t>(ceil_div(twice_major * (highest + 1) - major, twice_minor)) - 1;

    const int64_t first = max64(max64(along.first, minor_first), 0);
    const int64_t last = min64(min64(along.last, minor_last), major);
    if (first > last) return;

    const int64_t minor_moves = static_cast<int64_t>(floor_div(twice_minor * first + major, twice_major));
    const int64_t x_moves = x_major ? first : minor_moves;
    const int64_t y_moves = x_major ? minor_moves : first;
    walk.x = x0 + sx * x_moves;
    walk.y = y0 + sy * y_moves;
    walk.err = static_cast<int64_t>(Wide{dx} - dy - Wide{x_moves} * dy + Wide{y_moves} * dx);

    pen(walk.x, walk.y);
    for (int64_t n = last - first; n > 0; --n) {
        walk.step();
        pen(walk.x, walk.y);
    }
}

}  // namespace kivo
