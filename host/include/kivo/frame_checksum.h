// The checksum of a frame's pixels that traces carry (kviz play --trace, the
// Kodi add-on's trace), so a frame drawn live anywhere can be matched against
// the one kviz renders from the same block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kivo::host {

// 64-bit FNV-1a over the bytes.
uint64_t frame_checksum(const uint8_t* bytes, size_t count);

}  // namespace kivo::host
