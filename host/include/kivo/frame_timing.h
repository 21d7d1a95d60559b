// How audio is cut into frames, the same in every tool: frame i gets the samples
// that play during it, from floor(i * rate / fps) to floor((i + 1) * rate / fps),
// at least one, so frames stay in time with the sound over any length (no
// drift from rounding the block length).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace kivo::host {

// The first sample of frame `index`'s block: floor(index * rate / fps), saturating at INT64_MAX.
int64_t frame_block_start(int64_t index, int32_t sample_rate, double fps);

struct SampleRange {
    int64_t first = 0;
    int64_t count = 0;

    int64_t end() const { return first + count; }

    // The count as a render's sample_count: a frame's block is far below the
    // int32 range at any sane rate, and saturates beyond it.
    int32_t sample_count() const {
        constexpr int64_t most = std::numeric_limits<int32_t>::max();
        return static_cast<int32_t>(count < 0 ? 0 : count < most ? count : most);
    }
};

// Frame `index`'s block of an endless stream: from its start to the next
// frame's start, and at least one sample, so a frame rate above the sample
// rate still gives every frame sound.
SampleRange frame_block(int64_t index, int32_t sample_rate, double fps);

// The frame whose block holds `sample` (0 or more): the last whose block starts
// at or before it.
int64_t frame_at_sample(int64_t sample, int32_t sample_rate, double fps);

// Throws std::invalid_argument unless rate >= 1 and 0 < fps < infinity.
void check_frame_rates(int32_t sample_rate, double fps);

// The most samples a frame's block holds at these rates: what a host sets
// aside for one block. Throws std::invalid_argument as check_frame_rates, and
// where a block (rate / fps) would not fit a render's sample_count.
size_t longest_block(int32_t sample_rate, double fps);

// Live drawing, the same in every host that draws as the sound plays: a
// picture that falls more than the catch-up limit behind the frame being heard
// would only fall further behind by catching up, so it starts afresh near the
// heard frame, as after a seek, with the plug-in initialised again. A fresh
// start renders up to `preroll` frames before the heard one unshown, so trails
// and smoothed levels are in place when the picture appears.
inline constexpr double kCatchUpSeconds = 1.0;
inline constexpr double kPrerollSeconds = 1.0;

struct CatchUp {
    int64_t preroll = 0;  // frames, 0 or more
    int64_t limit = 1;    // frames, 1 or more

    // kPrerollSeconds and kCatchUpSeconds at `fps`, whole frames rounded up.
    static CatchUp at(double fps);

    // Where to start afresh when frame `next` is the next to draw and frame
    // `heard` is being heard: `preroll` frames before `heard` (not before 0),
    // once `next` is more than `limit` frames behind; nothing while it may
    // catch up. Only behind by more than the preroll too, as a fresh start
    // that reaches back to `next` would skip nothing and lose the plug-in's state.
    std::optional<int64_t> restart_at(int64_t next, int64_t heard) const;
};

class FrameTiming {
public:
    // `span` is the part of the clip being shown; frames cover it from its start.
    // Throws as check_frame_rates.
    FrameTiming(int32_t sample_rate, double fps, SampleRange span);

    const SampleRange& span() const { return span_; }
    int64_t frame_count() const { return frame_count_; }
    // The block of frame `index` (0-based), absolute in the clip; always at least one sample.
    SampleRange block(int64_t index) const;
    // The frame whose block holds the sample `offset` into the span.
    int64_t frame_at(int64_t offset) const;
    // The samples covered by frames [0, frames).
    SampleRange covered(int64_t frames) const;

private:
    int64_t start_of(int64_t index) const;

    int32_t sample_rate_;
    double fps_;
    SampleRange span_;
    int64_t frame_count_ = 0;
};

}  // namespace kivo::host
