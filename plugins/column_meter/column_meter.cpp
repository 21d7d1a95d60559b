// Column Meter: 28 level bars with falling peak markers on a dark background.
// The leftmost bar follows the RMS of the low-passed mono signal, the rightmost
// the RMS of the remainder, the ones between blend the two; a smoothed overall
// level lifts every bar and a moving sine ripples them.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "cpu_features.h"
#include "frame_writer.h"
#include "kivo_viz.h"
#include "lanes.h"
#include "plugin_support.h"

namespace {

constexpr int kBarCount = 28;
constexpr float kLowPass = 0.05f;
constexpr float kLevelSmoothing = 0.3f;
constexpr float kPhaseStep = 0.18f;
constexpr float kRippleStep = 0.7f;
constexpr float kRippleDepth = 0.15f;
constexpr float kLevelWeight = 0.4f;
constexpr float kBlendDivisor = 27.0f;
constexpr float kGain = 3.2f;
constexpr float kRise = 0.6f;
constexpr float kFall = 0.15f;
constexpr float kPeakFall = 0.01f;
constexpr float kHeightScale = 0.92f;
constexpr float kColourSplit = 0.6f;
constexpr float kUpperSpan = 0.4f;
constexpr int32_t kLeftMargin = 2;
constexpr int32_t kSlotGap = 4;

constexpr uint32_t kBackground = kivo::rgba_word(8, 10, 8);
constexpr uint32_t kPeakMarker = kivo::rgba_word(255, 255, 255);

// Rows up to this wide are composed here and written out whole.
constexpr int32_t kScratchColumns = 16384;

float gBarHeight[kBarCount];
float gPeakHeight[kBarCount];
float gLowState;
float gMidState;
float gPhase;
uint32_t gRow[kScratchColumns];

struct Measures {
    float low = 0.0f;
    float rest = 0.0f;
    float level = 0.0f;
};

// One pass over the block: the low-pass filter, then the RMS of the filtered
// part and of the remainder. A block whose sums overflow counts as silence,
// so no state ever leaves the finite numbers.
Measures measure(const float* left, const float* right, int32_t n) {
    Measures result;
    if (n < 1) return result;
    float m = gLowState;
    float sum_low = 0.0f;
    float sum_rest = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        const float x = kivo::mono_sample(left[i], right[i]);
        m = m + (x - m) * kLowPass;
        sum_low = sum_low + m * m;
        sum_rest = sum_rest + (x - m) * (x - m);
    }
    gLowState = kivo::finite_or_zero(m);
    const float count = static_cast<float>(n);
    result.low = std::sqrt(sum_low / count);
    result.rest = std::sqrt(sum_rest / count);
    if (!kivo::is_finite(result.low) || !kivo::is_finite(result.rest)) return Measures{};
    result.level = 0.5f * (result.low + result.rest);
    return result;
}

// What one bar paints this frame: its columns, its body rows and its marker row.
struct BarPaint {
    int32_t x_begin;
    int32_t x_end;
    int32_t body_rows;   // n; rows H - n .. H - 1 are body (clipped at row 0)
    int32_t marker_row;  // yp, or -1 when the marker lies outside the frame
};

