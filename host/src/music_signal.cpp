/*
 * Synthesises stereo blocks, each channel a sine mixed with pseudo-random noise. A block depends
 * only on its settings and length, so nothing carries over between calls. The settings come from a
 * seed, from fixed values or from a frame number; tune_blocks chains the last kind into
 * consecutive blocks.
 */
#include "kivo/music_signal.h"

#include <cmath>

namespace kivo::host {

namespace {

constexpr int32_t kTuneRate = 48000;
constexpr int32_t kFramesPerStep = 8;
constexpr int32_t kFramesPerSwell = 16;
constexpr double kTwoPi = 6.283185307179586;

// Radians per sample: 440 Hz gives about 0.0576.
float tone_at(double hertz) { return static_cast<float>(kTwoPi * hertz / kTuneRate); }

}  // namespace

StereoBlock music(const MusicSettings& settings, int32_t count) {
    const size_t n = count > 0 ? size_t(count) : 0;
    StereoBlock block{std::vector<float>(n), std::vector<float>(n)};
    uint32_t state = settings.noise_state;
    for (size_t i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly, and give noise from -0.5 up to but not including
        // 0.5.
        const float noise = float(state >> 8) / float(1u << 24) - 0.5f;
        const float t = float(settings.first_sample + int64_t(i));
        block.left[i] = (0.6f * std::sin(t * settings.left_tone) + 0.25f * noise) * settings.level;
        block.right[i] = (0.5f * std::sin(t * settings.right_tone + 1.0f) - 0.2f * noise) * settings.level;
    }
    return block;
}

MusicSettings test_music(uint32_t seed) {
    MusicSettings settings;
    settings.noise_state = seed * 2654435761u + 1;
    settings.left_tone = 0.01f + float(seed % 7) * 0.013f;
    settings.right_tone = 0.003f + float(seed % 5) * 0.002f;
    return settings;
}

MusicSettings steady_music() {
    MusicSettings settings;
    settings.noise_state = 12345;
    settings.left_tone = 0.031f;
    settings.right_tone = 0.007f;
    return settings;
}

MusicSettings tune_music(int32_t frame, int32_t samples) {
    // Frame 8 is step 1: the melody rises 5 semitones to about 587 Hz, the bass 3 to about 65 Hz.
    const int32_t step = frame / kFramesPerStep;
    MusicSettings settings;
    settings.noise_state = uint32_t(frame) * 2654435761u + 12345u;
    // A melody around A4 moving by fourths, over a bass around A1 climbing by minor thirds.
    settings.left_tone = tone_at(440.0 * std::exp2(double(step * 5 % 12) / 12.0));
    settings.right_tone = tone_at(55.0 * std::exp2(double(step % 4) * 3.0 / 12.0));
    // Swells between 1.0 at frame 0 and 0.1 at frame 8.
    settings.level = static_cast<float>(0.55 + 0.45 * std::cos(kTwoPi * double(frame % kFramesPerSwell) / kFramesPerSwell));
    // Widened before multiplying, so long tunes do not overflow.
    settings.first_sample = int64_t(frame) * (samples > 0 ? samples : 0);
    return settings;
}

std::vector<StereoBlock> tune_blocks(int32_t frames, int32_t samples) {
    std::vector<StereoBlock> blocks;
    for (int32_t frame = 0; frame < frames; ++frame) blocks.push_back(music(tune_music(frame, samples), samples));
    return blocks;
}

}  // namespace kivo::host
