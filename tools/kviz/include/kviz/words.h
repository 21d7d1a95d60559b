// Counts and numbers written as people write them: "1 frame", "2 frames", "29.97".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kivo::kviz {

// `noun` is the singular; the plural adds an "s".
inline std::string count_of(int64_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// The shortest of fixed and exponent form, six significant digits ("%g"):
// 60, 29.97, 1e-09.
inline std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace kivo::kviz
