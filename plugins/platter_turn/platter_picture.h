// The platter picture: background, record (label, grooves, sheen), tone arm and
// tip disc, drawn from the two animation floats. State in, pixels out.
//
// This file is the picture as formulas, pixel by pixel (`draw_plain`).
// platter_fast.h draws the same bytes fast; the plug-in runs that.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "plugin_support.h"

namespace platter {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kFourPi = 12.566371f;
// Doubling a float changes only its exponent, so these equalities hold exactly and the wrap in
// `groove_shade` works with true multiples of `kPi`.
static_assert(kTwoPi == 2.0f * kPi && kFourPi == 4.0f * kPi, "the formulas' 2pi and 4pi are pi doubled");
// Below one half, so the record clears the nearer frame edges by about 8% of the shorter side.
constexpr float kRadiusScale = 0.42f;
constexpr float kLabelScale = 0.35f;
constexpr float kBandScale = 0.6f;
constexpr float kLabelSectors = 3.0f;
constexpr float kLabelSwing = 80.0f;
constexpr float kLabelMid = 150.0f;
constexpr float kLabelGreen = 0.4f;
constexpr float kLabelBlue = 0.2f;
constexpr float kBrightBand = 30.0f;
constexpr float kDarkBand = 10.0f;
constexpr float kSheenRate = 0.7f;
constexpr float kSheenFalloff = 2.2f;
constexpr float kSheenPeak = 180.0f;
constexpr float kArmTravel = 0.85f;
// With `kTipNegSin` this forms a unit vector, so the tip lies exactly `length` from the centre;
// the negative part moves it toward smaller rows.
constexpr float kTipCos = 0.8253356f;
constexpr float kTipNegSin = -0.5646425f;
constexpr float kPivotX = 0.85f;
constexpr float kPivotY = 0.08f;
constexpr int32_t kArmSteps = 60;  // 61 points, t = i / 60
constexpr int32_t kDiscReach = 3;  // offsets with ox² + oy² <= 9

constexpr uint32_t kBackground = kivo::rgba_word(14, 12, 16);
constexpr uint32_t kArmLight = kivo::rgba_word(210, 210, 220);
constexpr uint32_t kArmShade = kivo::rgba_word(140, 140, 150);
constexpr uint32_t kDisc = kivo::rgba_word(230, 200, 60);

struct Geometry {
    float radius;
    float label_radius;
    int32_t cx;
    int32_t cy;
};

// The shorter side sets the size, so the record stays round and inside the frame. A 640 by 480
// frame gives radius 201.6, label radius 70.56 and centre (320, 240).
inline Geometry geometry(int32_t width, int32_t height) {
    Geometry g;
    g.radius = static_cast<float>(width < height ? width : height) * kRadiusScale;
    g.label_radius = kLabelScale * g.radius;
    g.cx = width / 2;
    g.cy = height / 2;
    return g;
}

// ---- The exact per-pixel formulas ------------------------------------------

inline float distance(float fx, float fy) { return std::sqrt(fx * fx + fy * fy); }

// Green and blue are fixed fractions of red, so the hue holds while the brightness changes: 150
// gives (150, 60, 30).
inline uint32_t label_word(int32_t v) {
    const float fv = static_cast<float>(v);
    return kivo::rgba_word(kivo::trunc_to_byte(fv), kivo::trunc_to_byte(kLabelGreen * fv),
                           kivo::trunc_to_byte(fv * kLabelBlue));
}

// The label shade from the sine's argument, u = (a - angle) * 3.
inline int32_t label_shade_of(float u) {
    // The sine keeps this within 70..230, inside a byte.
    return kivo::trunc_to_byte(std::sin(u) * kLabelSwing + kLabelMid);
}

// The sector count must stay whole: atan2 jumps by 2pi across the negative x axis, and three times
// that is still whole sine periods, so no seam shows.
inline int32_t label_shade(float a, float angle) { return label_shade_of((a - angle) * kLabelSectors); }

// One ring step in four is bright: d = 81 gives 48.6, cut to 48, a multiple of 4, so 30; d = 82
// gives 49, so 10.
inline float band_base(float d) {
    return (kivo::trunc_to_i32(d * kBandScale) & 3) == 0 ? kBrightBand : kDarkBand;
}

inline uint32_t grey_word(int32_t g) {
    const uint8_t b = static_cast<uint8_t>(g);
    return kivo::rgba_word(b, b, b);
}

// `angle7` is angle * 0.7, taken once per frame.
inline int32_t groove_shade(float base, float a, float angle7) {
    // Adding two turns keeps the dividend positive only while `angle7` is below 3pi. The angle
    // keeps growing, and fmod keeps the dividend's sign, hence the correction on the next line.
    float r = std::fmod((a - angle7) + kFourPi, kTwoPi);
    if (r < 0.0f) r = r + kTwoPi;
    // The sheen peaks at r = pi and reaches zero about 0.45 radians to either side. At the peak a
    // bright band gives 30 + 180 = 210 and a dark one 190.
    const float e = 1.0f - std::fabs(r - kPi) * kSheenFalloff;
    const float h = e > 0.0f ? e * kSheenPeak : 0.0f;
    return kivo::trunc_to_byte(base + h);
}

inline uint32_t record_pixel(int64_t dx, int64_t dy, const Geometry& g, float angle, float angle7) {
    const float fx = static_cast<float>(dx);
    const float fy = static_cast<float>(dy);
    const float d = distance(fx, fy);
    // The rim itself belongs to the record, and background pixels leave before the costlier atan2.
    if (d > g.radius) return kBackground;
    const float a = std::atan2(fy, fx);
    if (d < g.label_radius) return label_word(label_shade(a, angle));
    return grey_word(groove_shade(band_base(d), a, angle7));
}

// ---- Arm and disc, the same for both ways ----------------------------------

inline void put_pixel(uint8_t* pixels, int32_t width, int32_t height, int64_t row, int64_t col, uint32_t word) {
    // Arm and disc points may fall outside the frame and are dropped here. The 64-bit coordinates
    // keep `col + 1` and the offset product from overflowing.
    if (col < 0 || col >= width || row < 0 || row >= height) return;
    kivo::store_pixel(pixels + (row * width + col) * 4, word);
}

inline void draw_arm_and_disc(uint8_t* pixels, int32_t width, int32_t height, float arm_pos) {
    const Geometry g = geometry(width, height);
    // Position 0 puts the tip on the rim; near 1 the length falls to 0.15 of the radius, well
    // inside the label.
    const float length = (1.0f - arm_pos * kArmTravel) * g.radius;
    const float tip_x = static_cast<float>(g.cx) + kTipCos * length;
    const float tip_y = static_cast<float>(g.cy) + length * kTipNegSin;
    const float pivot_x = static_cast<float>(width) * kPivotX;
    const float pivot_y = static_cast<float>(height) * kPivotY;
    for (int32_t i = 0; i <= kArmSteps; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(kArmSteps);
        const int64_t col = kivo::trunc_to_i32(t * (tip_x - pivot_x) + pivot_x);
        const int64_t row = kivo::trunc_to_i32(t * (tip_y - pivot_y) + pivot_y);
        // Neighbouring points can share pixels and the later write wins, so the order of steps and
        // of these two calls decides the bytes.
        put_pixel(pixels, width, height, row, col, kArmLight);
        put_pixel(pixels, width, height, row, col + 1, kArmShade);
    }
    const int64_t ci = kivo::trunc_to_i32(tip_x);
    const int64_t ri = kivo::trunc_to_i32(tip_y);
    // Drawn after the arm so that the disc covers its end.
    for (int32_t oy = -kDiscReach; oy <= kDiscReach; ++oy)
        for (int32_t ox = -kDiscReach; ox <= kDiscReach; ++ox)
            if (ox * ox + oy * oy <= kDiscReach * kDiscReach) put_pixel(pixels, width, height, ri + oy, ci + ox, kDisc);
}

// ---- The plain way -----------------------------------------------------------

inline void draw_plain(uint8_t* pixels, int32_t width, int32_t height, float angle, float arm_pos) {
    const Geometry g = geometry(width, height);
    // The sheen turns at 0.7 of the label's rate, so the two drift apart.
    const float angle7 = angle * kSheenRate;
    for (int64_t y = 0; y < height; ++y) {
        uint8_t* row = pixels + y * width * 4;
        for (int64_t x = 0; x < width; ++x)
            kivo::store_pixel(row + x * 4, record_pixel(x - g.cx, y - g.cy, g, angle, angle7));
    }
    // Must follow the loop, which writes every pixel and would erase the arm.
    draw_arm_and_disc(pixels, width, height, arm_pos);
}

}  // namespace platter
