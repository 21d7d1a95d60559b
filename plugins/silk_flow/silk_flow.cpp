// Silk Flow: four translucent ribbons over a dark background. Each ribbon is the
// band between a bobbing base line and a curve that follows the ribbon's own
// smoothed 96-point copy of the mono signal; a band is most opaque on its curve
// and fades toward its base line. Ribbon 3 is painted first, ribbon 0 last.
//
// Most of a frame is background: it is filled as a memset fills, a band of
// rows at a time, and only the pixels that some ribbon reaches are painted
// over it. The four runs of every column are worked out first; a row then
// finds the vectors of eight pixels that the runs reach, and each such vector
// starts as the background and takes the blends of the ribbons that reach it,
// in painting order, in registers. A ribbon that does not cover a pixel of
// such a vector leaves it exactly as it was (coverage 0 gives old × 1 +
// colour × 0), so the lanes outside a run share the arithmetic of the lanes
// inside it.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "cpu_features.h"
#include "frame_writer.h"
#include "kivo_viz.h"
#include "lanes.h"
#include "plugin_support.h"

#if KIVO_SSE2_LANES
#include <xmmintrin.h>
#endif

namespace {

constexpr int kRibbonCount = 4;
constexpr int kPointCount = 96;
constexpr int kLastPoint = kPointCount - 1;

constexpr float kPhaseStep = 0.03f;
constexpr float kBobDepth = 0.03f;
constexpr float kBaseTop = 0.35f;
constexpr float kBaseStep = 0.12f;
constexpr float kAmplitudeTop = 0.22f;
constexpr float kAmplitudeStep = 0.02f;
// The band weight: 1 on the curve, falling linearly to the floor at the base line.
constexpr float kWeightRange = 0.6f;
constexpr float kWeightFloor = 0.4f;

struct Ribbon {
    float smoothing;
    float red;
    float green;
    float blue;
    float opacity;
};

constexpr Ribbon kRibbons[kRibbonCount] = {
    {0.35f, 120.0f, 80.0f, 255.0f, 0.85f},
    {0.22f, 80.0f, 180.0f, 255.0f, 0.6f},
    {0.14f, 255.0f, 90.0f, 200.0f, 0.45f},
    {0.08f, 255.0f, 190.0f, 80.0f, 0.3f},
};

constexpr float kBackgroundRed = 8.0f;
constexpr float kBackgroundGreen = 6.0f;
constexpr float kBackgroundBlue = 14.0f;
constexpr uint32_t kBackground = kivo::rgba_word(8, 6, 14);

float gPhase;
float gSmoothed[kRibbonCount * kPointCount];

// Every ribbon moves toward the same 96 targets, one sample each, picked evenly
// over the block. A bad sample is read as silence, so it cannot stick in a ribbon.
void smooth(const float* left, const float* right, int32_t sample_count) {
    float target[kPointCount] = {};
    if (sample_count >= 1) {
        for (int j = 0; j < kPointCount; ++j) {
            const int64_t n = int64_t{j} * sample_count / kPointCount;
            target[j] = kivo::mono_sample(left[n], right[n]);
        }
    }
    for (int k = 0; k < kRibbonCount; ++k) {
        float* values = gSmoothed + k * kPointCount;
        const float f = kRibbons[k].smoothing;
        for (int j = 0; j < kPointCount; ++j) values[j] = (target[j] - values[j]) * f + values[j];
    }
}

// A ribbon's base line this frame: its float position, its row and its amplitude.
struct BaseLine {
    float base;
    int32_t row;
    float amplitude;
};

BaseLine base_line(int k, float phase, int32_t height) {
    const float h = static_cast<float>(height);
    const float fk = static_cast<float>(k);
    BaseLine line;
    line.base = (kBaseStep * fk + kBaseTop) * h + (std::sin(phase + fk) * h) * kBobDepth;
    line.row = kivo::trunc_to_i32(line.base);
    line.amplitude = (kAmplitudeTop - kAmplitudeStep * fk) * h;
    return line;
}

// The painting works on eight columns at a time, in the lane types of
// lanes.h: the lanes give the bytes the formulas give, whichever instruction
// set carries them.
constexpr int kLanes = kivo::lanes::kLanes;
using kivo::lanes::Floats;
using kivo::lanes::Ints;
using kivo::lanes::Words;
using kivo::lanes::to_floats;
using kivo::lanes::trunc_to_i32;

// Where eight columns sit among the 96 points. A single column has no spread
// to divide and shows point 0, as the first column of any wider frame does.
struct Points {
    Ints i0;
    Ints i1;
    Floats t;
};

[[gnu::always_inline]] inline Points column_points(const Ints& x, int32_t width) {
    Floats pos{};
    if (width > 1) pos = (to_floats(x) / static_cast<float>(width - 1)) * static_cast<float>(kLastPoint);
    Points points;
    points.i0 = __builtin_convertvector(pos, Ints);  // pos lies in 0..95
    points.t = pos - to_floats(points.i0);
    points.i1 = points.i0 + 1 < kLastPoint ? points.i0 + 1 : Ints{} + kLastPoint;
    return points;
}

// One ribbon over eight columns: the rows first..last that each paints, its
// curve row and the span the band weight is measured over, one lane a column.
// Distances are taken between rows as floats, which is exact for every row a
// frame can have and stays defined for a curve row saturated far outside the
// frame. A run that covers no row (or a lane past the frame's last column)
// holds the bounds that no row lies between.
struct RunLanes {
    Floats curve_row;
    Floats span;
    Ints first;
    Ints last;
};

[[gnu::always_inline]] inline RunLanes column_runs(const BaseLine& line, const float* values, const Points& points,
                                                   const Ints& present, int32_t height) {
    Floats s0, s1;
    for (int lane = 0; lane < kLanes; ++lane) {
        s0[lane] = values[points.i0[lane]];
        s1[lane] = values[points.i1[lane]];
    }
    const Floats v = (1.0f - points.t) * s0 + s1 * points.t;
    const Ints yc = trunc_to_i32(line.base - v * line.amplitude);
    const Ints b = Ints{} + line.row;
    const Ints lo = yc < b ? yc : b;
    const Ints hi = yc < b ? b : yc;
    const Floats gap = to_floats(hi) - to_floats(lo);
    const Ints first = lo > 0 ? lo : Ints{};
    const Ints last = hi < height - 1 ? hi : Ints{} + (height - 1);
    const Ints empty = (first > last) | ~present;
    RunLanes run;
    run.curve_row = to_floats(yc);
    run.span = gap < 1.0f ? Floats{} + 1.0f : gap;
    run.first = empty ? Ints{} + INT32_MAX : first;
    run.last = empty ? Ints{} + INT32_MIN : last;
    return run;
}

// The runs of every column of a strip of the frame, worked out once a frame
// before the rows are painted. A strip is as wide as the frame up to 4096
// columns, so rows are written in one sequential sweep; only wider frames are
// painted strip by strip. For each ribbon, every vector of eight columns keeps
// the rows that any of its runs covers, and every tile of eight vectors the
// rows that any of its vectors covers: a row finds the vectors a ribbon reaches
// eight tiles or eight vectors to a comparison, and blends only those.
constexpr int32_t kStripColumns = 4096;
constexpr int kStripVectors = kStripColumns / kLanes;
constexpr int kTileVectors = kLanes;
constexpr int32_t kTileColumns = kTileVectors * kLanes;
constexpr int kStripTiles = kStripVectors / kTileVectors;
static_assert(kStripTiles <= 64, "a row's tiles are bits of one 64-bit word");
static_assert(kStripTiles % kLanes == 0, "tiles are compared eight at a time");

// Rows first..last; an empty range has first > last.
struct Rows {
    int32_t first;
    int32_t last;
};
constexpr Rows kNoRows{INT32_MAX, INT32_MIN};

struct Strip {
    int32_t columns;
    int tiles;
    RunLanes lanes[kRibbonCount][kStripVectors];
    int32_t vector_first[kRibbonCount][kStripVectors];
    int32_t vector_last[kRibbonCount][kStripVectors];
    int32_t tile_first[kRibbonCount][kStripTiles];
    int32_t tile_last[kRibbonCount][kStripTiles];
    Rows ribbon[kRibbonCount];
};

// Scratch, rebuilt by every frame: too large for a host thread's stack.
Strip gStrip;

// The lowest and the highest lane, halving the lanes compared at each step.
[[gnu::always_inline]] inline int32_t lowest(const Ints& lanes) {
    Ints v = lanes;
    v = v < __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3) ? v : __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
    v = v < __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5) ? v : __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5);
    return v[0] < v[1] ? v[0] : v[1];
}