// Steps the bar's height and peak once and returns what it paints.
BarPaint step_bar(int j, const Measures& m, float base, int32_t width, int32_t height, int32_t slot,
                  int32_t bar_width) {
    const float t = static_cast<float>(j) / kBlendDivisor;
    const float v = base + ((1.0f - t) * m.low + t * m.rest);
    const float s = std::sin(static_cast<float>(j) * kRippleStep + gPhase);
    const float a = ((s * kRippleDepth) * v + v) * kGain;
    const float e = a < 0.0f ? 0.0f : (a > 1.0f ? 1.0f : a);

    const float h = gBarHeight[j];
    const float h_new = e > h ? (e - h) * kRise + h : (e - h) * kFall + h;
    gBarHeight[j] = h_new;

    const float p = gPeakHeight[j];
    float p_new = h_new;
    if (!(h_new > p)) {
        p_new = p - kPeakFall;
        if (!(p_new > 0.0f)) p_new = 0.0f;
    }
    gPeakHeight[j] = p_new;

    const float rows = static_cast<float>(height);
    const int64_t x_begin = kLeftMargin + int64_t{j} * slot;
    const int64_t x_end = x_begin + bar_width < width ? x_begin + bar_width : width;
    const int64_t k = kivo::trunc_to_i32((p_new * rows) * kHeightScale);
    const int64_t marker = (int64_t{height} - 1) - k;
    BarPaint paint;
    paint.x_begin = x_begin < width ? static_cast<int32_t>(x_begin) : width;
    paint.x_end = static_cast<int32_t>(x_end);
    paint.body_rows = kivo::trunc_to_i32((h_new * rows) * kHeightScale);
    paint.marker_row = marker >= 0 && marker <= height - 1 ? static_cast<int32_t>(marker) : -1;
    return paint;
}

// The bar colour of row y, from its height relative to the bar's own height.
uint32_t body_colour(int32_t y, int32_t height, int32_t body_rows) {
    const float r = static_cast<float>(height - y) / static_cast<float>(body_rows);
    if (r < kColourSplit) return kivo::rgba_word(kivo::trunc_to_byte((r / kColourSplit) * 255.0f), 255, 40);
    return kivo::rgba_word(255, kivo::trunc_to_byte((1.0f - (r - kColourSplit) / kUpperSpan) * 255.0f), 30);
}

// The colour bar paints on row y, or false when the row shows what lies beneath.
bool bar_colour_on_row(const BarPaint& bar, int32_t y, int32_t height, uint32_t* colour) {
    if (y == bar.marker_row) {
        *colour = kPeakMarker;
        return true;
    }
    if (bar.body_rows >= 1 && y >= int64_t{height} - bar.body_rows) {
        *colour = body_colour(y, height, bar.body_rows);
        return true;
    }
    return false;
}

// Paints one row, each pixel once. Bars lie left to right; they overlap only
// when the frame is narrower than the bar count (all on one column), where a
// later bar covers an earlier one as painting them in order would.
void paint_row(uint8_t* row, int32_t y, int32_t width, int32_t height, const BarPaint (&bars)[kBarCount]) {
    int32_t cursor = 0;
    for (const BarPaint& bar : bars) {
        if (bar.x_begin >= width) break;
        uint32_t colour = kBackground;
        const bool painted = bar_colour_on_row(bar, y, height, &colour);
        if (bar.x_begin >= cursor) {
            kivo::fill_pixels(row + size_t(cursor) * 4, size_t(bar.x_begin - cursor), kBackground);
            kivo::fill_pixels(row + size_t(bar.x_begin) * 4, size_t(bar.x_end - bar.x_begin), colour);
            cursor = bar.x_end;
        } else if (painted) {
            kivo::fill_pixels(row + size_t(bar.x_begin) * 4, size_t(bar.x_end - bar.x_begin), colour);
        }
    }
    kivo::fill_pixels(row + size_t(cursor) * 4, size_t(width - cursor), kBackground);
}

// The bars eight to a vector, for the colour of every bar on a row at once.
// Lanes past the last bar have no body and no marker.
using kivo::lanes::Floats;
using kivo::lanes::Ints;
using kivo::lanes::Words;
constexpr int kBarVectors = (kBarCount + kivo::lanes::kLanes - 1) / kivo::lanes::kLanes;

struct BarLanes {
    Ints body_rows[kBarVectors];
    Ints body_top[kBarVectors];  // the first body row, H - n, for bars with a body; else past the frame
    Ints marker_row[kBarVectors];
    Floats body_span[kBarVectors];  // n as a float
};

