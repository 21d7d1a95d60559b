// Silk Flow: four translucent ribbons over a dark background. Each ribbon is the
// band between a bobbing base line and a curve that follows the ribbon's own
// smoothed 96-point copy of the mono signal; a band is most opaque on its curve
// and fades toward its base line. Ribbon 3 is painted first, ribbon 0 last.
//
// The frame is painted row by row, each pixel written once: the four runs of
// every column are worked out first, then each pixel of a row starts as the
// background and takes the blends of the ribbons whose runs cover it, in
// painting order, in registers. A ribbon that does not cover a pixel leaves it
// exactly as it was (coverage 0 gives old × 1 + colour × 0), so the columns
// outside a run share the arithmetic of the columns inside it.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "cpu_features.h"
#include "kivo_viz.h"
#include "lanes.h"
#include "plugin_support.h"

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
// painted strip by strip. Columns are grouped in tiles of 32 with the rows that
// any of their runs covers, so a row passes over a tile that a ribbon does not
// reach with one test.
constexpr int32_t kStripColumns = 4096;
constexpr int kStripVectors = kStripColumns / kLanes;
constexpr int32_t kTileColumns = 32;
constexpr int kTileVectors = kTileColumns / kLanes;
constexpr int kStripTiles = kStripColumns / kTileColumns;

struct Strip {
    int32_t columns;
    int tiles;
    RunLanes lanes[kRibbonCount][kStripVectors];
    int32_t tile_top[kRibbonCount][kStripTiles];
    int32_t tile_bottom[kRibbonCount][kStripTiles];
    int32_t top[kRibbonCount];
    int32_t bottom[kRibbonCount];
};

// Scratch, rebuilt by every frame: too large for a host thread's stack.
Strip gStrip;

[[gnu::always_inline]] inline void fill_strip(Strip& strip, int64_t x0, const BaseLine (&lines)[kRibbonCount],
                                              int32_t width, int32_t height) {
    strip.tiles = int((strip.columns + kTileColumns - 1) / kTileColumns);
    for (int k = 0; k < kRibbonCount; ++k) {
        strip.top[k] = INT32_MAX;
        strip.bottom[k] = INT32_MIN;
    }
    for (int tile = 0; tile < strip.tiles; ++tile) {
        Ints top[kRibbonCount], bottom[kRibbonCount];
        for (int k = 0; k < kRibbonCount; ++k) {
            top[k] = Ints{} + INT32_MAX;
            bottom[k] = Ints{} + INT32_MIN;
        }
        for (int i = tile * kTileVectors; i < (tile + 1) * kTileVectors; ++i) {
            Ints x, present;
            for (int lane = 0; lane < kLanes; ++lane) {
                const int32_t column = i * kLanes + lane;
                present[lane] = column < strip.columns ? -1 : 0;
                x[lane] = int32_t(column < strip.columns ? x0 + column : width - 1);
            }
            const Points points = column_points(x, width);
            for (int k = 0; k < kRibbonCount; ++k) {
                const RunLanes run = column_runs(lines[k], gSmoothed + k * kPointCount, points, present, height);
                strip.lanes[k][i] = run;
                top[k] = run.first < top[k] ? run.first : top[k];
                bottom[k] = run.last > bottom[k] ? run.last : bottom[k];
            }
        }
        for (int k = 0; k < kRibbonCount; ++k) {
            int32_t t = INT32_MAX, b = INT32_MIN;
            for (int lane = 0; lane < kLanes; ++lane) {
                t = top[k][lane] < t ? top[k][lane] : t;
                b = bottom[k][lane] > b ? bottom[k][lane] : b;
            }
            strip.tile_top[k][tile] = t;
            strip.tile_bottom[k][tile] = b;
            strip.top[k] = t < strip.top[k] ? t : strip.top[k];
            strip.bottom[k] = b > strip.bottom[k] ? b : strip.bottom[k];
        }
    }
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
    // first <= r <= last, as r staying itself when clamped to the run.
    const Ints raised = row.index > run.first ? row.index : run.first;
    const Ints clamped = raised < run.last ? raised : run.last;
    const Ints inside = clamped == row.index;
    const Floats offset = row.position - run.curve_row;
    const Floats d = reinterpret_cast<Floats>(reinterpret_cast<Ints>(offset) & INT32_MAX);
    // Inside the run the distance is at most the span, so the weight lies in
    // 0.4..1 and the coverage is the weight times the opacity.
    const Floats w = (1.0f - d / run.span) * kWeightRange + kWeightFloor;
    const Floats a = reinterpret_cast<Floats>(inside & reinterpret_cast<Ints>(w * ribbon.opacity));
    const Floats keep = 1.0f - a;
    return {old.red * keep + ribbon.red * a, old.green * keep + ribbon.green * a, old.blue * keep + ribbon.blue * a};
}