[[gnu::always_inline]] inline int32_t highest(const Ints& lanes) {
    Ints v = lanes;
    v = v > __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3) ? v : __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
    v = v > __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5) ? v : __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5);
    return v[0] > v[1] ? v[0] : v[1];
}

[[gnu::always_inline]] inline void fill_strip(Strip& strip, int64_t x0, const BaseLine (&lines)[kRibbonCount],
                                              int32_t width, int32_t height) {
    strip.tiles = int((strip.columns + kTileColumns - 1) / kTileColumns);
    for (int k = 0; k < kRibbonCount; ++k) {
        strip.ribbon[k] = kNoRows;
        // Tiles past the strip's end, compared with the rest, cover no row.
        for (int tile = strip.tiles; tile < kStripTiles; ++tile) {
            strip.tile_first[k][tile] = kNoRows.first;
            strip.tile_last[k][tile] = kNoRows.last;
        }
    }
    const Ints lane_index = Ints{0, 1, 2, 3, 4, 5, 6, 7};
    for (int i = 0; i < strip.tiles * kTileVectors; ++i) {
        // Lanes past the strip's end take the frame's last column and cover no row.
        const Ints column = lane_index + i * kLanes;
        const Ints present = column < strip.columns;
        const Points points = column_points(present ? column + int32_t(x0) : Ints{} + (width - 1), width);
        for (int k = 0; k < kRibbonCount; ++k) {
            const RunLanes run = column_runs(lines[k], gSmoothed + k * kPointCount, points, present, height);
            // Member by member: a copy of the whole record goes through
            // general registers.
            strip.lanes[k][i].curve_row = run.curve_row;
            strip.lanes[k][i].span = run.span;
            strip.lanes[k][i].first = run.first;
            strip.lanes[k][i].last = run.last;
            strip.vector_first[k][i] = lowest(run.first);
            strip.vector_last[k][i] = highest(run.last);
        }
    }
    for (int k = 0; k < kRibbonCount; ++k) {
        for (int tile = 0; tile < strip.tiles; ++tile) {
            Ints first, last;
            std::memcpy(&first, &strip.vector_first[k][tile * kTileVectors], sizeof first);
            std::memcpy(&last, &strip.vector_last[k][tile * kTileVectors], sizeof last);
            strip.tile_first[k][tile] = lowest(first);
            strip.tile_last[k][tile] = highest(last);
            if (strip.tile_first[k][tile] < strip.ribbon[k].first) strip.ribbon[k].first = strip.tile_first[k][tile];
            if (strip.tile_last[k][tile] > strip.ribbon[k].last) strip.ribbon[k].last = strip.tile_last[k][tile];
        }
    }
}