BarLanes bar_lanes(const BarPaint (&bars)[kBarCount], int32_t height) {
    BarLanes lanes{};
    for (int j = 0; j < kBarVectors * kivo::lanes::kLanes; ++j) {
        const int v = j / kivo::lanes::kLanes, lane = j % kivo::lanes::kLanes;
        const BarPaint bar = j < kBarCount ? bars[j] : BarPaint{0, 0, 0, -1};
        const int64_t top = int64_t{height} - bar.body_rows;
        lanes.body_rows[v][lane] = bar.body_rows;
        lanes.body_top[v][lane] = bar.body_rows >= 1 ? static_cast<int32_t>(top < 0 ? 0 : top) : INT32_MAX;
        lanes.marker_row[v][lane] = bar.marker_row;
        lanes.body_span[v][lane] = static_cast<float>(bar.body_rows);
    }
    return lanes;
}

// body_colour and bar_colour_on_row for eight bars on row y.
[[gnu::always_inline]] inline Words row_words(const BarLanes& lanes, int v, int32_t y, int32_t height) {
    const Floats r = static_cast<float>(height - y) / lanes.body_span[v];
    const Words lower = kivo::lanes::rgba_words(kivo::lanes::trunc_to_byte((r / kColourSplit) * 255.0f), Ints{} + 255,
                                                Ints{} + 40);
    const Words upper = kivo::lanes::rgba_words(
        Ints{} + 255, kivo::lanes::trunc_to_byte((1.0f - (r - kColourSplit) / kUpperSpan) * 255.0f), Ints{} + 30);
    const Words body = r < kColourSplit ? lower : upper;
    const Words below = lanes.body_top[v] <= y ? body : Words{} + kBackground;
    return lanes.marker_row[v] == y ? Words{} + kPeakMarker : below;
}

// The topmost row any bar paints (its marker or the top of its body), or the
// height when no bar paints a row.
int32_t first_painted_row(const BarPaint (&bars)[kBarCount], int32_t height) {
    int32_t first = height;
    for (const BarPaint& bar : bars) {
        if (bar.x_begin >= bar.x_end) continue;
        if (bar.marker_row >= 0 && bar.marker_row < first) first = bar.marker_row;
        if (bar.body_rows >= 1) {
            const int64_t top = int64_t{height} - bar.body_rows;
            const int32_t row = top < 0 ? 0 : static_cast<int32_t>(top);
            if (row < first) first = row;
        }
    }
    return first;
}

// The rows top to bottom. A row is composed in scratch and written out whole,
// so a frame too large for the cache streams out in aligned units. From a frame width of one column per bar on, the bars' columns are
// disjoint and the gaps between them stay background, so a row differs from
// the one above only where a bar's colour changed, and only those bars are
// painted again. Narrower frames, where bars share columns, are painted whole
// row by row.
[[gnu::always_inline]] inline void paint_frame(uint8_t* pixels, int32_t width, int32_t height,
                                               const BarPaint (&bars)[kBarCount]) {
    const size_t row_bytes = size_t(width) * 4;
    if (width > kScratchColumns || width < kBarCount) {
        for (int32_t y = 0; y < height; ++y) paint_row(pixels + size_t(y) * row_bytes, y, width, height, bars);
        return;
    }
    // The rows above every bar's body and marker are background from edge to
    // edge and lie one after another: one long fill, as a memset writes.
    const int32_t first_bar_row = first_painted_row(bars, height);
    kivo::fill_pixels(pixels, size_t(first_bar_row) * size_t(width), kBackground);
    const kivo::FrameWriter out = kivo::FrameWriter::for_frame(width, height);
    const BarLanes lanes = bar_lanes(bars, height);
    if (!out.stream) {
        // A frame that stays in the cache takes its runs straight: every pixel
        // of a row stored once, the bars' colours worked out eight at a time.
        // A bar that shows the background on this row joins the gaps beside
        // it in one run.
        for (int32_t y = first_bar_row; y < height; ++y) {
            Words words[kBarVectors];
            for (int v = 0; v < kBarVectors; ++v) words[v] = row_words(lanes, v, y, height);
            uint8_t* row = pixels + size_t(y) * row_bytes;
            int32_t cursor = 0;
            for (int j = 0; j < kBarCount; ++j) {
                const BarPaint& bar = bars[j];
                const uint32_t colour = words[j / kivo::lanes::kLanes][j % kivo::lanes::kLanes];
                if (colour == kBackground) continue;
                kivo::fill_pixels(row + size_t(cursor) * 4, size_t(bar.x_begin - cursor), kBackground);
                kivo::fill_pixels(row + size_t(bar.x_begin) * 4, size_t(bar.x_end - bar.x_begin), colour);
                cursor = bar.x_end;
            }
            kivo::fill_pixels(row + size_t(cursor) * 4, size_t(width - cursor), kBackground);
        }
        return;
    }
    uint8_t* scratch = reinterpret_cast<uint8_t*>(gRow);
    kivo::fill_pixels(scratch, size_t(width), kBackground);
    Words shown[kBarVectors];
    for (Words& words : shown) words = Words{} + kBackground;
    for (int32_t y = first_bar_row; y < height; ++y) {
        for (int v = 0; v < kBarVectors; ++v) {
            const Words words = row_words(lanes, v, y, height);
            const Ints changed = reinterpret_cast<const Ints&>(words) != reinterpret_cast<const Ints&>(shown[v]);
            bool any = false;
            for (int lane = 0; lane < kivo::lanes::kLanes; ++lane) any |= changed[lane] != 0;
            if (!any) continue;
            shown[v] = words;
            for (int lane = 0; lane < kivo::lanes::kLanes; ++lane) {
                const int j = v * kivo::lanes::kLanes + lane;
                if (changed[lane] == 0 || j >= kBarCount) continue;
                const BarPaint& bar = bars[j];
                kivo::fill_pixels(scratch + size_t(bar.x_begin) * 4, size_t(bar.x_end - bar.x_begin), words[lane]);
            }
        }
        out.copy(pixels + size_t(y) * row_bytes, gRow, size_t(width));
    }
    out.finish();
}

