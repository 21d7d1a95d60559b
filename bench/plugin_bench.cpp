// Every built plug-in at the standard frame sizes in steady state, beside a
// memset and a memcpy of the same frame buffer. Each render case times the two
// baselines on its own buffer in rounds interleaved with the plug-in's frames
// and reports its cost as the ratios x_memset and x_memcpy (medians over five
// parts of the run) with their spread (spread_pct), so the figures that the
// targets are read in come from the same moments and the same memory. A case
// run on a busy machine (load average above 1, or parts spreading by more than
// 15 %) says so in its label.
//
// platter_turn is also timed late in a song: its record's angle is never
// reduced, and after minutes of play the angle's float steps are coarse, which
// its shading must handle as fast as at the start. Those cases first turn the
// record with silent frames on a 1 x 1 canvas (0.05 rad each) to the angle they
// name.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "case_names.h"
#include "kivo/bench_core.h"
#include "kivo/host.h"
#include "kivo/music_signal.h"
#include "kivo/platform.h"
#include "kivo/render_timing.h"

namespace kivo::bench {
namespace {

constexpr int32_t kSamples = 1024;
constexpr int32_t kWarmupFrames = 10;
constexpr int32_t kTuneBlocks = 64;

using Clock = std::chrono::steady_clock;

struct LateAngle {
    const char* name;
    int32_t silent_frames;  // at 0.05 rad each from init
};
// About 4 and 11 minutes of silence at 60 frames per second (less with music).
constexpr LateAngle kLateAngles[] = {{"700rad", 14000}, {"2000rad", 40000}};

std::vector<std::string> built_plugins() {
    std::vector<std::string> names;
    std::stringstream list(KIVO_BENCH_PLUGINS);
    for (std::string name; std::getline(list, name, ',');)
        if (!name.empty()) names.push_back(name);
    return names;
}

const std::vector<host::StereoBlock>& blocks() {
    static const std::vector<host::StereoBlock> tune = host::tune_blocks(kTuneBlocks, kSamples);
    return tune;
}

size_t frame_bytes(host::FrameSize size) { return size_t(size.width) * size_t(size.height) * 4; }

void set_frame_counters(benchmark::State& state, host::FrameSize size) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame_bytes(size)));
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

std::optional<host::PluginLibrary> open_plugin(benchmark::State& state, const std::string& name) {
    try {
        return host::PluginLibrary::open(host::resolve_plugin(name, host::default_search_path()));
    } catch (const host::LoadError& e) {
        state.SkipWithError(e.what());
        return std::nullopt;
    }
}

// Frames in each of a render case's rounds: a memset, a memcpy and the
// plug-in, this many frames each, turn and turn about; the case's time is the
// plug-in's. The rounds fall into kParts consecutive parts, each a repetition
// in its own right: the ratios are the medians of the parts' ratios, and the
// spread is theirs.
constexpr int32_t kRoundFrames = 4;
constexpr size_t kParts = 5;

double round_ms(Clock::time_point start) {
    const std::chrono::duration<double, std::milli> elapsed = Clock::now() - start;
    return elapsed.count() / kRoundFrames;
}

void render_case(benchmark::State& state, const std::string& name, host::FrameSize size, int32_t silent_frames) {
    const std::optional<host::PluginLibrary> loaded = open_plugin(state, name);
    if (!loaded) return;
    const host::PluginLibrary& plugin = *loaded;
    std::vector<uint8_t> frame(frame_bytes(size), 0);
    const std::vector<uint8_t> source(frame.size(), 0x5A);
    const std::vector<host::StereoBlock>& tune = blocks();
    plugin.init(size.width, size.height);
    uint8_t pixel[4];
    const float silence[1] = {0.0f};
    for (int32_t i = 0; i < silent_frames; ++i) plugin.render(silence, silence, 1, pixel, 1, 1);
    size_t next = 0;
    auto render_one = [&] {
        const host::StereoBlock& block = tune[next++ % tune.size()];
        plugin.render(block.left.data(), block.right.data(), block.count(), frame.data(), size.width,
                      size.height);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    };
    for (int32_t i = 0; i < kWarmupFrames; ++i) render_one();

    struct Round {
        double set, copy, render;
    };
    std::vector<Round> rounds;
    const double load_before = host::platform::load_average();
    for (auto _ : state) {
        Round round;
        round.set = memset_ms(frame, kRoundFrames, 0);
        round.copy = memcpy_ms(frame, source, kRoundFrames, 0);
        const Clock::time_point start = Clock::now();
        for (int32_t i = 0; i < kRoundFrames; ++i) render_one();
        round.render = round_ms(start);
        state.SetIterationTime(round.render / 1000.0);
        rounds.push_back(round);
    }
    const double load_after = host::platform::load_average();
    plugin.shutdown();

    std::vector<double> to_memset, to_memcpy;
    const size_t parts = rounds.size() < kParts ? rounds.size() : kParts;
    for (size_t part = 0; part < parts; ++part) {
        Round sum{0.0, 0.0, 0.0};
        for (size_t i = part * rounds.size() / parts; i < (part + 1) * rounds.size() / parts; ++i) {
            sum.set += rounds[i].set;
            sum.copy += rounds[i].copy;
            sum.render += rounds[i].render;
        }
        to_memset.push_back(sum.render / sum.set);
        to_memcpy.push_back(sum.render / sum.copy);
    }

    state.counters["x_memset"] = host::median_of(to_memset);
    state.counters["x_memcpy"] = host::median_of(to_memcpy);
    const double spread = host::spread_of(to_memset);
    state.counters["spread_pct"] = 100.0 * spread;
    set_frame_counters(state, size);
    const double load = load_before > load_after ? load_before : load_after;
    if (load > kBusyLoadAverage || spread > kBusySpread) {
        char label[96];
        std::snprintf(label, sizeof label, "busy machine: load %.2f, parts spread %.0f %%", load, 100.0 * spread);
        state.SetLabel(label);
    }
}

void memset_case(benchmark::State& state, host::FrameSize size) {
    std::vector<uint8_t> frame(frame_bytes(size), 0);
    int value = 0;
    for (auto _ : state) {
        std::memset(frame.data(), ++value & 0xFF, frame.size());
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    set_frame_counters(state, size);
}

void memcpy_case(benchmark::State& state, host::FrameSize size) {
    std::vector<uint8_t> frame(frame_bytes(size), 0);
    const std::vector<uint8_t> source(frame.size(), 0x5A);
    for (auto _ : state) {
        std::memcpy(frame.data(), source.data(), frame.size());
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    set_frame_counters(state, size);
}

// Grouped by size, baselines first, so a run reads as the table does.
const bool registered = [] {
    for (const host::FrameSize size : standard_sizes()) {
        benchmark::RegisterBenchmark(("memset/" + size_name(size)).c_str(), memset_case, size)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("memcpy/" + size_name(size)).c_str(), memcpy_case, size)
            ->Unit(benchmark::kMillisecond);
        for (const std::string& name : built_plugins()) {
            benchmark::RegisterBenchmark(("render/" + name + "/" + size_name(size)).c_str(), render_case, name,
                                         size, 0)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            if (name != "platter_turn") continue;
            for (const LateAngle& late : kLateAngles)
                benchmark::RegisterBenchmark(("render/" + name + "_" + late.name + "/" + size_name(size)).c_str(),
                                             render_case, name, size, late.silent_frames)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

}  // namespace
}  // namespace kivo::bench
