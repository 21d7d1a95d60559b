// The last few seconds of a host's sound as left and right, counted by the
// sample from the first: the host's audio side pushes its sound in, in its own
// layout, and its drawing side copies frame blocks out (frame_timing.h). The
// pacing (when a block is due, what to skip) is the host's own.
//
// Not thread-safe: a host holds its own lock around it. All storage is
// allocated by the constructor: nothing else allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kivo/frame_timing.h"
#include "kivo/stereo_block.h"

namespace kivo::host {

class StereoRing {
public:
    // Room for `seconds` of sound and one block more, so a block that began
    // `seconds` ago is still whole. Throws as longest_block.
    StereoRing(int32_t sample_rate, double fps, int32_t seconds);

    // `count` samples per channel.
    void push(const float* left, const float* right, size_t count);
    void push_silence(size_t count);
    // `frames` frames of `channels` interleaved samples, by stereo_pair's rule.
    void push_interleaved(const float* samples, size_t frames, int channels);

    // Writes `range` (within [oldest(), received())) to `left` and `right`.
    void copy(SampleRange range, float* left, float* right) const;

    // Forgets all sound: the next sample pushed is sample 0.
    void clear() { received_ = 0; }

    // The samples pushed since the first (or clear()), and the first of them still held.
    int64_t received() const { return received_; }
    int64_t oldest() const { return received_ > int64_t(capacity()) ? received_ - int64_t(capacity()) : 0; }
    size_t capacity() const { return left_.size(); }

private:
    template <typename Write>
    void push_runs(size_t count, Write write);

    std::vector<float> left_;
    std::vector<float> right_;
    int64_t received_ = 0;  // sample n lies at n % capacity()
};

}  // namespace kivo::host
