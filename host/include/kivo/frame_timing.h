// How audio is cut into frames, the same in every tool: frame i gets the samples
// that play during it, from floor(i * rate / fps) to floor((i + 1) * rate / fps),
// at least one, so frames stay in time with the sound over any length (no
// drift from rounding the block length).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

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