// Which of eight row ranges hold row r, as lane masks.
[[gnu::always_inline]] inline Ints ranges_holding(const int32_t* first, const int32_t* last, int32_t r) {
    Ints f, l;
    std::memcpy(&f, first, sizeof f);
    std::memcpy(&l, last, sizeof l);
    return (f <= r) & (l >= r);
}

// One bit for each lane of `mask` that is set.
[[gnu::always_inline]] inline unsigned lane_bits(const Ints& mask) {
#if !KIVO_SSE2_LANES
    unsigned bits = 0;
    for (int k = 0; k < kivo::lanes::kLanes; ++k) bits |= unsigned(mask[k] < 0) << k;
    return bits;
#else
    __m128 low, high;
    std::memcpy(&low, &mask, sizeof low);
    std::memcpy(&high, reinterpret_cast<const char*>(&mask) + sizeof low, sizeof high);
    return unsigned(_mm_movemask_ps(low)) | unsigned(_mm_movemask_ps(high)) << 4;
#endif
}

struct Colour {
    Floats red;
    Floats green;
    Floats blue;
};

// The row being painted, in every lane.
struct Row {
    int32_t r;
    Ints index;
    Floats position;
};

// Truncation toward zero of lanes that hold a blend of two bytes, 0 to
// 255.0001 by construction, where the lane conversion is defined.
[[gnu::always_inline]] inline Ints trunc_lanes(const Floats& v) { return __builtin_convertvector(v, Ints); }

