// Silk Flow: four translucent ribbons over a dark background. Each ribbon is the
// band between a bobbing base line and a curve that follows the ribbon's own
// smoothed 96-point copy of the mono signal; a band is most opaque on its curve
// and fades toward its base line. Ribbon 3 is painted first, ribbon 0 last.
//
// The frame is painted row by row, each pixel written once: per chunk of
// columns the four runs are worked out first, then every pixel starts as the
// background and takes the blends of the ribbons whose run covers it, in
// painting order, in registers. A ribbon that does not cover a pixel leaves it
// exactly as it was (coverage 0 gives old × 1 + colour × 0), so lanes outside a
// run can share the arithmetic of the lanes inside it.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kivo_viz.h"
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

// Where column x sits among the 96 points. A single column has no spread to
// divide and shows point 0, as the first column of any wider frame does.
struct Point {
    int32_t i0;
    int32_t i1;
    float t;
};

Point column_point(int32_t x, int32_t width) {
    const float pos =
        width > 1 ? (static_cast<float>(x) / static_cast<float>(width - 1)) * static_cast<float>(kLastPoint) : 0.0f;
    Point point;
    point.i0 = kivo::trunc_to_i32(pos);
    point.t = pos - static_cast<float>(point.i0);
    point.i1 = point.i0 + 1 < kLastPoint ? point.i0 + 1 : kLastPoint;
    return point;
}

// One column of one ribbon: the rows first..last that it paints, its curve row
// and the span the band weight is measured over. Distances are taken between
// rows as floats, which is exact for every row a frame can have and stays
// defined for a curve row saturated far outside the frame.
struct Run {
    float curve_row;
    float span;
    int32_t first;
    int32_t last;
};

Run column_run(const BaseLine& line, const float* values, const Point& point, int32_t height) {
    const float v = (1.0f - point.t) * values[point.i0] + values[point.i1] * point.t;
    const int32_t yc = kivo::trunc_to_i32(line.base - v * line.amplitude);
    const int32_t lo = yc < line.row ? yc : line.row;
    const int32_t hi = yc < line.row ? line.row : yc;
    const float gap = static_cast<float>(hi) - static_cast<float>(lo);
    Run run;
    run.curve_row = static_cast<float>(yc);
    run.span = gap < 1.0f ? 1.0f : gap;
    run.first = lo > 0 ? lo : 0;
    run.last = hi < height - 1 ? hi : height - 1;
    return run;
}

// The painting works on eight columns at a time. The vector type's operations
// are the scalar ones lane by lane, so the lanes give the bytes the formulas
// give, whichever instruction set carries them. Everything that handles the
// vectors is inlined into the two painters at the end, so no vector crosses a
// call and the ABI note on 32-byte vectors does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
constexpr int kLanes = 8;
using Floats = float __attribute__((vector_size(kLanes * sizeof(float))));
using Ints = int32_t __attribute__((vector_size(kLanes * sizeof(int32_t))));
using Words = uint32_t __attribute__((vector_size(kLanes * sizeof(uint32_t))));

// The runs of one ribbon over eight neighbouring columns, one lane a column.
struct RunLanes {
    Floats curve_row;
    Floats span;
    Ints first;
    Ints last;
};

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

void widen(int32_t& top, int32_t& bottom, const Run& run) {
    if (run.first > run.last) return;
    if (run.first < top) top = run.first;
    if (run.last > bottom) bottom = run.last;
}

// Lanes past the frame's last column get a run that covers no row.
void fill_strip(Strip& strip, int64_t x0, const BaseLine (&lines)[kRibbonCount], int32_t width, int32_t height) {
    strip.tiles = int((strip.columns + kTileColumns - 1) / kTileColumns);
    for (int k = 0; k < kRibbonCount; ++k) {
        strip.top[k] = INT32_MAX;
        strip.bottom[k] = INT32_MIN;
    }
    for (int tile = 0; tile < strip.tiles; ++tile) {
        int32_t top[kRibbonCount] = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
        int32_t bottom[kRibbonCount] = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
        for (int i = tile * kTileVectors; i < (tile + 1) * kTileVectors; ++i) {
            for (int lane = 0; lane < kLanes; ++lane) {
                const int32_t column = i * kLanes + lane;
                const bool inside = column < strip.columns;
                const Point point = column_point(inside ? int32_t(x0 + column) : 0, width);
                for (int k = 0; k < kRibbonCount; ++k) {
                    Run run{0.0f, 1.0f, 1, 0};
                    if (inside) run = column_run(lines[k], gSmoothed + k * kPointCount, point, height);
                    RunLanes& lanes = strip.lanes[k][i];
                    lanes.curve_row[lane] = run.curve_row;
                    lanes.span[lane] = run.span;
                    lanes.first[lane] = run.first;
                    lanes.last[lane] = run.last;
                    widen(top[k], bottom[k], run);
                }
            }
        }
        for (int k = 0; k < kRibbonCount; ++k) {
            strip.tile_top[k][tile] = top[k];
            strip.tile_bottom[k][tile] = bottom[k];
            if (top[k] < strip.top[k]) strip.top[k] = top[k];
            if (bottom[k] > strip.bottom[k]) strip.bottom[k] = bottom[k];
        }
    }
}

