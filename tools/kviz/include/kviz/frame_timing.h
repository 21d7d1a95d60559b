// How audio is cut into frames: frame i gets the samples that play during it,
// from floor(i * rate / fps) to floor((i + 1) * rate / fps), at least one, so
// frames stay in time with the sound over any length (no drift from rounding
// the block length).
#pragma once

#include <cstdint>

namespace kivo::kviz {

// The first sample of frame `index`'s block: floor(index * rate / fps).
int64_t frame_block_start(int64_t index, int32_t sample_rate, double fps);

struct SampleRange {
    int64_t first = 0;
    int64_t count = 0;
};

class FrameTiming {
public:
    // `span` is the part of the clip being shown; frames cover it from its start.
    FrameTiming(int32_t sample_rate, double fps, SampleRange span);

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

// The samples from `start_seconds` for `duration_seconds` (negative: to the
// end, a count of INT64_MAX) in audio of any length. Throws Error for a
// negative or non-finite start, or a duration that is not more than 0.
SampleRange requested_span(int32_t sample_rate, double start_seconds, double duration_seconds);

// The part of a clip of `length` samples from `start_seconds` for
// `duration_seconds` (negative: to the end). Throws Error when it is empty or
// starts past the end.
SampleRange select_span(int64_t length, int32_t sample_rate, double start_seconds, double duration_seconds);

}  // namespace kivo::kviz