[[gnu::always_inline]] inline Colour trunc_colour(const Colour& c) {
    return {__builtin_convertvector(trunc_lanes(c.red), Floats), __builtin_convertvector(trunc_lanes(c.green), Floats),
            __builtin_convertvector(trunc_lanes(c.blue), Floats)};
}

// Blends one ribbon over eight pixels of a row: old × (1 − a) + colour × a per
// channel, left for the caller to truncate, with the coverage a from the band
// weight, and a = 0, which keeps the pixel as it is, outside the run.
[[gnu::always_inline]] inline Colour blend(const Colour& old, const RunLanes& run, const Ribbon& ribbon, const Row& row) {
    const Ints inside = (row.index >= run.first) & (row.index <= run.last);
    const Floats offset = row.position - run.curve_row;
    const Floats d = reinterpret_cast<Floats>(reinterpret_cast<Ints>(offset) & INT32_MAX);
    // Inside the run the distance is at most the span, so the weight lies in
    // 0.4..1 and the coverage is the weight times the opacity.
    const Floats w = (1.0f - d / run.span) * kWeightRange + kWeightFloor;
    const Floats a = reinterpret_cast<Floats>(inside & reinterpret_cast<Ints>(w * ribbon.opacity));
    const Floats keep = 1.0f - a;
    return {old.red * keep + ribbon.red * a, old.green * keep + ribbon.green * a, old.blue * keep + ribbon.blue * a};
}

const Colour kBackgroundColour{Floats{} + kBackgroundRed, Floats{} + kBackgroundGreen, Floats{} + kBackgroundBlue};

// Eight pixels' words from blends not yet truncated.
[[gnu::always_inline]] inline Words pixel_words(const Colour& c) {
    return __builtin_convertvector(trunc_lanes(c.red), Words) | __builtin_convertvector(trunc_lanes(c.green), Words) << 8 |
           __builtin_convertvector(trunc_lanes(c.blue), Words) << 16 | 0xFF000000u;
}

// Eight pixels of row r: the background with the ribbons of `covering` (one
// bit each) blended over it in painting order. Each blend is truncated before
// the next ribbon goes over it; the last one as it becomes a byte.
[[gnu::always_inline]] inline Words blended_pixels(const Strip& strip, int i, unsigned covering, const Row& row) {
    Colour c = kBackgroundColour;
    for (int k = kRibbonCount - 1; k >= 0; --k) {
        if (!(covering >> k & 1u)) continue;
        c = blend(c, strip.lanes[k][i], kRibbons[k], row);
        if (covering & ((1u << k) - 1)) c = trunc_colour(c);
    }
    return pixel_words(c);
}

// The ribbons whose runs in the strip reach row r, one bit each.
[[gnu::always_inline]] inline unsigned active_ribbons(const Strip& strip, int32_t r) {
    unsigned active = 0;
    for (int k = 0; k < kRibbonCount; ++k)
        if (strip.ribbon[k].first <= r && r <= strip.ribbon[k].last) active |= 1u << k;
    return active;
}

// Where a row's pixels go. Painted over a row already filled, only the
// ribbons' vectors are stored; painted in one pass, each stretch of background
// is stored as the next vector is reached, left to right, so every line of
// the row is written once.
template <bool kFillsBetween>
struct RowOut {
    uint8_t* pixels;
    int32_t columns;
    int32_t filled_to;

    // Vector i's eight pixels, or as many as the strip has left.
    [[gnu::always_inline]] void store(int i, const Words& words) {
        const int32_t column = i * kLanes;
        if constexpr (kFillsBetween) kivo::fill_pixels(pixels + size_t(filled_to) * 4, size_t(column - filled_to), kBackground);
        if (column + kLanes <= columns) {
            std::memcpy(pixels + size_t(column) * 4, &words, sizeof words);
            filled_to = column + kLanes;
        } else {
            std::memcpy(pixels + size_t(column) * 4, &words, size_t(columns - column) * 4);
            filled_to = columns;
        }
    }

