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

// The part of a walk that lies on the canvas: the walk in the plain walk's
// exact state at its first position inside, and how many steps more stay
// inside; `steps` is -1 when no position lies inside.
struct WalkOnCanvas {
    WalkState walk;
    int64_t steps;
};

// The plain walk takes max(dx, dy) steps; every step moves along the major
// axis, and after k steps the minor axis has moved floor((2 m k + D) / 2D)
// times (D the major, m the minor difference). The error term is fixed by how
// far each axis has moved, so the walk can be started at the first step
// inside the canvas in the exact state the plain walk would reach there.
inline WalkOnCanvas walk_on_canvas(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t width, int32_t height) {
    using namespace line_walk_detail;
    WalkState walk = WalkState::from(x0, y0, x1, y1);
    const int64_t dx = walk.dx, dy = walk.dy, sx = walk.sx, sy = walk.sy;
    const int64_t major = dx >= dy ? dx : dy;  // D: the number of steps
    constexpr WalkOnCanvas kNone{{}, -1};
    if (width < 1 || height < 1) return kNone;
    const bool start_inside = x0 >= 0 && x0 < width && y0 >= 0 && y0 < height;
    const bool end_inside = x1 >= 0 && x1 < width && y1 >= 0 && y1 < height;
    if (start_inside && end_inside) return {walk, major};  // the canvas is convex: every position lies inside

    const bool x_major = dx >= dy;
    const int64_t minor = x_major ? dy : dx;  // m
    if (major == 0) return kNone;             // a single point, and it lies outside

    // Steps at which the major coordinate is on the canvas.
    const StepRange along = x_major ? offsets_on_canvas(x0, sx, width) : offsets_on_canvas(y0, sy, height);
    // Minor offsets that put the minor coordinate on the canvas; offsets run 0..m.
    const StepRange across = x_major ? offsets_on_canvas(y0, sy, height) : offsets_on_canvas(x0, sx, width);
    const int64_t lowest = max64(across.first, 0);
    const int64_t highest = min64(across.last, minor);
    if (lowest > highest) return kNone;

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
    if (first > last) return kNone;

    const int64_t minor_moves = static_cast<int64_t>(floor_div(twice_minor * first + major, twice_major));
    const int64_t x_moves = x_major ? first : minor_moves;
    const int64_t y_moves = x_major ? minor_moves : first;
    walk.x = x0 + sx * x_moves;
    walk.y = y0 + sy * y_moves;
    walk.err = static_cast<int64_t>(Wide{dx} - dy - Wide{x_moves} * dy + Wide{y_moves} * dx);
    return {walk, last - first};
}

// The walk as the canvas sees it: positions outside 0..width-1, 0..height-1
// mark nothing, so only the run of positions inside is walked. The pen must
// therefore mark nothing for a position outside that range.
template <class Pen>
void walk_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t width, int32_t height, Pen&& pen) {
    WalkOnCanvas on = walk_on_canvas(x0, y0, x1, y1, width, height);
    if (on.steps < 0) return;
    pen(on.walk.x, on.walk.y);
    for (int64_t n = on.steps; n > 0; --n) {
        on.walk.step();
        pen(on.walk.x, on.walk.y);
    }
}

// Consecutive positions of a walk that share their minor coordinate: a run
// along x of a walk no steeper than 45 degrees, along y of a steeper one.
// Positions are (x + k * step, y) or (x, y + k * step), k = 0 .. length - 1.
struct WalkRun {
    int64_t x, y;
    int64_t length;  // at least 1
    int64_t step;    // +1 or -1, the walk's direction along the run
    bool vertical;

    // The run's position nearest the origin: its start, or its end when it runs backwards.
    constexpr int64_t lowest_x() const { return !vertical && step < 0 ? x - (length - 1) : x; }
    constexpr int64_t lowest_y() const { return vertical && step < 0 ? y - (length - 1) : y; }
};

// The positions of walk_line, in its order, handed over a run at a time. Within
// a run only the major axis moves; the steps before the next move of the minor
// axis follow from the error term by one division, so a pen that marks a run
// at once pays per run, not per position.
template <class RunPen>
void walk_line_runs(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t width, int32_t height,
                    RunPen&& pen) {
    WalkOnCanvas on = walk_on_canvas(x0, y0, x1, y1, width, height);
    if (on.steps < 0) return;
    WalkState& w = on.walk;
    const bool x_major = w.dx >= w.dy;
    const auto ceil_div = [](int64_t a, int64_t b) { return (a + b - 1) / b; };  // a >= 0, b > 0
    for (int64_t remaining = on.steps;;) {
        // Steps along the major axis alone before the minor axis moves: in a
        // flat walk y moves once 2 err <= dx, in a steep one x once 2 err >= -dy.
        int64_t straight;
        if (x_major)
            straight = w.dy == 0 ? remaining : (2 * w.err > w.dx ? ceil_div(2 * w.err - w.dx, 2 * w.dy) : 0);
        else
            straight = w.dx == 0 ? remaining : (2 * w.err < -w.dy ? ceil_div(-w.dy - 2 * w.err, 2 * w.dx) : 0);
        if (straight >= remaining) {
            pen(WalkRun{w.x, w.y, remaining + 1, x_major ? w.sx : w.sy, !x_major});
            return;
        }
        pen(WalkRun{w.x, w.y, straight + 1, x_major ? w.sx : w.sy, !x_major});
        if (x_major) {
            w.x += w.sx * straight;
            w.err -= w.dy * straight;
        } else {
            w.y += w.sy * straight;
            w.err += w.dx * straight;
        }
        w.step();  // moves both axes
        remaining -= straight + 1;
    }
}

}  // namespace kivo
