/*
 * Folds each byte in by XOR, then multiplies modulo 2^64, so order counts; no bytes give
 * kOffsetBasis unchanged.
 */
#include "kivo/frame_checksum.h"

namespace kivo::host {

uint64_t frame_checksum(const uint8_t* bytes, size_t count) {
    constexpr uint64_t kOffsetBasis = 0xcbf29ce484222325ull;
    constexpr uint64_t kPrime = 0x100000001b3ull;
    uint64_t hash = kOffsetBasis;
    for (size_t i = 0; i < count; ++i) {
        hash ^= bytes[i];
        hash *= kPrime;
    }
    return hash;
}

}  // namespace kivo::host
