/*
 * Keeps the latest stereo sound in two parallel arrays, addressed by how many samples have come in
 * since the start. Sample n lies at n modulo the capacity, so writing and copying find it by the
 * same sum, with no separate read position. Every way of pushing goes through one routine that
 * splits the write where the ring wraps and advances the received count; copying out changes
 * nothing.
 */
#include "kivo/stereo_ring.h"

#include <algorithm>
#include <cstring>

namespace kivo::host {

StereoRing::StereoRing(int32_t sample_rate, double fps, int32_t seconds) {
    // One longest block is added to the asked seconds, so a whole block fits even when the seconds
    // are zero or negative.
    const size_t capacity = size_t(sample_rate) * size_t(std::max(seconds, 0)) + longest_block(sample_rate, fps);
    left_.assign(capacity, 0.0f);
    right_.assign(capacity, 0.0f);
}

// Calls write(at, from, run) for each stretch of the ring the next `count`
// samples fill, `from` counted into those samples; more than the ring holds,
// only the last capacity() are written.
template <typename Write>
void StereoRing::push_runs(size_t count, Write write) {
    const size_t capacity = this->capacity();
    const size_t skipped = count > capacity ? count - capacity : 0;
    // Skipped samples still count as received, which keeps later positions true. With capacity 10,
    // 4 received and 25 pushed, 15 are skipped and received_ becomes 19: one sample goes to slot
    // 9, the other nine to slots 0 to 8.
    received_ += int64_t(skipped);
    size_t at = size_t(received_ % int64_t(capacity));
    for (size_t done = skipped; done < count;) {
        const size_t run = std::min(count - done, capacity - at);
        write(at, done, run);
        done += run;
        at = (at + run) % capacity;
    }
    received_ += int64_t(count - skipped);
}

void StereoRing::push(const float* left, const float* right, size_t count) {
    push_runs(count, [&](size_t at, size_t from, size_t run) {
        std::memcpy(&left_[at], left + from, run * sizeof(float));
        std::memcpy(&right_[at], right + from, run * sizeof(float));
    });
}

void StereoRing::push_silence(size_t count) {
    push_runs(count, [&](size_t at, size_t, size_t run) {
        std::fill_n(&left_[at], run, 0.0f);
        std::fill_n(&right_[at], run, 0.0f);
    });
}

void StereoRing::push_interleaved(const float* samples, size_t frames, int channels) {
    if (channels < 1) return;
    push_runs(frames, [&](size_t at, size_t from, size_t run) {
        for (size_t i = 0; i < run; ++i) {
            // `from` and `i` count frames, so their sum is scaled by the channel count to reach
            // the frame's first sample.
            const StereoPair pair = stereo_pair(samples + (from + i) * size_t(channels), channels);
            left_[at + i] = pair.left;
            right_[at + i] = pair.right;
        }
    });
}

// The range is not checked here: it must lie within the samples still held, and each output needs
// room for range.count floats. A range crossing the ring's end is copied in two runs.
void StereoRing::copy(SampleRange range, float* left, float* right) const {
    const size_t capacity = this->capacity();
    const auto count = size_t(range.count);
    size_t at = size_t(range.first % int64_t(capacity));
    for (size_t done = 0; done < count;) {
        const size_t run = std::min(count - done, capacity - at);
        std::memcpy(left + done, &left_[at], run * sizeof(float));
        std::memcpy(right + done, &right_[at], run * sizeof(float));
        done += run;
        at = (at + run) % capacity;
    }
}

}  // namespace kivo::host
