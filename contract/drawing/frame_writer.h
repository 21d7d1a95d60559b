// Writing composed rows out to the frame. A frame larger than most of the
// last-level cache would push everything else out of it, and plain stores
// would first read every line they write; such frames go out with stores that
// bypass the cache, in aligned 16-byte units, as a large memset does. Smaller
// frames take the C library's copy and stay in the cache for the host.
// Without SSE2 there is no such store, and every frame takes the plain copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpu_features.h"
#include "lanes.h"

#if KIVO_SSE2_LANES
#include <emmintrin.h>
#endif

namespace kivo {

// Frames above three quarters of the last-level cache bypass it; the rest of
// the cache is left to the host and to the plug-in's own state.
inline bool frame_streams(int32_t width, int32_t height) {
    if (width < 1 || height < 1) return false;
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
    return bytes > cpu::last_level_cache_bytes() / 4 * 3;
}

struct FrameWriter {
    bool stream = false;

    static FrameWriter for_frame(int32_t width, int32_t height) { return FrameWriter{frame_streams(width, height)}; }

    // `count` pixels from `words` to `dst`. Streamed stores need a pixel-aligned
    // destination (an address a multiple of 4) to reach 16-byte alignment; any
    // other address takes the plain copy.
    void copy(uint8_t* dst, const uint32_t* words, size_t count) const {
        const auto* src = reinterpret_cast<const uint8_t*>(words);
        const size_t bytes = count * 4;
        if (!KIVO_SSE2_LANES || !stream || (reinterpret_cast<uintptr_t>(dst) & 3) != 0) {
            std::memcpy(dst, src, bytes);
            return;
        }
#if KIVO_SSE2_LANES
        size_t head = (16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15;
        if (head > bytes) head = bytes;
        std::memcpy(dst, src, head);
        size_t i = head;
        for (; i + 16 <= bytes; i += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
        std::memcpy(dst + i, src + i, bytes - i);
#endif
    }

    // Orders the streamed stores before the render returns.
    void finish() const {
#if KIVO_SSE2_LANES
        if (stream) _mm_sfence();
#endif
    }
};

}  // namespace kivo
