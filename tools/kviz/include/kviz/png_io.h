// PNG files of RGBA frames through libpng.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace kivo::kviz {

struct RgbaImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // R, G, B, A per pixel, top row first

    RgbaImage() = default;
    RgbaImage(int32_t w, int32_t h) : width(w), height(h), pixels(size_t(w) * size_t(h) * 4, 0) {}
};

// Writes an 8-bit RGBA PNG atomically; throws Error on any failure and leaves nothing behind.
void write_png(const std::filesystem::path& file, int32_t width, int32_t height, const uint8_t* rgba, bool force);

// Reads any PNG as 8-bit RGBA; throws Error when the file is missing or not a PNG.
RgbaImage read_png(const std::filesystem::path& file);

}  // namespace kivo::kviz
