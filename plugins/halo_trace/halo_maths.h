// Where each sample of a block lands on the halo and what colour its segment
// gets: pure functions of the frame's values, kept apart from the plug-in's
// state so they can be checked on their own.
#pragma once

#include <cmath>
#include <cstdint>

#include "plugin_support.h"

namespace kivo::halo {

constexpr float kFadeFactor = 0.82f;
constexpr float kRotationStep = 0.01f;   // radians per frame
constexpr float kRestRadius = 0.28f;     // of the smaller canvas side
constexpr float kSwing = 0.2f;           // of the smaller canvas side, per unit of signal
constexpr float kPi = 3.14159274f;
constexpr float kHueAlongRing = 360.0f;  // degrees from the first sample to the last
constexpr float kHuePerRotation = 60.0f; // degrees per radian of rotation
constexpr float kFullCircle = 360.0f;
constexpr float kSectorWidth = 60.0f;
constexpr float kRampGain = 0.8f;
// The single-precision 1 - 0.8, just below 0.2: the ramp at its low end then
// truncates to the floor value instead of one above it.
constexpr float kRampOffset = 1.0f - kRampGain;
constexpr float kRampScale = 255.0f;
constexpr uint8_t kFloor = 50;
constexpr uint8_t kFull = 255;
static_assert(kRampOffset < 0.2f, "the ramp offset must lie below the float nearest to 0.2");

constexpr float next_rotation(float rotation) { return kRotationStep + rotation; }

struct Colour {
    uint8_t r, g, b;
    bool operator==(const Colour&) const = default;
};

// Values fixed for one frame of a canvas of `width` x `height` and a block of
// `sample_count` (at least 2) samples.
struct FrameValues {
    int32_t cx, cy;     // the centre, rounded down
    float swing;        // radius per unit of signal
    float rest_radius;  // radius of silence
    float last_index;   // sample_count - 1
    float rotation;
};

inline FrameValues frame_values(int32_t width, int32_t height, int32_t sample_count, float rotation) {
    const float m = static_cast<float>(width < height ? width : height);
    return {width / 2, height / 2, m * kSwing, kRestRadius * m, static_cast<float>(sample_count - 1), rotation};
}

// Hue in degrees, 0 <= h < 360.
inline float hue_at(float t, float rotation) {
    float h = std::fmod(t * kHueAlongRing + rotation * kHuePerRotation, kFullCircle);
    if (h < 0.0f) h = h + kFullCircle;
    return h;
}

// The rising or falling channel within a sector: the floor value at the
// sector edges 0, 120, 240 and the full value at 60, 180, 300.
inline uint8_t ramp_at(float hue) {
    const float q = std::fmod(hue / kSectorWidth, 2.0f);
    const float x = 1.0f - std::fabs(q - 1.0f);
    return kivo::trunc_to_byte((x * kRampGain + kRampOffset) * kRampScale);
}

inline Colour colour_of_hue(float h) {
    const uint8_t ramp = ramp_at(h);
    if (h < 60.0f) return {kFull, ramp, kFloor};
    if (h < 120.0f) return {ramp, kFull, kFloor};
    if (h < 180.0f) return {kFloor, kFull, ramp};
    if (h < 240.0f) return {kFloor, ramp, kFull};
    if (h < 300.0f) return {ramp, kFloor, kFull};
    return {kFull, kFloor, ramp};
}

struct Point {
    int32_t x, y;
    Colour colour;
};

// centre + trunc(distance), saturated: far points stay far without wrapping.
inline int32_t offset_from(int32_t centre, float distance) {
    const int64_t at = int64_t{centre} + kivo::trunc_to_i32(distance);
    return at > INT32_MAX ? INT32_MAX : (at < INT32_MIN ? INT32_MIN : static_cast<int32_t>(at));
}

// Sample i of the block, with its mono value already mixed.
inline Point point_at(const FrameValues& f, int32_t i, float mono) {
    const float t = static_cast<float>(i) / f.last_index;
    const float angle = (t + t) * kPi + f.rotation;
    const float radius = mono * f.swing + f.rest_radius;
    return {offset_from(f.cx, std::cos(angle) * radius), offset_from(f.cy, radius * std::sin(angle)),
            colour_of_hue(hue_at(t, f.rotation))};
}

}  // namespace kivo::halo
