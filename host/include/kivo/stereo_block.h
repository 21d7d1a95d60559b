// A block of stereo samples as a host hands it to a plug-in: two channels of the
// same length, taken from the host's channels by one rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace kivo::host {

// The stereo pair of one interleaved frame of `channels` (1 or more) samples:
// the first two channels are left and right, a single one plays as both, and
// any more are not drawn.
struct StereoPair {
    float left = 0.0f;
    float right = 0.0f;
};
inline StereoPair stereo_pair(const float* frame, int channels) { return {frame[0], frame[channels > 1 ? 1 : 0]}; }

struct StereoBlock {
    std::vector<float> left;
    std::vector<float> right;

    // The sample_count a render is given: the left channel's length, at most INT32_MAX.
    int32_t count() const {
        constexpr size_t most = size_t(std::numeric_limits<int32_t>::max());
        return static_cast<int32_t>(left.size() < most ? left.size() : most);
    }
};

}  // namespace kivo::host
