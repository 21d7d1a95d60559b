// What a frame's bytes cost to write, by the way they are stored, against a
// memset of the same buffer timed turn about with it: the C library's memset,
// the processor's string store (`rep stosd`), 16-byte stores that bypass the
// cache (the way the plug-ins stream a frame larger than the cache) and plain
// 16-byte stores. A plug-in that works out its pixels must store them as
// vectors, so the vector ways' x_memset is the least a plug-in can take beside
// memset at that size, whatever its arithmetic costs.
#include <benchmark/benchmark.h>
#include <emmintrin.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "case_names.h"
#include "kivo/bench_core.h"
#include "kivo/host.h"
#include "kivo/render_timing.h"

namespace kivo::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kRoundFrames = 4;
constexpr uint32_t kOpaqueGrey = 0xFF303030u;

struct alignas(16) Block16 {
    uint8_t bytes[16];
};

struct AlignedFrame {
    explicit AlignedFrame(size_t bytes) : storage(bytes / 16 + 1), bytes(bytes) {}
    uint8_t* data() { return storage.data()->bytes; }
    std::vector<Block16> storage;  // 16-byte aligned by its element type
    size_t bytes;
};

void string_store(uint8_t* dst, size_t words, uint32_t value) {
    asm volatile("rep stosl" : "+D"(dst), "+c"(words) : "a"(value) : "memory");
}

void streamed_stores(uint8_t* dst, size_t bytes, uint32_t value) {
    const __m128i v = _mm_set1_epi32(int(value));
    for (size_t i = 0; i + 16 <= bytes; i += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), v);
    _mm_sfence();
}

void plain_stores(uint8_t* dst, size_t bytes, uint32_t value) {
    const __m128i v = _mm_set1_epi32(int(value));
    for (size_t i = 0; i + 16 <= bytes; i += 16) _mm_store_si128(reinterpret_cast<__m128i*>(dst + i), v);
}

enum class Way { string_store, streamed, plain };

void store_case(benchmark::State& state, Way way, host::FrameSize size) {
    AlignedFrame frame(size_t(size.width) * size_t(size.height) * 4);
    std::vector<uint8_t> buffer(frame.bytes);
    const auto store_one = [&](uint32_t value) {
        switch (way) {
            case Way::string_store: string_store(frame.data(), frame.bytes / 4, value); break;
            case Way::streamed: streamed_stores(frame.data(), frame.bytes, value); break;
            case Way::plain: plain_stores(frame.data(), frame.bytes, value); break;
        }
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    };
    std::vector<double> to_memset;
    uint32_t value = kOpaqueGrey;
    for (auto _ : state) {
        const double set = memset_ms(buffer, kRoundFrames, 0);
        const Clock::time_point start = Clock::now();
        for (int32_t i = 0; i < kRoundFrames; ++i) store_one(++value);
        const std::chrono::duration<double, std::milli> elapsed = Clock::now() - start;
        const double ms = elapsed.count() / kRoundFrames;
        state.SetIterationTime(ms / 1000.0);
        to_memset.push_back(ms / set);
    }
    state.counters["x_memset"] = host::median_of(to_memset);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.bytes));
}

const bool registered = [] {
    constexpr struct {
        const char* name;
        Way way;
    } kWays[] = {{"string_store", Way::string_store}, {"streamed", Way::streamed}, {"plain", Way::plain}};
    for (const host::FrameSize size : standard_sizes())
        for (const auto& way : kWays)
            benchmark::RegisterBenchmark(("stores/" + std::string(way.name) + "/" + size_name(size)).c_str(),
                                         store_case, way.way, size)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
}  // namespace kivo::bench
