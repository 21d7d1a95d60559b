// Counts written as people write them: "1 frame", "2 frames".
#pragma once

#include <cstdint>
#include <string>

namespace kivo::kviz {

// `noun` is the singular; the plural adds an "s".
inline std::string count_of(int64_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace kivo::kviz