[[gnu::always_inline]] inline void store_lanes(uint8_t* out, const Colour& blended, int32_t count) {
    const Words words = __builtin_convertvector(trunc_lanes(blended.red), Words) |
                        __builtin_convertvector(trunc_lanes(blended.green), Words) << 8 |
                        __builtin_convertvector(trunc_lanes(blended.blue), Words) << 16 | 0xFF000000u;
    std::memcpy(out, &words, count < kLanes ? size_t(count) * 4 : sizeof words);
}

// One row of the strip, each pixel written once: the background where no
// ribbon reaches, else the background with the covering ribbons blended over
// it in painting order.
// The ribbons that reach row r of the strip, one bit each.
[[gnu::always_inline]] inline unsigned active_ribbons(const Strip& strip, int32_t r) {
    unsigned active = 0;
    for (int k = 0; k < kRibbonCount; ++k)
        if (strip.top[k] <= r && r <= strip.bottom[k]) active |= 1u << k;
    return active;
}

[[gnu::always_inline]] inline void paint_row(uint8_t* row, const Strip& strip, int32_t r) {
    const unsigned active = active_ribbons(strip, r);
    if (active == 0) {
        kivo::fill_pixels(row, size_t(strip.columns), kBackground);
        return;
    }
    const Row line{r, Ints{} + r, Floats{} + static_cast<float>(r)};
    // Tiles no ribbon covers are background; a run of them is filled at once
    // when the next covered tile (or the row's end) is reached.
    int32_t background_from = 0;
    for (int tile = 0; tile < strip.tiles; ++tile) {
        const int32_t column = tile * kTileColumns;
        const int32_t count = strip.columns - column < kTileColumns ? strip.columns - column : kTileColumns;
        unsigned covering = 0;
        for (int k = 0; k < kRibbonCount; ++k)
            if ((active >> k & 1u) && strip.tile_top[k][tile] <= r && r <= strip.tile_bottom[k][tile])
                covering |= 1u << k;
        if (covering == 0) continue;
        kivo::fill_pixels(row + size_t(background_from) * 4, size_t(column - background_from), kBackground);
        background_from = column + count;
        for (int v = 0; v * kLanes < count; ++v) {
            const int i = tile * kTileVectors + v;
            Colour c{Floats{} + kBackgroundRed, Floats{} + kBackgroundGreen, Floats{} + kBackgroundBlue};
            // Each blend is truncated before the next ribbon goes over it; the
            // last one is truncated as it is stored.
            for (int k = kRibbonCount - 1; k >= 0; --k) {
                if (!(covering >> k & 1u)) continue;
                c = blend(c, strip.lanes[k][i], kRibbons[k], line);
                if (covering & ((1u << k) - 1)) c = trunc_colour(c);
            }
            store_lanes(row + size_t(column + v * kLanes) * 4, c, count - v * kLanes);
        }
    }
    kivo::fill_pixels(row + size_t(background_from) * 4, size_t(strip.columns - background_from), kBackground);
}

[[gnu::always_inline]] inline void paint_strip(uint8_t* pixels, int64_t x0, int32_t width, int32_t height,
                                               const BaseLine (&lines)[kRibbonCount]) {
    fill_strip(gStrip, x0, lines, width, height);
    // A strip as wide as the frame has its rows one after another, so rows no
    // ribbon reaches next to each other are filled as one run.
    const bool whole_rows = gStrip.columns == width;
    for (int32_t r = 0; r < height; ++r) {
        uint8_t* row = pixels + (size_t(r) * size_t(width) + size_t(x0)) * 4;
        if (whole_rows && active_ribbons(gStrip, r) == 0) {
            int32_t end = r + 1;
            while (end < height && active_ribbons(gStrip, end) == 0) ++end;
            kivo::fill_pixels(row, size_t(end - r) * size_t(width), kBackground);
            r = end - 1;
            continue;
        }
        paint_row(row, gStrip, r);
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
