// The size part of a benchmark case's name, as `--benchmark_filter` takes it: 1920x1080.
#pragma once

#include <string>

#include "kivo/frame_size.h"

namespace kivo::bench {

inline std::string size_name(host::FrameSize size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

}  // namespace kivo::bench
