// The picture shown with a song: a PNG, JPEG or WebP file, or the one the
// song's own file carries, decoded with FFmpeg's libraries within a stated
// size bound and scaled to cover an area with its scaler, never stretched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "kviz/png_io.h"
#include "kviz/song_facts.h"

namespace kivo::kviz {

// The largest picture decoded: 36 megapixels (6000x6000) and 16384 on a side;
// its RGBA copy then takes at most 144 MB.
inline constexpr int64_t kMaxCoverPixels = 36'000'000;
inline constexpr int32_t kMaxCoverSide = 16384;

// The bytes of a picture file; throws UsageError when it is missing or unreadable.
EncodedPicture read_picture_file(const std::filesystem::path& file);

// Decodes a PNG, JPEG or WebP picture to opaque RGBA (transparency over black).
// Throws UsageError, naming the picture, for anything else, a damaged one, or
// one beyond kMaxCoverPixels / kMaxCoverSide (told from its header, before decoding).
RgbaImage decode_picture(const EncodedPicture& picture);

// `picture` scaled to fill `width` x `height` keeping its shape: the middle
// part of the shape of the area, scaled with FFmpeg's bicubic scaler.
RgbaImage scale_to_cover(const RgbaImage& picture, int32_t width, int32_t height);

}  // namespace kivo::kviz
