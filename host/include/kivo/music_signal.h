// The music-like signal that drives plug-ins wherever no audio is given: the
// benchmarks, the validator, the tests and the hostile table. A tone on each
// channel and a noise heard on both (in opposite sign on the right), roughly in
// -1..1; single precision in the written order, so every machine makes the same
// samples.
#pragma once

#include <cstdint>
#include <vector>

#include "kivo/stereo_block.h"

namespace kivo::host {

struct MusicSettings {
    uint32_t noise_state = 1;   // the noise generator's starting state
    float left_tone = 0.01f;    // radians per sample
    float right_tone = 0.003f;  // radians per sample
    float level = 1.0f;         // gain on both channels
    int64_t first_sample = 0;   // where in the tones the block begins
};

// `count` samples (none when count < 1):
//   noise = (state >> 8) / 2^24 - 0.5 after each step state = state * 1664525 + 1013904223
//   left  = (0.6 sin(t left_tone) + 0.25 noise) level
//   right = (0.5 sin(t right_tone + 1) - 0.2 noise) level,   t = first_sample + i
StereoBlock music(const MusicSettings& settings, int32_t count);

// The settings each user needs:
// tests: a different block for each seed, its tones picked by the seed;
MusicSettings test_music(uint32_t seed);
// the hostile table: one steady signal, ordinary at any length;
MusicSettings steady_music();
// benchmarks and the validator: frame `frame` of a tune cut into blocks of
// `samples`, its tones stepping every 8 frames and its level swelling every 16,
// so no plug-in settles into one repeating picture.
MusicSettings tune_music(int32_t frame, int32_t samples);

// The tune's first `frames` blocks of `samples` each, cut beforehand so a timed
// loop does nothing but render.
std::vector<StereoBlock> tune_blocks(int32_t frames, int32_t samples);

}  // namespace kivo::host
