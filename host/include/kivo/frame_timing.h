// How audio is cut into frames, the same in every tool: frame i gets the samples
// that play during it, from floor(i * rate / fps) to floor((i + 1) * rate / fps),
// at least one, so frames stay in time with the sound over any length (no
// drift from rounding the block length).
#pragma once

#include <cstdint>
#include <limits>

namespace kivo::host {

// The first sample of frame `index`'s block: floor(index * rate / fps), saturating at INT64_MAX.
int64_t frame_block_start(int64_t index, int32_t sample_rate, double fps);

struct SampleRange {
    int64_t first = 0;
    int64_t count = 0;

    // The count as a render's sample_count: a frame's block is far below the
    // int32 range at any sane rate, and saturates beyond it.
    int32_t sample_count() const {
        constexpr int64_t most = std::numeric_limits<int32_t>::max();
        return static_cast<int32_t>(count < 0 ? 0 : count < most ? count : most);
    }
};

class FrameTiming {
public:
    // `span` is the part of the clip being shown; frames cover it from its start.
    // Throws std::invalid_argument unless rate >= 1 and 0 < fps < infinity.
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
