/*
 * Draws a contact sheet with one row per loaded plug-in and one column per moment of the clip.
 * build_sheet turns the moments into frame indices, loads the plug-ins, then sizes and labels the
 * image. After that it has drive render the rows up to the last wanted frame, and a callback
 * pastes the wanted frames as they come by. A plug-in that fails to load is recorded as skipped
 * and gets no row; if none loads, an Error is thrown.
 */
#include "kviz/contact_sheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "kivo/bitmap_font.h"
#include "kivo/host.h"
#include "kviz/audio_source.h"
#include "kviz/error.h"
#include "kviz/progress.h"
#include "kviz/render_loop.h"

namespace kivo::kviz {

namespace fs = std::filesystem;

namespace {

constexpr int32_t kGap = 8;
constexpr int32_t kTextScale = 2;
constexpr int32_t kStripHeight = host::kGlyphHeight * kTextScale + 8;
constexpr std::array<uint8_t, 3> kBackground = {22, 22, 26};
constexpr std::array<uint8_t, 3> kNameColour = {230, 230, 235};
constexpr std::array<uint8_t, 3> kTimeColour = {140, 140, 155};

void draw_label(RgbaImage& image, int32_t x, int32_t y, std::string_view text, std::array<uint8_t, 3> colour) {
    host::draw_text(image.pixels.data(), image.width, image.height, x, y, text, kTextScale, colour);
}

void fill(RgbaImage& image, std::array<uint8_t, 3> colour) {
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = colour[0];
        image.pixels[i + 1] = colour[1];
        image.pixels[i + 2] = colour[2];
        image.pixels[i + 3] = 255;
    }
}

// Copies row by row because the sheet's rows are longer than the frame's, whose rows are tightly
// packed RGBA. Nothing is clipped, so the frame must fit inside the sheet at x, y.
void paste(RgbaImage& sheet, const host::Frame& frame, int32_t x, int32_t y) {
    const size_t row_bytes = size_t(frame.size.width) * 4;
    for (int32_t row = 0; row < frame.size.height; ++row) {
        std::memcpy(&sheet.pixels[(size_t(y + row) * size_t(sheet.width) + size_t(x)) * 4],
                    &frame.pixels[size_t(row) * row_bytes], row_bytes);
    }
}

std::string time_label(double seconds) {
    char text[32];
    const auto minutes = static_cast<int>(seconds / 60.0);
    // %05.2f pads the seconds to two digits before the point: 75.5 gives "1:15.50" and 5 gives
    // "0:05.00".
    std::snprintf(text, sizeof text, "%d:%05.2f", minutes, seconds - minutes * 60.0);
    return text;
}

struct Row {
    fs::path library;
    std::string label;
};

}  // namespace

// Dividing by columns + 1 keeps the moments off both ends: 60 s in 3 columns gives 15, 30 and 45.
std::vector<double> spread_moments(double seconds, int32_t columns) {
    std::vector<double> moments;
    for (int32_t k = 0; k < columns; ++k) moments.push_back(seconds * double(k + 1) / double(columns + 1));
    return moments;
}

// Must agree with the offsets build_sheet draws at, as paste relies on the image being large
// enough. Each cell is followed by a gap and one more leads on the left, so 4 columns of width 320
// take 8 + 4 * 328 = 1320 pixels.
SheetSize sheet_size(host::FrameSize cell, int32_t columns, int32_t rows) {
    return {kGap + int64_t(columns) * (cell.width + kGap), kStripHeight + int64_t(rows) * (kStripHeight + cell.height + kGap)};
}

Sheet build_sheet(const std::vector<fs::path>& plugins, const AudioClip& clip, const SheetLayout& layout) {
    Sheet sheet;
    const host::FrameTiming timing(clip.sample_rate, layout.fps, {0, clip.length()});
    std::vector<int64_t> wanted;
    for (double moment : layout.moments) {
        // Moments outside the clip are pulled in: negative ones to sample 0, late ones to the last
        // sample and then to the last frame.
        const auto offset = static_cast<int64_t>(std::max(0.0, moment) * clip.sample_rate);
        wanted.push_back(std::min(timing.frame_at(std::min(offset, clip.length() - 1)), timing.frame_count() - 1));
    }
    // Rendering can stop after the latest wanted frame; the + 1 turns its index into a count.
    const int64_t frames = wanted.empty() ? 0 : *std::max_element(wanted.begin(), wanted.end()) + 1;

    // Load every library first, so the sheet's height is known and the progress total is right.
    std::vector<host::Visualiser> visualisers;
    for (const fs::path& library : plugins) {
        try {
            visualisers.emplace_back(host::PluginLibrary::open(library));
        } catch (const host::LoadError& e) {
            sheet.skipped.push_back(e.what());
        }
    }
    if (visualisers.empty()) throw Error("no plug-in could be loaded for the contact sheet");

    const auto columns = static_cast<int32_t>(layout.moments.size());
    const int32_t row_height = kStripHeight + layout.cell.height + kGap;
    sheet.rows = static_cast<int32_t>(visualisers.size());
    const SheetSize size = sheet_size(layout.cell, columns, sheet.rows);
    sheet.image = RgbaImage(static_cast<int32_t>(size.width), static_cast<int32_t>(size.height));
    fill(sheet.image, kBackground);
    for (int32_t c = 0; c < columns; ++c) {
        const int32_t x = kGap + c * (layout.cell.width + kGap);
        const std::string label = time_label(layout.moments[size_t(c)]);
        // Right-aligned with its column's cells. The times are drawn once, in the top strip,
        // because every row shows the same moments.
        draw_label(sheet.image, x + layout.cell.width - host::text_width(label, kTextScale), 4, label, kTimeColour);
    }

    // These pointers refer into visualisers, so that vector must not grow or be reordered from
    // here on. Their order is also what ties the callback's row number to the right label and
    // cell.
    std::vector<host::Visualiser*> rows;
    for (int32_t r = 0; r < sheet.rows; ++r) {
        host::Visualiser& visualiser = visualisers[size_t(r)];
        const std::string name = visualiser.info().name + " " + visualiser.info().version;
        draw_label(sheet.image, kGap, kStripHeight + r * row_height + 4, name, kNameColour);
        rows.push_back(&visualiser);
    }
    Progress progress("sheet", frames * sheet.rows);
    ClipSource source(clip);
    FrameBlocks blocks(source, layout.fps);
    drive(rows, blocks, frames, layout.cell,
          [&](size_t row, int64_t index, const host::Frame& frame, const BlockSamples&) {
              // The first strip height is the time header, the second the row's own name strip
              // above its cell.
              const int32_t cell_top = kStripHeight + int32_t(row) * row_height + kStripHeight;
              // All columns are checked, since close moments can fall on the same frame and each
              // needs its copy.
              for (int32_t c = 0; c < columns; ++c)
                  if (wanted[size_t(c)] == index) paste(sheet.image, frame, kGap + c * (layout.cell.width + kGap), cell_top);
              // Counts row frames, taking every row of one index before the next: with 3 rows and
              // 10 frames, the last call reports 9 * 3 + 2 + 1 = 30, the full total.
              progress.update(index * sheet.rows + int64_t(row) + 1);
          });
    progress.finish();
    return sheet;
}

}  // namespace kivo::kviz
