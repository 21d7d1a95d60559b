/*
 * Builds a stereo clip from arithmetic alone: a chord, a beat, a rising sweep, a silent gap and a
 * finale that mixes chord and beat. The loop in demo_signal turns each sample index into a time,
 * picks the section from it and scales the result with edge_gain. One Noise generator runs through
 * both beat sections, so samples must be made in order for the output to repeat.
 */
#include "kviz/demo_signal.h"

#include <cmath>
#include <cstddef>

namespace kivo::kviz {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Section boundaries in seconds.
constexpr double kBeatStart = 3.0;
constexpr double kSweepStart = 6.5;
constexpr double kSilenceStart = 9.5;
constexpr double kFinaleStart = 10.5;

constexpr double kBeatPeriod = 0.5;  // 120 beats a minute
constexpr double kSweepLow = 40.0;
constexpr double kSweepHigh = 6000.0;
// Short ramps at section edges keep the cuts free of clicks.
constexpr double kEdgeRamp = 0.005;

struct Stereo {
    double left = 0.0;
    double right = 0.0;
};

// A fixed-seed generator: the same noise on every run and every machine.
struct Noise {
    uint32_t state = 0x2545F491u;
    double next() {
        state = state * 1664525u + 1013904223u;
        // The low 8 bits are dropped because they repeat soonest in a generator of this kind. The
        // 24 bits left give a value from -1 up to, but not including, 1.
        return double(state >> 8) / double(1u << 24) * 2.0 - 1.0;
    }
};

// Gain rises from 0 at start to 1 within 5 ms and falls back to 0 at end: 1 ms into a section
// gives 0.2. Outside the section it goes negative, so t must lie between the two.
double edge_gain(double t, double start, double end) {
    const double in = (t - start) / kEdgeRamp;
    const double out = (end - t) / kEdgeRamp;
    return std::fmin(1.0, std::fmin(in, out));
}

// A major chord whose notes swell in turn and drift between the speakers.
Stereo chord(double t) {
    constexpr double notes[] = {220.0, 277.18, 329.63, 440.0};
    Stereo s;
    for (size_t i = 0; i < std::size(notes); ++i) {
        const double swell = 0.6 + 0.4 * std::sin(kTwoPi * (0.5 + 0.17 * double(i)) * t + double(i));
        const double pan = 0.5 + 0.4 * std::sin(kTwoPi * 0.3 * t + 1.7 * double(i));
        const double vibrato = 1.0 + 0.004 * std::sin(kTwoPi * 5.0 * t);
        const double v = 0.2 * swell * std::sin(kTwoPi * notes[i] * vibrato * t);
        s.left += v * (1.0 - pan);
        s.right += v * pan;
    }
    return {s.left * 1.4, s.right * 1.4};
}

// A kick on every beat, a noisy hat between the kicks and a bass line.
Stereo beat(double t, double since, Noise& noise) {
    const double in_beat = std::fmod(since, kBeatPeriod);
    const double kick_pitch = 50.0 + 120.0 * std::exp(-in_beat * 30.0);
    const double kick = 0.55 * std::exp(-in_beat * 9.0) * std::sin(kTwoPi * kick_pitch * in_beat);
    // Shifting by half a period puts the hat midway between kicks: at 0.25 s the remainder is 0
    // and the envelope is at its peak.
    const double off_beat = std::fmod(since + kBeatPeriod * 0.5, kBeatPeriod);
    const double hat_noise = noise.next();
    const double hat = 0.2 * std::exp(-off_beat * 40.0) * hat_noise;
    // Each beat takes the next of four bass notes: 1.2 s is step 2, so 65.41 Hz.
    const int bar_step = int(since / kBeatPeriod) % 4;
    constexpr double bass_notes[] = {55.0, 55.0, 65.41, 49.0};
    const double bass = 0.22 * std::sin(kTwoPi * bass_notes[bar_step] * t);
    return {kick + bass + hat * 0.6, kick + bass - hat};
}

// A rising exponential sweep, the right channel a quarter turn behind the left.
Stereo sweep(double since, double length) {
    const double k = std::log(kSweepHigh / kSweepLow) / length;
    // This is the integral of a frequency growing from 40 to 6000 Hz. Multiplying the current
    // frequency by time instead would overshoot the range.
    const double phase = kTwoPi * kSweepLow * (std::exp(k * since) - 1.0) / k;
    const double level = 0.38 + 0.16 * std::sin(kTwoPi * 1.5 * since);
    return {level * std::sin(phase), level * std::cos(phase)};
}

}  // namespace

AudioClip demo_signal() {
    AudioClip clip;
    clip.sample_rate = kDemoSampleRate;
    clip.origin = "the demo signal";
    const auto length = static_cast<size_t>(kDemoSeconds * kDemoSampleRate);
    clip.left.resize(length);
    clip.right.resize(length);
    Noise noise;
    for (size_t i = 0; i < length; ++i) {
        const double t = double(i) / kDemoSampleRate;
        // Between kSilenceStart and kFinaleStart no branch matches, so these zeros are the
        // silence.
        Stereo s;
        if (t < kBeatStart) {
            s = chord(t);
            // A start of -1 puts the opening ramp before the clip, so the chord begins at full
            // gain and fades only at its end.
            const double gain = edge_gain(t, -1.0, kBeatStart);
            s = {s.left * gain, s.right * gain};
        } else if (t < kSweepStart) {
            s = beat(t, t - kBeatStart, noise);
            const double gain = edge_gain(t, kBeatStart, kSweepStart);
            s = {s.left * gain, s.right * gain};
        } else if (t < kSilenceStart) {
            s = sweep(t - kSweepStart, kSilenceStart - kSweepStart);
            const double gain = edge_gain(t, kSweepStart, kSilenceStart);
            s = {s.left * gain, s.right * gain};
        } else if (t >= kFinaleStart) {
            const Stereo c = chord(t);
            const Stereo b = beat(t, t - kFinaleStart, noise);
            const double gain = edge_gain(t, kFinaleStart, kDemoSeconds);
            s = {(0.6 * c.left + 0.7 * b.left) * gain, (0.6 * c.right + 0.7 * b.right) * gain};
        }
        clip.left[i] = static_cast<float>(s.left);
        clip.right[i] = static_cast<float>(s.right);
    }
    return clip;
}

}  // namespace kivo::kviz