struct Colour {
    Floats red;
    Floats green;
    Floats blue;
};

// Truncation toward zero of lanes that hold a blend of two bytes, 0 to
// 255.0001 by construction, where the lane conversion is defined.
[[gnu::always_inline]] inline Floats trunc_lanes(const Floats& v) {
    return __builtin_convertvector(__builtin_convertvector(v, Ints), Floats);
}

// Blends one ribbon over eight pixels of row r: trunc(old × (1 − a) + colour × a)
// per channel, with the coverage a from the band weight, and a = 0, which keeps
// the pixel as it is, outside the run.
[[gnu::always_inline]] inline void blend(Colour& c, const RunLanes& run, const Ribbon& ribbon, int32_t r) {
    const Ints inside = (run.first <= r) & (run.last >= r);
    const Floats offset = static_cast<float>(r) - run.curve_row;
    const Floats d = reinterpret_cast<Floats>(reinterpret_cast<Ints>(offset) & INT32_MAX);
    // Inside the run the distance is at most the span, so the weight lies in
    // 0.4..1 and the coverage is the weight times the opacity.
    const Floats w = (1.0f - d / run.span) * kWeightRange + kWeightFloor;
    const Floats a = reinterpret_cast<Floats>(inside & reinterpret_cast<Ints>(w * ribbon.opacity));
    const Floats keep = 1.0f - a;
    c.red = trunc_lanes(c.red * keep + ribbon.red * a);
    c.green = trunc_lanes(c.green * keep + ribbon.green * a);
    c.blue = trunc_lanes(c.blue * keep + ribbon.blue * a);
}

[[gnu::always_inline]] inline void store_lanes(uint8_t* out, const Colour& c, int32_t count) {
    const Words words = __builtin_convertvector(__builtin_convertvector(c.red, Ints), Words) |
                        __builtin_convertvector(__builtin_convertvector(c.green, Ints), Words) << 8 |
                        __builtin_convertvector(__builtin_convertvector(c.blue, Ints), Words) << 16 |
                        0xFF000000u;
    std::memcpy(out, &words, count < kLanes ? size_t(count) * 4 : sizeof words);
}

// One row of the strip, each pixel written once: the background where no
// ribbon reaches, else the background with the covering ribbons blended over
// it in painting order.
[[gnu::always_inline]] inline void paint_row(uint8_t* row, const Strip& strip, int32_t r) {
    unsigned active = 0;
    for (int k = 0; k < kRibbonCount; ++k)
        if (strip.top[k] <= r && r <= strip.bottom[k]) active |= 1u << k;
    if (active == 0) {
        kivo::fill_pixels(row, size_t(strip.columns), kBackground);
        return;
    }
    for (int tile = 0; tile < strip.tiles; ++tile) {
        const int32_t column = tile * kTileColumns;
        const int32_t count = strip.columns - column < kTileColumns ? strip.columns - column : kTileColumns;
        unsigned covering = 0;
        for (int k = 0; k < kRibbonCount; ++k)
            if ((active >> k & 1u) && strip.tile_top[k][tile] <= r && r <= strip.tile_bottom[k][tile])
                covering |= 1u << k;
        if (covering == 0) {
            kivo::fill_pixels(row + size_t(column) * 4, size_t(count), kBackground);
            continue;
        }
        for (int v = 0; v * kLanes < count; ++v) {
            const int i = tile * kTileVectors + v;
            Colour c{Floats{} + kBackgroundRed, Floats{} + kBackgroundGreen, Floats{} + kBackgroundBlue};
            for (int k = kRibbonCount - 1; k >= 0; --k)
                if (covering >> k & 1u) blend(c, strip.lanes[k][i], kRibbons[k], r);
            store_lanes(row + size_t(column + v * kLanes) * 4, c, count - v * kLanes);
        }
    }
}

[[gnu::always_inline]] inline void paint_rows(uint8_t* pixels, int64_t x0, int32_t width, int32_t height,
                                              const Strip& strip) {
    for (int32_t r = 0; r < height; ++r) paint_row(pixels + (size_t(r) * size_t(width) + size_t(x0)) * 4, strip, r);
}

// The same painter built for the baseline instruction set and for AVX2, which
// carries eight lanes in one register; both give the same bytes.
[[gnu::target("avx2")]] void paint_rows_avx2(uint8_t* pixels, int64_t x0, int32_t width, int32_t height,
                                             const Strip& strip) {
    paint_rows(pixels, x0, width, height, strip);
}

void paint_rows_baseline(uint8_t* pixels, int64_t x0, int32_t width, int32_t height, const Strip& strip) {
    paint_rows(pixels, x0, width, height, strip);
}

bool has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

void paint(uint8_t* pixels, int32_t width, int32_t height, const BaseLine (&lines)[kRibbonCount]) {
    const bool avx2 = has_avx2();
    for (int64_t x0 = 0; x0 < width; x0 += kStripColumns) {
        gStrip.columns = width - x0 < kStripColumns ? int32_t(width - x0) : kStripColumns;
        fill_strip(gStrip, x0, lines, width, height);
        if (avx2) paint_rows_avx2(pixels, x0, width, height, gStrip);
        else paint_rows_baseline(pixels, x0, width, height, gStrip);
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
