// Platter Turn: a record seen from above, its label shaded and its grooves lit
// by a turning sheen, with a tone arm whose tip travels from the rim toward the
// label. The smoothed loudness sets the speed of both. The picture is written
// out as formulas in platter_picture.h and drawn by platter_fast.h.
#include <cmath>
#include <cstdint>

#include "kivo_viz.h"
#include "platter_fast.h"
#include "plugin_support.h"

namespace {

constexpr float kLevelSmoothing = 0.1f;
constexpr float kTurnPerLevel = 0.6f;
constexpr float kTurnBase = 0.05f;
constexpr float kTravelBase = 0.0006f;
constexpr float kTravelPerLevel = 0.002f;

float gSmoothedRms;
float gAngle;
float gArmPos;
int32_t gW;
int32_t gH;

// RMS of the block's mono mix. Unreadable samples count as 0, and a block whose
// squares overflow counts as silence, so the animation never leaves the finite
// numbers.
float block_level(const float* left, const float* right, int32_t n) {
    if (n < 1) return 0.0f;
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        const float m = kivo::mono_sample(left[i], right[i]);
        sum = sum + m * m;
    }
    const float level = std::sqrt(sum / static_cast<float>(n));
    return kivo::is_finite(level) ? level : 0.0f;
}

}  // namespace

extern "C" {

KIVO_VIZ_EXPORT void kivo_viz_get_info(kivo_viz_info* info) {
    kivo::fill_info(info, "Platter Turn");
}

KIVO_VIZ_EXPORT int32_t kivo_viz_init(int32_t width, int32_t height) {
    gAngle = 0.0f;
    gSmoothedRms = 0.0f;
    gArmPos = 0.0f;
    gW = width;
    gH = height;
    return 1;
}

KIVO_VIZ_EXPORT void kivo_viz_resize(int32_t width, int32_t height) {
    gW = width;
    gH = height;
}

KIVO_VIZ_EXPORT void kivo_viz_render(const float* left, const float* right, int32_t sample_count,
                                     uint8_t* pixels, int32_t width, int32_t height) {
    gW = width;
    gH = height;
    if (height < 1 || width < 1) return;

    const float level = block_level(left, right, sample_count);
    gSmoothedRms = (level - gSmoothedRms) * kLevelSmoothing + gSmoothedRms;
    const float s = gSmoothedRms;
    gAngle = (s * kTurnPerLevel + kTurnBase) + gAngle;
    gArmPos = std::fmod((kTravelBase + gArmPos) + s * kTravelPerLevel, 1.0f);

    // Background, record, arm and disc; every pixel is written.
    platter::draw_picture(pixels, width, height, gAngle, gArmPos);
}

KIVO_VIZ_EXPORT void kivo_viz_shutdown(void) {}

}  // extern "C"
