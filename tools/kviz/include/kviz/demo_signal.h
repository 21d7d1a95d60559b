// The built-in input: a deterministic stereo piece made to show every plug-in
// well: a chord, a beat, a sweep, a short silence and a finale of all of them.
#pragma once

#include <array>
#include <cstdint>

#include "kviz/audio_clip.h"

namespace kivo::kviz {

inline constexpr int32_t kDemoSampleRate = 48000;
inline constexpr double kDemoSeconds = 12.0;

// Moments (in seconds) that show each section at its best: the chord, a beat
// just after a kick, the sweep, the trails fading in the silence, the finale.
inline constexpr std::array<double, 5> kDemoMoments = {2.0, 4.55, 8.0, 9.6, 11.05};

AudioClip demo_signal();

}  // namespace kivo::kviz
