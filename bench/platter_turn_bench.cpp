// platter_turn late in a song: the record's angle is never reduced, and after a
// few minutes of play it is large enough for its float steps to be coarse,
// which the shading must handle as fast as at the start. Each case warms the
// plug-in up with silent frames on a 1 x 1 canvas (0.05 rad each) to the
// angle it names, then times frames of the demo signal at the full size,
// reported as in the other render cases: against a memset and a memcpy of the
// same frame buffer, measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "kivo/bench_core.h"
#include "kivo/host.h"

namespace kivo::bench {
namespace {

constexpr int32_t kSamples = 1024;
constexpr int32_t kDemoBlocks = 64;
constexpr int32_t kWarmupFrames = 10;
constexpr int32_t kBaselineFrames = 20;
constexpr float kSilentTurn = 0.05f;  // radians per silent frame from init

using Clock = std::chrono::steady_clock;

struct LateCase {
    const char* name;
    float angle;  // radians reached before timing
};

// About 4 and 11 minutes of silence at 60 frames per second (less with music),
// both past the angles where the shading leaves the pixels' directions.
constexpr LateCase kLateCases[] = {{"700rad", 700.0f}, {"2000rad", 2000.0f}};

void late_case(benchmark::State& state, LateCase late, FrameSize size) {
    std::optional<host::PluginLibrary> loaded;
    try {
        loaded = host::PluginLibrary::open(host::resolve_plugin("platter_turn", host::default_search_path()));
    } catch (const host::LoadError& e) {
        state.SkipWithError(e.what());
        return;
    }
    const host::PluginLibrary& plugin = *loaded;
    std::vector<DemoBlock> demo;
    for (int32_t i = 0; i < kDemoBlocks; ++i) demo.push_back(demo_block(i, kSamples));
    std::vector<uint8_t> frame(size_t(size.width) * size_t(size.height) * 4, 0);

    plugin.init(size.width, size.height);
    uint8_t pixel[4];
    const float silence[1] = {0.0f};
    const int32_t silent_frames = int32_t(late.angle / kSilentTurn);
    for (int32_t i = 0; i < silent_frames; ++i) plugin.render(silence, silence, 1, pixel, 1, 1);

    size_t next = 0;
    auto render_one = [&] {
        const DemoBlock& block = demo[next++ % demo.size()];
        plugin.render(block.left.data(), block.right.data(), block.count(), frame.data(), size.width,
                      size.height);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    };
    for (int32_t i = 0; i < kWarmupFrames; ++i) render_one();
    const Clock::time_point start = Clock::now();
    for (auto _ : state) render_one();
    const std::chrono::duration<double, std::milli> elapsed = Clock::now() - start;
    plugin.shutdown();

    const double ms = elapsed.count() / double(state.iterations());
    const std::vector<uint8_t> source(frame.size(), 0x5A);
    state.counters["x_memset"] = ms / memset_ms(frame, kBaselineFrames, 2);
    state.counters["x_memcpy"] = ms / memcpy_ms(frame, source, kBaselineFrames, 2);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

const bool registered = [] {
    for (const FrameSize size : standard_sizes())
        for (const LateCase& late : kLateCases)
            benchmark::RegisterBenchmark(("render/platter_turn_" + std::string(late.name) + "/" +
                                          std::to_string(size.width) + "x" + std::to_string(size.height))
                                             .c_str(),
                                         late_case, late, size)
                ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
}  // namespace kivo::bench
