// Halo Trace: the block plotted as a ring around the centre, its radius
// following the mono signal and its colour running once round the hue circle.
// The ring turns and its hues shift a little every frame, over the fading
// trail of the rings before it.
#include <cstdint>

#include "halo_maths.h"
#include "kivo_viz.h"
#include "plugin_support.h"
#include "trail_canvas.h"

namespace {

using namespace kivo::halo;

kivo::TrailCanvas gTrail;
float gRotation;

struct HaloStyle {
    static constexpr kivo::FadeRule kFade{kFadeFactor};

    void advance() { gRotation = next_rotation(gRotation); }

    FrameValues frame_values(const kivo::TrailCanvas& canvas, int32_t sample_count) const {
        return kivo::halo::frame_values(canvas.gW, canvas.gH, sample_count, gRotation);
    }

    Point point(const FrameValues& frame, int32_t i, const float* left, const float* right) const {
        return point_at(frame, i, kivo::mono_sample(left[i], right[i]));
    }

    // One pixel a position, each channel added with saturation.
    void pen(const kivo::CanvasMarker& marker, const Point& for_sample, const kivo::WalkRun& run) const {
        const Colour c = for_sample.colour;
        const kivo::PixelMark mark = {kivo::rgba_word(c.r, c.g, c.b, 0), kivo::rgba_word(0, 0, 0, 255)};
        marker.run(run.lowest_x(), run.lowest_y(), run.length, run.vertical, mark);
    }
};

}  // namespace

extern "C" {

KIVO_VIZ_EXPORT void kivo_viz_get_info(kivo_viz_info* info) {
    kivo::fill_info(info, "Halo Trace");
}

KIVO_VIZ_EXPORT int32_t kivo_viz_init(int32_t width, int32_t height) {
    gTrail.size_to(width, height);
    gRotation = 0.0f;
    return 1;
}

KIVO_VIZ_EXPORT void kivo_viz_resize(int32_t width, int32_t height) {
    gTrail.size_to(width, height);
}

KIVO_VIZ_EXPORT void kivo_viz_render(const float* left, const float* right, int32_t sample_count,
                                     uint8_t* pixels, int32_t width, int32_t height) {
    HaloStyle style;
    kivo::render_trail_frame(gTrail, style, left, right, sample_count, pixels, width, height);
}

KIVO_VIZ_EXPORT void kivo_viz_shutdown(void) {
    gTrail.make_empty();
}

}  // extern "C"
