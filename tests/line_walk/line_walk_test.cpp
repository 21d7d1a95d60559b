// The clipped walk must visit exactly the positions inside the canvas that
// the plain walk from the true start visits, in the same order, whatever the
// end points: the trail plug-ins draw with it and their pictures must not
// change when a segment leaves the canvas. The walk by runs, which the
// plug-ins' pens take, must hand over those same positions in that order.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "line_walk.h"

namespace kivo {
namespace {

using Position = std::pair<int64_t, int64_t>;
using Positions = std::vector<Position>;

struct Segment {
    int32_t x0, y0, x1, y1;
};

struct Canvas {
    int32_t width, height;
    bool contains(int64_t x, int64_t y) const { return x >= 0 && x < width && y >= 0 && y < height; }
};

Positions plain(const Segment& s) {
    Positions out;
    walk_line_plain(s.x0, s.y0, s.x1, s.y1, [&](int64_t x, int64_t y) { out.emplace_back(x, y); });
    return out;
}

Positions plain_inside(const Segment& s, const Canvas& c) {
    Positions out;
    walk_line_plain(s.x0, s.y0, s.x1, s.y1, [&](int64_t x, int64_t y) {
        if (c.contains(x, y)) out.emplace_back(x, y);
    });
    return out;
}

// Records every position the clipped walk hands to the pen, inside or not.
Positions clipped(const Segment& s, const Canvas& c) {
    Positions out;
    walk_line(s.x0, s.y0, s.x1, s.y1, c.width, c.height, [&](int64_t x, int64_t y) { out.emplace_back(x, y); });
    return out;
}

// The positions of the walk by runs, each run spelt out. A run ends only
// where the minor coordinate moves, so the next run lies beside it.
Positions by_runs(const Segment& s, const Canvas& c) {
    Positions out;
    walk_line_runs(s.x0, s.y0, s.x1, s.y1, c.width, c.height, [&](const WalkRun& run) {
        EXPECT_GE(run.length, 1);
        if (!out.empty()) {
            EXPECT_NE(run.vertical ? out.back().first : out.back().second, run.vertical ? run.x : run.y);
        }
        for (int64_t k = 0; k < run.length; ++k)
            out.emplace_back(run.vertical ? run.x : run.x + k * run.step, run.vertical ? run.y + k * run.step : run.y);
    });
    return out;
}

// The clipped walk, after checking that the walk by runs gives the same positions.
Positions clipped_both_ways(const Segment& s, const Canvas& c) {
    Positions got = clipped(s, c);
    EXPECT_EQ(by_runs(s, c), got);
    return got;
}

std::string describe(const Segment& s, const Canvas& c) {
    std::string text = "(";  // built by appending: GCC 12 warns falsely on "(" + std::string
    text += std::to_string(s.x0) + ", " + std::to_string(s.y0) + ") -> (" + std::to_string(s.x1) + ", " +
            std::to_string(s.y1) + ") on " + std::to_string(c.width) + " x " + std::to_string(c.height);
    return text;
}

struct WalkCase {
    Segment segment;
    Positions expected;
};

// The walk is not symmetric: reversing a segment can change the positions.
TEST(PlainWalk, VisitsTheDocumentedPositionsInOrder) {
    const WalkCase cases[] = {
        {{0, 0, 1, 2}, {{0, 0}, {1, 1}, {1, 2}}},
        {{1, 2, 0, 0}, {{1, 2}, {0, 1}, {0, 0}}},
        {{0, 0, 2, 1}, {{0, 0}, {1, 1}, {2, 1}}},
        {{2, 1, 0, 0}, {{2, 1}, {1, 0}, {0, 0}}},
        {{0, 0, 5, 2}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
        {{3, 3, 3, 3}, {{3, 3}}},
        {{4, 1, 1, 4}, {{4, 1}, {3, 2}, {2, 3}, {1, 4}}},
    };
    for (const WalkCase& c : cases) {
        EXPECT_EQ(plain(c.segment), c.expected) << describe(c.segment, {0, 0});
        EXPECT_EQ(clipped_both_ways(c.segment, {8, 8}), c.expected) << describe(c.segment, {8, 8});
    }
}

TEST(ClippedWalk, KeepsOnlyThePositionsInsideAndTheirOrder) {
    const Canvas canvas{3, 2};
    EXPECT_EQ(clipped_both_ways({0, 0, 5, 2}, canvas), (Positions{{0, 0}, {1, 0}, {2, 1}}));
    EXPECT_EQ(clipped_both_ways({5, 2, 0, 0}, canvas), (Positions{{2, 1}, {1, 0}, {0, 0}}));
    // Starts outside, ends exactly at its end point inside.
    EXPECT_EQ(clipped_both_ways({-4, 1, 1, 1}, canvas), (Positions{{0, 1}, {1, 1}}));
}

// Horizontal, vertical, diagonal, single points and segments that miss the
// canvas, with short and with int32-wide spans.
TEST(ClippedWalk, DegenerateSegments) {
    const Canvas canvas{6, 4};
    const WalkCase cases[] = {
        {{-3, 2, 8, 2}, {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}}},
        {{INT32_MAX, 1, INT32_MIN, 1}, {{5, 1}, {4, 1}, {3, 1}, {2, 1}, {1, 1}, {0, 1}}},
        {{4, INT32_MIN, 4, INT32_MAX}, {{4, 0}, {4, 1}, {4, 2}, {4, 3}}},
        {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        // x + y = 6 all along
        {{INT32_MIN + 7, INT32_MAX, INT32_MAX, INT32_MIN + 7}, {{3, 3}, {4, 2}, {5, 1}}},
        {{2, 3, 2, 3}, {{2, 3}}},
        {{-1, 0, -1, 0}, {}},
        {{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}, {}},
        {{-5, -1, 10, -1}, {}},
        {{6, -10, 6, 10}, {}},
        {{-3, 0, 0, -3}, {}},  // passes the corner on the outside
        {{INT32_MIN, -1, INT32_MAX, -1}, {}},
        {{INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN}, {}},
    };
    for (const WalkCase& c : cases) {
        Positions expected;
        for (const Position& p : c.expected)
            if (canvas.contains(p.first, p.second)) expected.push_back(p);
        EXPECT_EQ(clipped_both_ways(c.segment, canvas), expected) << describe(c.segment, canvas);
    }
    EXPECT_TRUE(clipped_both_ways({0, 0, 3, 3}, {0, 5}).empty());
    EXPECT_TRUE(clipped_both_ways({0, 0, 3, 3}, {5, -1}).empty());
}

// Small canvases and end points spread around them, so that every kind of
// crossing of the edges and corners occurs.
TEST(ClippedWalk, MatchesThePlainWalkOnRandomSegmentsAcrossTheEdges) {
    std::mt19937_64 random(20261231);
    for (int n = 0; n < 20000; ++n) {
        const Canvas canvas{int32_t(1 + random() % 24), int32_t(1 + random() % 24)};
        auto coordinate = [&](int32_t side) { return int32_t(int64_t(random() % (8 * side + 1)) - 3 * side); };
        const Segment s{coordinate(canvas.width), coordinate(canvas.height), coordinate(canvas.width),
                        coordinate(canvas.height)};
        ASSERT_EQ(clipped_both_ways(s, canvas), plain_inside(s, canvas)) << describe(s, canvas);
    }
}

// Long segments through a point of the canvas: the entry lies millions of
// steps from the start, so the error term carried there must be exact.
TEST(ClippedWalk, MatchesThePlainWalkOnLongSegmentsThroughTheCanvas) {
    std::mt19937_64 random(7);
    for (int n = 0; n < 60; ++n) {
        const Canvas canvas{int32_t(1 + random() % 200), int32_t(1 + random() % 200)};
        const int32_t px = int32_t(random() % uint64_t(canvas.width));
        const int32_t py = int32_t(random() % uint64_t(canvas.height));
        const int32_t length = n < 4 ? (1 << 23) : (1 << 17);
        const auto spread = [&] { return int32_t(int64_t(random() % (2 * uint64_t(length) + 1)) - length); };
        const int32_t ax = spread(), ay = spread();
        const double back = double(random() % 1000 + 1) / 1000.0, ahead = double(random() % 1000 + 1) / 1000.0;
        const Segment s{px - int32_t(ax * back), py - int32_t(ay * back), px + int32_t(ax * ahead),
                        py + int32_t(ay * ahead)};
        ASSERT_EQ(clipped_both_ways(s, canvas), plain_inside(s, canvas)) << describe(s, canvas);
    }
}

// Positions of the walk from (x0, y0) to (x0 + repeats * a, y0 + repeats * b)
// inside the canvas. After max(|a|, |b|) steps such a walk has moved by exactly
// (a, b) and its error term is back at its starting value, so it is the short
// walk to (a, b) repeated end to end; only the repeats near the canvas are
// walked, which makes int32-wide segments cheap to check.
Positions repeated_inside(int32_t x0, int32_t y0, int32_t a, int32_t b, int64_t repeats, const Canvas& c) {
    const Positions pattern = plain({0, 0, a, b});  // its last entry is (a, b), the next repeat's first
    const bool x_major = std::abs(int64_t{a}) >= std::abs(int64_t{b});
    const double start = x_major ? x0 : y0;
    const double step = x_major ? a : b;
    const double side = x_major ? c.width : c.height;
    const double q_a = (0.0 - start) / step, q_b = (side - start) / step;
    const int64_t q_first = std::max<int64_t>(0, int64_t(std::floor(std::min(q_a, q_b))) - 2);
    const int64_t q_last = std::min<int64_t>(repeats - 1, int64_t(std::ceil(std::max(q_a, q_b))) + 2);
    Positions out;
    for (int64_t q = q_first; q <= q_last; ++q)
        for (size_t r = 0; r + 1 < pattern.size(); ++r) {
            const int64_t x = x0 + q * a + pattern[r].first, y = y0 + q * b + pattern[r].second;
            if (c.contains(x, y)) out.emplace_back(x, y);
        }
    const int64_t x1 = x0 + repeats * a, y1 = y0 + repeats * b;
    if (c.contains(x1, y1)) out.emplace_back(x1, y1);
    return out;
}

TEST(ClippedWalk, MatchesTheRepeatedPlainWalkOnSegmentsSpanningTheInt32Range) {
    std::mt19937_64 random(99);
    for (int n = 0; n < 3000; ++n) {
        const Canvas canvas{int32_t(1 + random() % 64), int32_t(1 + random() % 64)};
        int32_t a = 0, b = 0;
        while (a == 0 && b == 0) {
            const int32_t reach = n % 3 == 0 ? 4 : 400;
            a = int32_t(int64_t(random() % (2 * reach + 1)) - reach);
            b = int32_t(int64_t(random() % (2 * reach + 1)) - reach);
        }
        // Through a point near the canvas, reaching close to both int32 limits.
        const int32_t px = int32_t(int64_t(random() % uint64_t(3 * canvas.width)) - canvas.width);
        const int32_t py = int32_t(int64_t(random() % uint64_t(3 * canvas.height)) - canvas.height);
        const int64_t largest = std::max(std::abs(int64_t{a}), std::abs(int64_t{b}));
        const int64_t most = (int64_t{INT32_MAX} - 200) / largest;
        const int64_t back = most / 2 + int64_t(random() % uint64_t(most / 2 + 1));
        const int64_t ahead = most / 2 + int64_t(random() % uint64_t(most / 2 + 1));
        const int32_t x0 = int32_t(px - back * a), y0 = int32_t(py - back * b);
        const Segment s{x0, y0, int32_t(x0 + (back + ahead) * a), int32_t(y0 + (back + ahead) * b)};
        ASSERT_EQ(clipped_both_ways(s, canvas), repeated_inside(x0, y0, a, b, back + ahead, canvas)) << describe(s, canvas);
    }
}

// Any segment at all: the walk hands the pen only positions inside, one chain
// of neighbours no longer than the canvas allows, from the start point when
// that lies inside and to the end point when that does.
TEST(ClippedWalk, StaysInsideAndBoundedForArbitraryInt32Segments) {
    std::mt19937_64 random(5);
    const auto any = [&] { return int32_t(uint32_t(random())); };
    for (int n = 0; n < 20000; ++n) {
        const Canvas canvas{int32_t(4 + random() % 300), int32_t(4 + random() % 300)};
        // Half of the segments pass within a pixel or two of the canvas's centre.
        Segment s{any(), any(), any(), any()};
        if (n % 2 == 0) {
            s.x1 = int32_t(canvas.width / 2 - (int64_t(s.x0) - canvas.width / 2) / 3);
            s.y1 = int32_t(canvas.height / 2 - (int64_t(s.y0) - canvas.height / 2) / 3);
        }
        const Positions got = clipped_both_ways(s, canvas);
        ASSERT_LE(got.size(), size_t(std::max(canvas.width, canvas.height))) << describe(s, canvas);
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_TRUE(canvas.contains(got[i].first, got[i].second)) << describe(s, canvas);
            if (i > 0) {
                ASSERT_LE(std::abs(got[i].first - got[i - 1].first), 1) << describe(s, canvas);
                ASSERT_LE(std::abs(got[i].second - got[i - 1].second), 1) << describe(s, canvas);
                ASSERT_NE(got[i], got[i - 1]) << describe(s, canvas);
            }
        }
        if (n % 2 == 0) {
            ASSERT_FALSE(got.empty()) << describe(s, canvas);
        }
        if (canvas.contains(s.x1, s.y1)) {
            ASSERT_EQ(got.back(), Position(s.x1, s.y1)) << describe(s, canvas);
        }
        if (canvas.contains(s.x0, s.y0)) {
            ASSERT_EQ(got.front(), Position(s.x0, s.y0)) << describe(s, canvas);
        }
    }
}

}  // namespace
}  // namespace kivo
