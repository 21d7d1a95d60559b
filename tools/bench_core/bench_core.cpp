/*
 * Times plug-ins against plain memory writes of the same frame and reports the result as a table
 * with warnings. The options are checked first, then the libraries are opened and the audio is cut
 * into blocks, so that no such work falls inside a timed loop. Each repetition yields raw times
 * and ratios, which are reduced to one row per size and subject by medians. The table and the
 * warnings are both made from those rows, the warnings also from the load average read on either
 * side of the measurement.
 */
#include "kivo/bench_core.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "kivo/music_signal.h"
#include "kivo/platform.h"
#include "kivo/plugin_select.h"

namespace kivo::bench {
namespace {

// Distinct blocks of the tune cycled through; enough that no plug-in sees a
// repeating pattern within a timed run of the usual length.
constexpr int32_t kTuneBlockCount = 64;

using host::keep_stores;
using host::platform::load_average;
using host::median_of;
using host::render_ms;
using host::spread_of;
using Clock = host::TimingClock;

// Throws on the first bad option. The later code relies on these limits and does not test them
// again.
void check_options(const BenchOptions& options) {
    if (options.frames < 1) throw std::invalid_argument("frames must be at least 1");
    if (options.warmup_frames < 0) throw std::invalid_argument("warm-up frames must not be negative");
    if (options.samples < 1) throw std::invalid_argument("samples must be at least 1");
    if (options.repetitions < 1) throw std::invalid_argument("repetitions must be at least 1");
    if (options.sizes.empty()) throw std::invalid_argument("no frame size given");
    for (const host::FrameSize& size : options.sizes)
        if (size.width < 1 || size.height < 1) throw std::invalid_argument("a frame size side is below 1");
    // The clip is cut by the left channel's length alone, so a shorter right channel would be read
    // past its end.
    if (options.clip_left.size() != options.clip_right.size())
        throw std::invalid_argument("the clip's channels differ in length");
    // A shorter clip would give no block at all, leaving nothing to render from.
    if (!options.clip_left.empty() && options.clip_left.size() < size_t(options.samples))
        throw std::invalid_argument("the clip is shorter than one frame");
}

// The frames' blocks, cut beforehand so the timed loop does nothing but render.
std::vector<host::StereoBlock> frame_blocks(const BenchOptions& options) {
    if (options.clip_left.empty()) return host::tune_blocks(kTuneBlockCount, options.samples);
    std::vector<host::StereoBlock> blocks;
    const size_t n = size_t(options.samples);
    // Only whole blocks are taken and the tail is left out. With 2500 samples and blocks of 1024,
    // the starts are 0 and 1024, and the last 452 samples are never played.
    for (size_t start = 0; start + n <= options.clip_left.size(); start += n) {
        host::StereoBlock block;
        block.left.assign(options.clip_left.begin() + ptrdiff_t(start), options.clip_left.begin() + ptrdiff_t(start + n));
        block.right.assign(options.clip_right.begin() + ptrdiff_t(start), options.clip_right.begin() + ptrdiff_t(start + n));
        blocks.push_back(std::move(block));
    }
    return blocks;
}

std::string size_text(host::FrameSize size) {
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

}  // namespace

std::vector<host::FrameSize> standard_sizes() { return {{640, 480}, {1920, 1080}, {3840, 2160}}; }

// The clock starts after the warm-up, so the cost of first touching the buffer stays out of the
// figure. The fill value changes with each frame and wraps after 256.
double memset_ms(std::vector<uint8_t>& frame, int32_t frames, int32_t warmup_frames) {
    for (int32_t i = 0; i < warmup_frames; ++i) {
        std::memset(frame.data(), i & 0xFF, frame.size());
        keep_stores(frame.data());
    }
    const Clock::time_point start = Clock::now();
    for (int32_t i = 0; i < frames; ++i) {
        std::memset(frame.data(), i & 0xFF, frame.size());
        keep_stores(frame.data());
    }
    return host::ms_per_frame_since(start, frames);
}

double memcpy_ms(std::vector<uint8_t>& frame, const std::vector<uint8_t>& source, int32_t frames,
                 int32_t warmup_frames) {
    // The smaller size bounds the copy, so buffers of unequal length are never overrun, though the
    // time then covers only the shared part.
    const size_t bytes = std::min(frame.size(), source.size());
    for (int32_t i = 0; i < warmup_frames; ++i) {
        std::memcpy(frame.data(), source.data(), bytes);
        keep_stores(frame.data());
    }
    const Clock::time_point start = Clock::now();
    for (int32_t i = 0; i < frames; ++i) {
        std::memcpy(frame.data(), source.data(), bytes);
        keep_stores(frame.data());
    }
    return host::ms_per_frame_since(start, frames);
}

std::vector<std::filesystem::path> plugins_to_measure(const BenchOptions& options) {
    const host::SearchPath search = host::default_search_path(options.plugin_dirs);
    if (options.plugins.empty()) return host::select_plugins(host::kAllPlugins, search);
    std::vector<std::filesystem::path> named;
    // One choice may give several files. They keep the order of the choices, and a plug-in named
    // twice is measured twice.
    for (const std::string& choice : options.plugins)
        for (std::filesystem::path& file : host::select_plugins(choice, search)) named.push_back(std::move(file));
    return named;
}

std::vector<BenchRow> measure_pack(const BenchOptions& options) {
    // Bad options must throw before any plug-in is opened.
    check_options(options);
    const std::vector<std::filesystem::path> files = plugins_to_measure(options);
    std::vector<host::PluginLibrary> plugins;
    std::vector<std::string> names;
    for (const auto& file : files) {
        plugins.push_back(host::PluginLibrary::open(file));
        // `names` runs parallel to `plugins`, and the rows below look names up by the same index.
        names.push_back(host::plugin_name_of(file));
    }
    const std::vector<host::StereoBlock> blocks = frame_blocks(options);

    struct Samples {
        std::vector<double> ms, to_memset, to_memcpy;
    };
    // Per size: memset, memcpy, then each plug-in. Each plug-in's turn in a
    // repetition is a memset, a memcpy and the plug-in, one after another.
    std::vector<std::vector<Samples>> samples(options.sizes.size(), std::vector<Samples>(plugins.size() + 2));
    for (size_t s = 0; s < options.sizes.size(); ++s) {
        const host::FrameSize size = options.sizes[s];
        // Four bytes per pixel, so 640 x 480 takes 1,228,800 bytes. Each side is widened before
        // multiplying, to keep the product out of a narrower type.
        const size_t bytes = size_t(size.width) * size_t(size.height) * 4;
        std::vector<uint8_t> frame(bytes, 0);
        const std::vector<uint8_t> source(bytes, 0x5A);
        // Stores one timing with its ratios to the baselines of the same turn. A plug-in at 2.0 ms
        // against a memset of 0.5 and a memcpy of 0.8 records 4.0 and 2.5.
        auto add = [&](size_t row, double ms, double set, double copy) {
            samples[s][row].ms.push_back(ms);
            samples[s][row].to_memset.push_back(ms / set);
            samples[s][row].to_memcpy.push_back(ms / copy);
        };
        for (int32_t r = 0; r < options.repetitions; ++r) {
            for (size_t p = 0; p < plugins.size(); ++p) {
                const double set = memset_ms(frame, options.frames, options.warmup_frames);
                const double copy = memcpy_ms(frame, source, options.frames, options.warmup_frames);
                // The baseline rows gain an entry for each plug-in's turn: with 4 plug-ins and 5
                // repetitions they hold 20 timings, while each plug-in's row holds 5.
                add(0, set, set, copy);
                add(1, copy, set, copy);
                // The plug-in draws into the buffer the two baselines have just written, so it
                // meets the same memory in the same state each time.
                add(p + 2, render_ms(plugins[p], size, frame, blocks, options.frames, options.warmup_frames), set, copy);
            }
        }
    }
    // The same open libraries serve all the sizes, so shutdown has to wait until the last one is
    // timed.
    for (const host::PluginLibrary& plugin : plugins) plugin.shutdown();

    std::vector<BenchRow> rows;
    for (size_t s = 0; s < options.sizes.size(); ++s) {
        for (size_t row = 0; row < plugins.size() + 2; ++row) {
            const Samples& taken = samples[s][row];
            BenchRow line;
            line.name = row == 0 ? "memset" : row == 1 ? "memcpy" : names[row - 2];
            line.size = options.sizes[s];
            line.ms_per_frame = median_of(taken.ms);
            // The rate comes from the median time, 4 ms giving 250 fps. A time too short for the
            // clock to register gives 0 instead of a division by zero.
            line.fps = line.ms_per_frame > 0.0 ? 1000.0 / line.ms_per_frame : 0.0;
            line.ratio_to_memset = median_of(taken.to_memset);
            line.ratio_to_memcpy = median_of(taken.to_memcpy);
            // The memset's ratio to itself is 1 in every turn and would show no spread, so the
            // baselines use their times. A plug-in uses its ratio, which moves less when the whole
            // machine slows down.
            line.spread = spread_of(row < 2 ? taken.ms : taken.to_memset);
            rows.push_back(line);
        }
    }
    return rows;
}

std::vector<std::string> busy_warnings(const std::vector<BenchRow>& rows, double load_before, double load_after) {
    std::vector<std::string> warnings;
    char line[256];
    // Taking the larger load catches a machine that was busy at either end. An unknown, negative
    // load cannot pass the limit, so -1 and 2.3 still warn with 2.3.
    const double load = load_before > load_after ? load_before : load_after;
    if (load > kBusyLoadAverage) {
        std::snprintf(line, sizeof line,
                      "the machine is busy (load average %.2f, above %.0f): the figures are not to be trusted", load,
                      kBusyLoadAverage);
        warnings.push_back(line);
    }
    for (const BenchRow& row : rows) {
        // Written as a negated comparison, this also passes over a spread that is not a number. A
        // spread of exactly 0.15 gives no warning.
        if (!(row.spread > kBusySpread)) continue;
        // Shares are shown as percentages, 0.23 as 23 %. A very long plug-in name cuts the message
        // short at the buffer's end.
        std::snprintf(line, sizeof line, "%s at %s: the repetitions spread by %.0f %% (above %.0f %%)", row.name.c_str(),
                      size_text(row.size).c_str(), row.spread * 100.0, kBusySpread * 100.0);
        warnings.push_back(line);
    }
    return warnings;
}

void print_table(std::ostream& out, const std::vector<BenchRow>& rows) {
    out << "| plug-in | size | ms per frame | fps | x memset | x memcpy | spread |\n";
    // The colons align the number columns to the right when the table is shown as Markdown.
    out << "|---|---|---:|---:|---:|---:|---:|\n";
    char line[256];
    for (const BenchRow& row : rows) {
        std::snprintf(line, sizeof line, "| %s | %s | %.3f | %.0f | %.2f | %.2f | %.0f %% |\n", row.name.c_str(),
                      size_text(row.size).c_str(), row.ms_per_frame, row.fps, row.ratio_to_memset,
                      row.ratio_to_memcpy, row.spread * 100.0);
        out << line;
    }
}

void run_bench(std::ostream& out, std::ostream& warnings, const BenchOptions& options) {
    const double load_before = load_average();
    const std::vector<BenchRow> rows = measure_pack(options);
    // This reading must directly follow the measurement, before any printing. If measuring throws,
    // neither stream has received anything.
    const double load_after = load_average();
    print_table(out, rows);
    for (const std::string& warning : busy_warnings(rows, load_before, load_after))
        warnings << "warning: " << warning << "\n";
}

}  // namespace kivo::bench
