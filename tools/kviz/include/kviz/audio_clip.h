// Stereo audio held in memory, the form every kviz input takes before it is cut into blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kivo::kviz {

struct AudioClip {
    int32_t sample_rate = 0;
    std::vector<float> left;
    std::vector<float> right;
    // Where it came from, for messages: a file path or "the demo signal".
    std::string origin;

    int64_t length() const { return static_cast<int64_t>(left.size()); }
    double seconds() const { return sample_rate > 0 ? double(length()) / sample_rate : 0.0; }
};

}  // namespace kivo::kviz
