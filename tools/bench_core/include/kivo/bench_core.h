// Frame-time measurement of the plug-ins against the memory limit of the same
// frame buffer: each plug-in's cost is read as a ratio to one memset and one
// memcpy of its frame, timed right before it, turn and turn about, so a
// machine that slows down part-way slows both sides of each ratio alike. Used
// by the benchmark suite and by `kviz bench`, which also say when the machine
// was too busy for the figures to mean much.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "kivo/frame_size.h"
#include "kivo/host.h"
#include "kivo/render_timing.h"
#include "kivo/stereo_block.h"

namespace kivo::bench {

// 640 x 480, 1920 x 1080 and 3840 x 2160.
std::vector<host::FrameSize> standard_sizes();

struct BenchOptions {
    std::vector<host::FrameSize> sizes = standard_sizes();
    int32_t frames = 120;        // timed frames per plug-in and size, in each repetition
    int32_t warmup_frames = 10;  // untimed frames first, so the state and the caches settle
    int32_t samples = 1024;      // samples per frame, each channel
    int32_t repetitions = 5;
    // Names or paths of the plug-ins to measure; empty means every plug-in found.
    std::vector<std::string> plugins;
    // Folders searched before the usual plug-in search path.
    std::vector<std::filesystem::path> plugin_dirs;
    // A stereo clip to play in frames of `samples` instead of the tune of
    // host::tune_music, from its start and round again; both empty means the tune.
    std::vector<float> clip_left;
    std::vector<float> clip_right;
};

// One line of the table: a plug-in (or the memset / memcpy baseline) at one size.
// The figures are medians over the repetitions; each ratio is taken within a
// repetition, against the baselines timed just before the plug-in at the same
// size. The baselines' rows hold every one of those timings.
struct BenchRow {
    std::string name;
    host::FrameSize size;
    double ms_per_frame = 0.0;
    double fps = 0.0;
    double ratio_to_memset = 0.0;
    double ratio_to_memcpy = 0.0;
    // (largest - smallest) / median over the repetitions, of the ratio to
    // memset for a plug-in and of the time for a baseline.
    double spread = 0.0;
};

// A machine is called busy above this load average, or when a row's
// repetitions spread by more than this share.
constexpr double kBusyLoadAverage = 1.0;
constexpr double kBusySpread = 0.15;

// One line for each sign that the figures are not to be trusted: a load
// average above kBusyLoadAverage before or after the run (negative ones are
// unknown and ignored), and every row whose spread exceeds kBusySpread.
std::vector<std::string> busy_warnings(const std::vector<BenchRow>& rows, double load_before, double load_after);

// Milliseconds per frame of a memset / memcpy of the whole frame (memcpy from a
// second buffer of the same size), over `frames` frames after `warmup_frames`.
double memset_ms(std::vector<uint8_t>& frame, int32_t frames, int32_t warmup_frames);
double memcpy_ms(std::vector<uint8_t>& frame, const std::vector<uint8_t>& source, int32_t frames,
                 int32_t warmup_frames);

// The plug-ins the options name, or every one found, as library files; throws
// host::LoadError as host::select_plugins does.
std::vector<std::filesystem::path> plugins_to_measure(const BenchOptions& options);

// Every plug-in at every size with its baselines. Throws host::LoadError when a
// named plug-in cannot be found or loaded, std::invalid_argument on options
// below 1 (frames, samples, repetitions, a size) or a clip whose channels differ
// in length or that is shorter than one frame.
std::vector<BenchRow> measure_pack(const BenchOptions& options);

// The table for people: plug-in, size, ms per frame, fps, x memset, x memcpy, spread.
void print_table(std::ostream& out, const std::vector<BenchRow>& rows);

// measure_pack then print_table, with busy_warnings (each line starting
// "warning: ") to `warnings`: the whole of `kviz bench`.
void run_bench(std::ostream& out, std::ostream& warnings, const BenchOptions& options);

}  // namespace kivo::bench
