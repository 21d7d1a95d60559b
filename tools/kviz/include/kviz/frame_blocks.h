// Cuts a stream of samples into frame blocks as it is decoded, keeping no
// more than the current block in memory: frame i gets the samples of the
// span from floor(i * rate / fps) to floor((i + 1) * rate / fps), at least
// one, exactly as FrameTiming cuts a clip of the span's length.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kivo/frame_timing.h"
#include "kviz/audio_clip.h"
#include "kviz/audio_decoder.h"

namespace kivo::kviz {

// One frame's samples as a render takes them; from FrameBlocks, valid until
// the next block is asked for.
struct BlockSamples {
    const float* left = nullptr;
    const float* right = nullptr;
    int32_t count = 0;
    int64_t first = 0;  // of the block, counted from the start of the span
};

// The block of frame `index` of a clip held whole, by the timing's rule; the
// timing is made for a span of that clip.
BlockSamples frame_block(const AudioClip& clip, const host::FrameTiming& timing, int64_t index);

inline constexpr int64_t kToTheEnd = INT64_MAX;

class FrameBlocks {
public:
    // Frames cover at most `limit` samples of `source` from where it stands now.
    FrameBlocks(SampleSource& source, double fps, int64_t limit = kToTheEnd);

    // The next frame's block, or nothing once the span or the input has ended.
    std::optional<BlockSamples> next();
    // Whether next() will give a block (decoding what it needs to tell).
    bool has_next();
    // Frames handed out so far.
    int64_t frames() const { return frames_; }
    // Samples of the span the frames handed out so far cover.
    int64_t covered() const { return covered_; }
    // The frames to expect from what the input declares, for progress; 0 when unknown.
    int64_t expected_frames() const;

private:
    std::optional<host::SampleRange> fill_next();

    SampleSource& source_;
    double fps_;
    int64_t limit_;
    int64_t start_position_;
    std::vector<float> left_;
    std::vector<float> right_;
    int64_t base_ = 0;  // span offset of left_[0]
    bool ended_ = false;
    int64_t frames_ = 0;
    int64_t covered_ = 0;
};

}  // namespace kivo::kviz