KIVO_AVX2 void paint_frame_avx2(uint8_t* pixels, int32_t width, int32_t height, const BarPaint (&bars)[kBarCount]) {
    paint_frame(pixels, width, height, bars);
}

void paint_frame_baseline(uint8_t* pixels, int32_t width, int32_t height, const BarPaint (&bars)[kBarCount]) {
    paint_frame(pixels, width, height, bars);
}

}  // namespace

extern "C" {

KIVO_VIZ_EXPORT void kivo_viz_get_info(kivo_viz_info* info) {
    kivo::fill_info(info, "Column Meter");
}

KIVO_VIZ_EXPORT int32_t kivo_viz_init(int32_t, int32_t) {
    for (int j = 0; j < kBarCount; ++j) {
        gBarHeight[j] = 0.0f;
        gPeakHeight[j] = 0.0f;
    }
    gMidState = 0.0f;
    gLowState = 0.0f;
    return 1;  // the ripple phase runs on across init
}

KIVO_VIZ_EXPORT void kivo_viz_resize(int32_t, int32_t) {}

KIVO_VIZ_EXPORT void kivo_viz_render(const float* left, const float* right, int32_t sample_count,
                                     uint8_t* pixels, int32_t width, int32_t height) {
    if (height < 1 || width < 1) return;

    const Measures m = measure(left, right, sample_count);
    gMidState = (m.level - gMidState) * kLevelSmoothing + gMidState;
    gPhase = gPhase + kPhaseStep;
    const float base = gMidState * kLevelWeight;

    const int32_t slot = width / kBarCount;
    const int32_t bar_width = slot - kSlotGap > 0 ? slot - kSlotGap : 1;
    BarPaint bars[kBarCount];
    for (int j = 0; j < kBarCount; ++j) bars[j] = step_bar(j, m, base, width, height, slot, bar_width);

    if (kivo::cpu::widest_lanes() == kivo::cpu::Lanes::avx2)
        paint_frame_avx2(pixels, width, height, bars);
    else
        paint_frame_baseline(pixels, width, height, bars);
}

KIVO_VIZ_EXPORT void kivo_viz_shutdown(void) {}

}  // extern "C"