    [[gnu::always_inline]] void finish() {
        if constexpr (kFillsBetween) kivo::fill_pixels(pixels + size_t(filled_to) * 4, size_t(columns - filled_to), kBackground);
    }
};

// The vectors of a tile that ribbon K alone reaches (one bit each in
// `reached`), blended over the background.
template <int K, class Out>
[[gnu::always_inline]] inline void paint_vectors_of(Out& out, const Strip& strip, int v0, unsigned reached,
                                                    const Row& row) {
    // A tile reached from edge to edge, the common case near a base line,
    // takes its vectors in order without looking for them.
    if (reached == (1u << kTileVectors) - 1) {
        for (int i = v0; i < v0 + kTileVectors; ++i)
            out.store(i, pixel_words(blend(kBackgroundColour, strip.lanes[K][i], kRibbons[K], row)));
        return;
    }
    for (; reached != 0; reached &= reached - 1) {
        const int i = v0 + __builtin_ctz(reached);
        out.store(i, pixel_words(blend(kBackgroundColour, strip.lanes[K][i], kRibbons[K], row)));
    }
}

// The vectors of eight pixels of row r of the strip that the ribbons of
// `active` reach, in order from left to right.
template <class Out>
[[gnu::always_inline]] inline void paint_row(Out& out, const Strip& strip, int32_t r, unsigned active) {
    uint64_t tiles[kRibbonCount] = {};
    uint64_t any_tile = 0;
    for (int k = 0; k < kRibbonCount; ++k) {
        if (!(active >> k & 1u)) continue;
        for (int t = 0; t < strip.tiles; t += kLanes)
            tiles[k] |= uint64_t{lane_bits(ranges_holding(&strip.tile_first[k][t], &strip.tile_last[k][t], r))} << t;
        any_tile |= tiles[k];
    }
    const Row row{r, Ints{} + r, Floats{} + static_cast<float>(r)};
    while (any_tile != 0) {
        const int tile = __builtin_ctzll(any_tile);
        any_tile &= any_tile - 1;
        const int v0 = tile * kTileVectors;
        // The ribbons that reach each of the tile's vectors, one bit each.
        Ints covering{};
        unsigned tile_ribbons = 0;
        for (int k = 0; k < kRibbonCount; ++k) {
            if (!(tiles[k] >> tile & 1u)) continue;
            covering |= ranges_holding(&strip.vector_first[k][v0], &strip.vector_last[k][v0], r) & (1 << k);
            tile_ribbons |= 1u << k;
        }
        const unsigned reached = lane_bits(covering != 0);
        // Most tiles meet one ribbon alone: its blend is then the same from
        // vector to vector.
        switch (tile_ribbons) {
        case 1u << 0: paint_vectors_of<0>(out, strip, v0, reached, row); break;
        case 1u << 1: paint_vectors_of<1>(out, strip, v0, reached, row); break;
        case 1u << 2: paint_vectors_of<2>(out, strip, v0, reached, row); break;
        case 1u << 3: paint_vectors_of<3>(out, strip, v0, reached, row); break;
        default:
            for (unsigned left = reached; left != 0; left &= left - 1) {
                const int i = v0 + __builtin_ctz(left);
                out.store(i, blended_pixels(strip, i, unsigned(covering[i - v0]), row));
            }
        }
    }
}

// A frame that stays in the cache goes out in bands of rows small enough to
// stay in the processor's nearer caches: a band is filled with the background
// in one string store, as a memset fills, and the ribbons' vectors are then
// blended over it while its lines are near. A frame larger than the cache
// would have the lines of those vectors come back from memory to be written
// twice, so its rows that a ribbon reaches are written in one pass instead;
// the rows between them, all background, still go in one fill.
constexpr size_t kBandBytes = size_t{128} << 10;

