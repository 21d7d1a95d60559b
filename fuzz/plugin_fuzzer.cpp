// Drives one plug-in through a call sequence read from the fuzzer's input:
// the five entry points in any order, with any sizes and sample counts and
// hostile sample values. Every buffer the plug-in gets ends flush against an
// inaccessible page, so a write past its end faults; a frame that is neither
// wholly written with A = 255 nor left untouched stops the run.
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "kivo/guarded_memory.h"
#include "kivo/host.h"

namespace {

using kivo::host::GuardedBuffer;
using kivo::host::PluginLibrary;

// Frames are kept to a quarter megapixel and blocks to 16384 samples so a run
// tries many sequences; the test table covers the larger sizes. A trail
// plug-in may walk up to the frame's longer side per sample, so the samples
// of one render times that side are bounded too: any input then runs well
// inside the time-out, and one that does not has found a hang.
constexpr int64_t kMaxPixels = int64_t{1} << 18;
constexpr int32_t kMaxSide = 4096;
constexpr int32_t kMaxSamples = 1 << 14;
constexpr int64_t kMaxWalk = int64_t{1} << 18;
constexpr size_t kMaxCalls = 16;
constexpr uint8_t kUntouched = 0x5C;

// Reads the input front to back; once it runs out every read gives zeros.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint32_t word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w |= uint32_t{byte()} << (8 * i);
        return w;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

constexpr int32_t kEdgeSizes[] = {0, 1, 2, 3, -1, -2, 27, 28, 29, 167, 168, 4000, std::numeric_limits<int32_t>::min(),
                                  std::numeric_limits<int32_t>::max()};

// A width or height: a named edge, or anything from -8 to a few thousand.
int32_t read_size(Input& in) {
    const uint8_t mode = in.byte();
    if (mode < 64) return kEdgeSizes[mode % std::size(kEdgeSizes)];
    const uint32_t raw = in.word() & 0x1FFF;
    return static_cast<int32_t>(raw % (kMaxSide + 9)) - 8;
}

constexpr int32_t kEdgeCounts[] = {0, 1, 2, 3, -1, -2, 96, 97, 1000, kMaxSamples, -1000000,
                                   std::numeric_limits<int32_t>::min()};

// A sample count: a named edge, or anything up to 2048 (long blocks are slow
// to draw and are reached through the edges).
int32_t read_count(Input& in) {
    const uint8_t mode = in.byte();
    if (mode < 96) return kEdgeCounts[mode % std::size(kEdgeCounts)];
    return static_cast<int32_t>(in.word() % 2049);
}

const float kEdgeSamples[] = {
    std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
    std::numeric_limits<float>::infinity(),  -std::numeric_limits<float>::infinity(),
    FLT_MAX,                                 -FLT_MAX,
    FLT_MIN,                                 std::numeric_limits<float>::denorm_min(),
    -std::numeric_limits<float>::denorm_min(), 1.0e-40f,
    0.0f,                                    -0.0f,
    1.0f,                                    -1.0f,
    0.5f,                                    1.0e6f,
    -1.0e9f,                                 65504.0f,
};

// One sample from one input byte (an edge value, or a plain level in -1..1)
// or, for a marker byte, the next four bytes as a raw float.
float read_sample(Input& in) {
    const uint8_t b = in.byte();
    if (b < std::size(kEdgeSamples)) return kEdgeSamples[b];
    if (b == 255) {
        const uint32_t bits = in.word();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    return (static_cast<float>(b) - 128.0f) / 128.0f;
}

// `count` samples (none when count < 1). The input's values repeat to fill a
// long block, so short inputs still reach large counts.
GuardedBuffer read_samples(Input& in, int32_t count) {
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    GuardedBuffer samples(n * sizeof(float));
    float* out = samples.as<float>();
    const size_t given = in.byte() % 64 + 1;
    for (size_t i = 0; i < given && i < n; ++i) out[i] = read_sample(in);
    for (size_t i = given; i < n; ++i) out[i] = out[i % given];
    samples.make_read_only();
    return samples;
}

// KIVO_FUZZ_TRACE=1 prints each call before it is made, to tell what a
// crashing input did: run the target on the input alone.
bool tracing() {
    static const bool on = std::getenv("KIVO_FUZZ_TRACE") != nullptr;
    return on;
}

void trace_samples(const char* channel, const GuardedBuffer& samples) {
    const size_t n = samples.size() / sizeof(float);
    std::fprintf(stderr, "  %s:", channel);
    for (size_t i = 0; i < n && i < 8; ++i) std::fprintf(stderr, " %g", double(samples.as<float>()[i]));
    std::fprintf(stderr, "%s\n", n > 8 ? " ..." : "");
}

[[noreturn]] void fail(const char* what, int32_t width, int32_t height, int32_t count) {
    std::fprintf(stderr, "plug-in fault: %s (render %d x %d, sample_count %d)\n", what, width, height, count);
    std::abort();
}

struct Size {
    int32_t width;
    int32_t height;
};

// A frame size for init, resize or render. A drawable size is kept within the
// pixel budget by lowering its height.
Size read_frame_size(Input& in) {
    Size s{read_size(in), read_size(in)};
    if (s.width > 0 && s.height > 0 && int64_t{s.width} * s.height > kMaxPixels)
        s.height = static_cast<int32_t>(kMaxPixels / s.width);
    return s;
}

void render(const PluginLibrary& plugin, Input& in) {
    const auto [width, height] = read_frame_size(in);
    int32_t count = read_count(in);
    const int64_t longer_side = width > height ? width : height;
    if (width >= 1 && height >= 1 && int64_t{count} * longer_side > kMaxWalk)
        count = static_cast<int32_t>(kMaxWalk / longer_side);
    const GuardedBuffer left = read_samples(in, count);
    const GuardedBuffer right = read_samples(in, count);

    const bool drawn = width >= 1 && height >= 1;
    const size_t bytes = drawn ? static_cast<size_t>(width) * static_cast<size_t>(height) * 4 : 0;
    GuardedBuffer frame(bytes);
    std::memset(frame.data(), kUntouched, bytes);
    if (tracing()) {
        std::fprintf(stderr, "render(sample_count %d, %d x %d)\n", count, width, height);
        trace_samples("left", left);
        trace_samples("right", right);
    }
    plugin.render(left.as<float>(), right.as<float>(), count, frame.data(), width, height);

    if (!frame.front_slack_intact()) fail("wrote before the frame buffer", width, height, count);
    if (!drawn) return;
    // A frame is either written whole with A = 255 or, in a trail plug-in
    // after shutdown, left exactly as it was.
    const uint8_t* p = frame.data();
    bool untouched = true;
    bool opaque = true;
    for (size_t i = 0; i < bytes; i += 4) {
        untouched = untouched && p[i] == kUntouched && p[i + 1] == kUntouched && p[i + 2] == kUntouched &&
                    p[i + 3] == kUntouched;
        opaque = opaque && p[i + 3] == 255;
    }
    if (!untouched && !opaque) fail("frame partly written or not opaque", width, height, count);
}

void get_info(const PluginLibrary& plugin) {
    GuardedBuffer record(sizeof(kivo_viz_info));
    plugin.get_info(record.as<kivo_viz_info>());
    if (!record.front_slack_intact()) fail("wrote before the info record", 0, 0, 0);
    const kivo_viz_info& info = *record.as<kivo_viz_info>();
    if (info.tail_value != 1 || info.name[sizeof info.name - 1] != '\0') fail("malformed info record", 0, 0, 0);
}

const PluginLibrary& plugin() {
    static const PluginLibrary library = PluginLibrary::open(KIVO_FUZZ_PLUGIN_PATH);
    return library;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const PluginLibrary& lib = plugin();
    // Every input starts from the state a freshly loaded library has, which
    // init(0, 0) gives (column_meter's ripple phase runs on by design).
    lib.init(0, 0);
    Input in(data, size);
    for (size_t call = 0; call < kMaxCalls && !in.empty(); ++call) {
        switch (in.byte() % 5) {
            case 0: {
                const auto [width, height] = read_frame_size(in);
                if (tracing()) std::fprintf(stderr, "init(%d, %d)\n", width, height);
                if (lib.init(width, height) != 1) fail("init did not return 1", width, height, 0);
                break;
            }
            case 1: {
                const auto [width, height] = read_frame_size(in);
                if (tracing()) std::fprintf(stderr, "resize(%d, %d)\n", width, height);
                lib.resize(width, height);
                break;
            }
            case 2:
                render(lib, in);
                break;
            case 3:
                if (tracing()) std::fprintf(stderr, "shutdown()\n");
                lib.shutdown();
                break;
            default:
                if (tracing()) std::fprintf(stderr, "get_info()\n");
                get_info(lib);
                break;
        }
    }
    return 0;
}
