// The height at which a frame stops fitting the cache and goes out the other
// way, for the tests that check that way's bytes.
#pragma once

#include <cstdint>

#include "cpu_features.h"
#include "frame_writer.h"

namespace kivo::test {

// The fewest rows of `width` pixels that make a frame the plug-ins stream past
// the cache, or 0 when that takes more than the 16384 rows a test would draw:
// this processor's cache then holds any such frame.
inline int32_t streaming_rows(int32_t width) {
    const int64_t rows = int64_t(cpu::last_level_cache_bytes() / 4 * 3) / (int64_t{width} * 4) + 1;
    return rows > 16384 ? 0 : static_cast<int32_t>(rows);
}

}  // namespace kivo::test
