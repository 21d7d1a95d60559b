// Glow Line: the left channel as a waveform trace across the whole width, drawn
// with a saturating green pen (a core pixel with a half-bright fringe to its
// right and below) over a trail canvas that fades to 0.8 every frame.
#include <cstdint>

#include "kivo_viz.h"
#include "plugin_support.h"
#include "trail_canvas.h"

namespace {

constexpr float kGain = 0.42f;  // of the canvas height, for a sample of 1.0

struct PenAmounts {
    uint8_t r;
    uint8_t g;
    uint8_t b;
};
constexpr PenAmounts kCore = {60, 255, 120};  // g is set, not added
constexpr PenAmounts kFringe = {30, 127, 60};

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

    void pen(const kivo::CanvasMarker& marker, const Point&, int64_t x, int64_t y) const {
        marker.at(x, y, [](uint8_t* p) {
            p[0] = kivo::add_saturated(p[0], kCore.r);
            p[1] = kCore.g;
            p[2] = kivo::add_saturated(p[2], kCore.b);
            p[3] = 255;
        });
        const auto fringe = [](uint8_t* p) {
            p[0] = kivo::add_saturated(p[0], kFringe.r);
            p[1] = kivo::add_saturated(p[1], kFringe.g);
            p[2] = kivo::add_saturated(p[2], kFringe.b);
            p[3] = 255;
        };
        marker.at(x + 1, y, fringe);
        marker.at(x, y + 1, fringe);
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