[[gnu::always_inline]] inline void paint_strip(uint8_t* pixels, int64_t x0, int32_t width, int32_t height,
                                               const BaseLine (&lines)[kRibbonCount]) {
    fill_strip(gStrip, x0, lines, width, height);
    const size_t columns = size_t(gStrip.columns);
    const size_t row_pixels = size_t(width);
    // A strip as wide as the frame has its rows one after another, so rows
    // next to each other are one run of pixels.
    const bool whole_rows = gStrip.columns == width;
    if (kivo::frame_streams(width, height)) {
        for (int32_t r = 0; r < height; ++r) {
            uint8_t* row = pixels + (size_t(r) * row_pixels + size_t(x0)) * 4;
            const unsigned active = active_ribbons(gStrip, r);
            if (active == 0 && whole_rows) {
                int32_t end = r + 1;
                while (end < height && active_ribbons(gStrip, end) == 0) ++end;
                kivo::fill_pixels(row, size_t(end - r) * row_pixels, kBackground);
                r = end - 1;
                continue;
            }
            RowOut<true> out{row, gStrip.columns, 0};
            if (active != 0) paint_row(out, gStrip, r, active);
            out.finish();
        }
        return;
    }
    const int32_t band_rows = int32_t(kBandBytes / (columns * 4)) > 1 ? int32_t(kBandBytes / (columns * 4)) : 1;
    // The next band starts where this one ends, which stays within int32 for
    // a frame of any height.
    for (int32_t top = 0, end = 0; top < height; top = end) {
        end = height - top < band_rows ? height : top + band_rows;
        uint8_t* first_row = pixels + (size_t(top) * row_pixels + size_t(x0)) * 4;
        if (whole_rows) {
            kivo::fill_pixels(first_row, size_t(end - top) * row_pixels, kBackground);
        } else {
            for (int32_t r = top; r < end; ++r)
                kivo::fill_pixels(first_row + size_t(r - top) * row_pixels * 4, columns, kBackground);
        }
        for (int32_t r = top; r < end; ++r) {
            const unsigned active = active_ribbons(gStrip, r);
            if (active == 0) continue;
            RowOut<false> out{first_row + size_t(r - top) * row_pixels * 4, gStrip.columns, 0};
            paint_row(out, gStrip, r, active);
        }
    }
}

// The same painter built for the baseline instruction set and for AVX2, which
// carries eight lanes in one register; both give the same bytes.
KIVO_AVX2 void paint_strip_avx2(uint8_t* pixels, int64_t x0, int32_t width, int32_t height,
                                const BaseLine (&lines)[kRibbonCount]) {
    paint_strip(pixels, x0, width, height, lines);
}

void paint_strip_baseline(uint8_t* pixels, int64_t x0, int32_t width, int32_t height,
                          const BaseLine (&lines)[kRibbonCount]) {
    paint_strip(pixels, x0, width, height, lines);
}

void paint(uint8_t* pixels, int32_t width, int32_t height, const BaseLine (&lines)[kRibbonCount]) {
    const bool avx2 = kivo::cpu::widest_lanes() == kivo::cpu::Lanes::avx2;
    for (int64_t x0 = 0; x0 < width; x0 += kStripColumns) {
        gStrip.columns = width - x0 < kStripColumns ? int32_t(width - x0) : kStripColumns;
        if (avx2) paint_strip_avx2(pixels, x0, width, height, lines);
        else paint_strip_baseline(pixels, x0, width, height, lines);
    }
}

}  // namespace

extern "C" {

KIVO_VIZ_EXPORT void kivo_viz_get_info(kivo_viz_info* info) {
    kivo::fill_info(info, "Silk Flow");
}

KIVO_VIZ_EXPORT int32_t kivo_viz_init(int32_t, int32_t) {
    gPhase = 0.0f;
    for (float& value : gSmoothed) value = 0.0f;
    return 1;
}

KIVO_VIZ_EXPORT void kivo_viz_resize(int32_t, int32_t) {}

KIVO_VIZ_EXPORT void kivo_viz_render(const float* left, const float* right, int32_t sample_count,
                                     uint8_t* pixels, int32_t width, int32_t height) {
    if (height < 1 || width < 1) return;
    gPhase = gPhase + kPhaseStep;
    smooth(left, right, sample_count);
    BaseLine lines[kRibbonCount];
    for (int k = 0; k < kRibbonCount; ++k) lines[k] = base_line(k, gPhase, height);
    paint(pixels, width, height, lines);
}

KIVO_VIZ_EXPORT void kivo_viz_shutdown(void) {}

}  // extern "C"
