// Glow Line: the left channel as a waveform trace across the whole width, drawn
// with a saturating green pen (a core pixel with a half-bright fringe to its
// right and below) over a trail canvas that fades to 0.8 every frame.
#include <cstdint>

#include "kivo_viz.h"
#include "plugin_support.h"
#include "trail_canvas.h"

namespace {

constexpr float kGain = 0.42f;  // of the canvas height, for a sample of 1.0

// The core adds to R and B and sets G; the fringe adds to all three.
constexpr kivo::PixelMark kCore = {kivo::rgba_word(60, 0, 120, 0), kivo::rgba_word(0, 255, 0, 255)};
constexpr kivo::PixelMark kFringe = {kivo::rgba_word(30, 127, 60, 0), kivo::rgba_word(0, 0, 0, 255)};
// A core and a fringe on one pixel, as one mark; G ends at 255 either way.
static_assert(kCore.adds_up_with(kFringe), "a core and a fringe must combine into one mark");
constexpr kivo::PixelMark kCoreAndFringe = kCore.and_then(kFringe);

kivo::TrailCanvas gTrail;

struct GlowLine {
    static constexpr kivo::FadeRule kFade{0.8f};

    struct Frame {
        int32_t centre;
        int32_t last_row;
        float gain;
        float divisor;
        float span;
    };
    struct Point {
        int32_t x;
        int32_t y;
    };

    void advance() {}

    Frame frame_values(const kivo::TrailCanvas& canvas, int32_t n) const {
        return Frame{canvas.gH / 2, canvas.gH - 1, static_cast<float>(canvas.gH) * kGain,
                     static_cast<float>(n - 1), static_cast<float>(canvas.gW - 1)};
    }

    // Only the left channel is read. A non-finite sample sits on the centre
    // row; the row is formed in 64 bits so no sample can overflow it.
    Point point(const Frame& f, int32_t i, const float* left, const float* /*right*/) const {
        const int32_t x = kivo::trunc_to_i32((static_cast<float>(i) / f.divisor) * f.span);
        const int64_t y = int64_t{f.centre} - kivo::trunc_to_i32(kivo::finite_or_zero(left[i]) * f.gain);
        return Point{x, static_cast<int32_t>(y < 0 ? 0 : (y > f.last_row ? f.last_row : y))};
    }

    // The core at each position, a fringe to its right and one below. Along
    // the run each position's fringe falls on the next position, beside its
    // core; the fringe across the run (right of a column, below a row) is a
    // run of its own, and beside a column it is marked with it, pixel pair
    // by pixel pair.
    void pen(const kivo::CanvasMarker& marker, const Point&, const kivo::WalkRun& run) const {
        const int64_t x = run.lowest_x(), y = run.lowest_y(), n = run.length;
        if (run.vertical) {
            marker.column_pair(x, y, 1, kCore, kFringe);
            marker.column_pair(x, y + 1, n - 1, kCoreAndFringe, kFringe);
            marker.run(x, y + n, 1, true, kFringe);
            return;
        }
        marker.run(x, y, 1, false, kCore);
        marker.run(x + 1, y, n - 1, false, kCoreAndFringe);
        marker.run(x + n, y, 1, false, kFringe);
        marker.run(x, y + 1, n, false, kFringe);
    }
};

}  // namespace

extern "C" {

KIVO_VIZ_EXPORT void kivo_viz_get_info(kivo_viz_info* info) {
    kivo::fill_info(info, "Glow Line");
}

KIVO_VIZ_EXPORT int32_t kivo_viz_init(int32_t width, int32_t height) {
    gTrail.size_to(width, height);
    return 1;
}

KIVO_VIZ_EXPORT void kivo_viz_resize(int32_t width, int32_t height) {
    gTrail.size_to(width, height);
}

KIVO_VIZ_EXPORT void kivo_viz_render(const float* left, const float* right, int32_t sample_count,
                                     uint8_t* pixels, int32_t width, int32_t height) {
    GlowLine style;
    kivo::render_trail_frame(gTrail, style, left, right, sample_count, pixels, width, height);
}

KIVO_VIZ_EXPORT void kivo_viz_shutdown(void) {
    gTrail.make_empty();
}

}  // extern "C"
