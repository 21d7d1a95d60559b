// Time per frame of one plug-in library at one size, by the host library's
// render_ms over the tune's blocks. Built for Linux and for Windows, so that
// scripts/bench-windows.sh times both builds of a plug-in with the same code.
//
//   frame_time LIBRARY WIDTHxHEIGHT [FRAMES [REPETITIONS]]
//
// Prints one line a repetition, "ms <milliseconds per frame>", after as many
// warm-up frames as a quarter of FRAMES.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "kivo/frame_size.h"
#include "kivo/host.h"
#include "kivo/music_signal.h"
#include "kivo/render_timing.h"

namespace {

constexpr int32_t kDefaultFrames = 120;
constexpr int kDefaultRepetitions = 5;
constexpr int32_t kSamplesPerFrame = 800;  // 48 kHz at 60 frames a second
constexpr int32_t kDistinctBlocks = 64;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: frame_time LIBRARY WIDTHxHEIGHT [FRAMES [REPETITIONS]]\n");
        return 2;
    }
    const auto size = kivo::host::parse_frame_size(argv[2]);
    const int32_t frames = argc > 3 ? std::atoi(argv[3]) : kDefaultFrames;
    const int repetitions = argc > 4 ? std::atoi(argv[4]) : kDefaultRepetitions;
    if (!size || frames < 1 || repetitions < 1) {
        std::fprintf(stderr, "frame_time: the size must be WxH and the counts 1 or more\n");
        return 2;
    }
    try {
        const kivo::host::PluginLibrary plugin = kivo::host::PluginLibrary::open(argv[1]);
        const std::vector<kivo::host::StereoBlock> blocks = kivo::host::tune_blocks(kDistinctBlocks, kSamplesPerFrame);
        std::vector<uint8_t> frame(size_t(size->width) * size_t(size->height) * 4);
        for (int r = 0; r < repetitions; ++r)
            std::printf("ms %.4f\n", kivo::host::render_ms(plugin, *size, frame, blocks, frames, frames / 4));
        plugin.shutdown();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "frame_time: %s\n", e.what());
        return 1;
    }
    return 0;
}
