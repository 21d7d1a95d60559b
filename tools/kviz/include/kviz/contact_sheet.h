// The contact sheet: one row per plug-in, a few frames of each spread over the clip.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kivo/frame_size.h"
#include "kviz/audio_clip.h"
#include "kviz/png_io.h"

namespace kivo::kviz {

struct SheetLayout {
    host::FrameSize cell{320, 180};
    double fps = 60.0;
    // Seconds into the clip of each column.
    std::vector<double> moments;
};

// The width and height of a sheet of `columns` cells across and `rows` plug-ins,
// gaps and labels included (in 64 bits: a bound is checked on them).
struct SheetSize {
    int64_t width = 0;
    int64_t height = 0;
};
SheetSize sheet_size(host::FrameSize cell, int32_t columns, int32_t rows);

// The moments of `columns` frames spread evenly over a clip of `seconds`.
std::vector<double> spread_moments(double seconds, int32_t columns);

struct Sheet {
    RgbaImage image;
    int32_t rows = 0;
    // "path: reason" for each library that could not be loaded and got no row.
    std::vector<std::string> skipped;
};

// Renders every plug-in over the clip (each from its first frame, so trails and
// smoothing are as a viewer would see them) and lays out the chosen frames.
// Throws Error when no plug-in could be loaded.
Sheet build_sheet(const std::vector<std::filesystem::path>& plugins, const AudioClip& clip, const SheetLayout& layout);

}  // namespace kivo::kviz
