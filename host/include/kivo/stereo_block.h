// A block of stereo samples as a host hands it to a plug-in: two channels of the
// same length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace kivo::host {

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
