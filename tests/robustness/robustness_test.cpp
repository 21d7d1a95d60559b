// Hostile input for every plug-in: extreme and non-finite samples, huge and
// negative sample counts, degenerate and very large frames, and calls out of
// the usual order. Every buffer a plug-in gets ends flush against a no-access
// page, so a stray write faults. Each drawn frame must be whole with A = 255,
// and an init afterwards must bring back the pictures of a fresh library.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "harness.h"
#include "kivo/guarded_memory.h"
#include "kivo/hostile_inputs.h"

// Test names show the case's name rather than its bytes.
namespace kivo::host {
void PrintTo(const HostileRender& c, std::ostream* os) { *os << c.name; }
void PrintTo(const CallOrder& c, std::ostream* os) { *os << c.name; }
}  // namespace kivo::host

namespace kivo::test {
namespace {

using host::GuardedBuffer;

constexpr uint8_t kUntouched = 0x5C;

// After hostile calls, the pictures of this many frames must equal a fresh library's.
constexpr int kRecoveryFrames = 4;
constexpr int32_t kRecoveryWidth = 64;
constexpr int32_t kRecoveryHeight = 48;

bool is_trail_plugin(const std::string& name) { return name == "halo_trace" || name == "glow_line"; }

// The two channels in no-access-bounded, read-only arrays of exactly `count`
// samples (none when count < 1), so reading past them or writing them faults.
struct GuardedBlock {
    GuardedBuffer left;
    GuardedBuffer right;

    GuardedBlock(const StereoBlock& block, int32_t count)
        : left(host::read_only_samples(block.left.data(), block.left.size(), count)),
          right(host::read_only_samples(block.right.data(), block.right.size(), count)) {}
};

enum class Expect { whole, whole_or_untouched };

// Drives one freshly loaded plug-in with guarded buffers and checks every frame.
class Driver {
public:
    explicit Driver(const std::string& name) : name_(name), plugin_(load(name)) {}

    void init(int32_t w, int32_t h) {
        EXPECT_EQ(plugin_.init(w, h), 1) << "init " << w << " x " << h;
        shut_down_ = false;
    }
    void resize(int32_t w, int32_t h) {
        plugin_.resize(w, h);
        shut_down_ = false;
    }
    void shutdown() {
        plugin_.shutdown();
        shut_down_ = true;
    }

    void get_info() {
        GuardedBuffer record(sizeof(kivo_viz_info));
        plugin_.get_info(record.as<kivo_viz_info>());
        EXPECT_TRUE(record.front_slack_intact()) << "get_info wrote before the record";
        EXPECT_NO_THROW(host::parse_info(*record.as<kivo_viz_info>()));
    }

    // One render into a guarded frame of exactly width x height pixels (none
    // when a side is below 1, so any write at all faults). Returns the frame.
    Image render(const StereoBlock& block, int32_t count, int32_t w, int32_t h) {
        const GuardedBlock samples(block, count);
        const bool drawn = w >= 1 && h >= 1;
        const size_t bytes = drawn ? size_t(w) * size_t(h) * 4 : 0;
        GuardedBuffer frame(bytes);
        std::memset(frame.data(), kUntouched, bytes);
        plugin_.render(samples.left.as<float>(), samples.right.as<float>(), count, frame.data(), w, h);
        EXPECT_TRUE(frame.front_slack_intact()) << "wrote before the frame buffer at " << w << " x " << h;

        Image image(drawn ? w : 0, drawn ? h : 0);
        if (!drawn) return image;
        std::memcpy(image.data(), frame.data(), bytes);
        ++drawn_frames_;
        // The one frame a plug-in may leave as it found it: a trail plug-in's
        // after shutdown, until it is sized again.
        const bool may_be_untouched = is_trail_plugin(name_) && shut_down_;
        if (may_be_untouched && image.bytes == std::vector<uint8_t>(bytes, kUntouched)) return image;
        EXPECT_TRUE(all_opaque(image)) << "frame " << w << " x " << h << ", sample_count " << count
                                       << ", not whole or not opaque";
        return image;
    }

    // The recovery frames: init, then a few frames of music.
    std::vector<Image> frames_after_init() {
        init(kRecoveryWidth, kRecoveryHeight);
        std::vector<Image> frames;
        for (int k = 0; k < kRecoveryFrames; ++k) {
            const StereoBlock block = music(1024, uint32_t(k + 1));
            frames.push_back(render(block, block.count(), kRecoveryWidth, kRecoveryHeight));
        }
        return frames;
    }

    int drawn_frames() const { return drawn_frames_; }

private:
    std::string name_;
    host::PluginLibrary plugin_;
    bool shut_down_ = false;
    int drawn_frames_ = 0;
};

// What a freshly loaded library draws after init. column_meter's ripple phase
// runs on across init, one step per drawn frame, so its fresh library first
// draws as many (harmless) frames as the hostile run did.
std::vector<Image> fresh_frames_after_init(const std::string& name, int hostile_drawn_frames) {
    Driver fresh(name);
    if (name == "column_meter")
        for (int k = 0; k < hostile_drawn_frames; ++k) fresh.render(silence(0), 0, 1, 1);
    return fresh.frames_after_init();
}

// Runs `hostile` on a fresh library, then checks that an init restores the
// fresh library's pictures. The hostile library is unloaded before the fresh
// one is loaded, so the two never share globals.
void expect_init_recovers(const std::string& name, const std::function<void(Driver&)>& hostile) {
    std::vector<Image> after;
    int drawn = 0;
    {
        Driver driver(name);
        hostile(driver);
        if (::testing::Test::HasFatalFailure()) return;
        drawn = driver.drawn_frames();
        after = driver.frames_after_init();
    }
    const std::vector<Image> expected = fresh_frames_after_init(name, drawn);
    for (int k = 0; k < kRecoveryFrames; ++k)
        EXPECT_TRUE(after[size_t(k)] == expected[size_t(k)]) << "frame " << k << " after init differs from a fresh library's";
}

// ---------------------------------------------------------------------------
// Hostile sample blocks and frame sizes.

using host::HostileRender;

constexpr int kHostileFrames = 3;  // enough for smoothed state to carry the values

class HostileRenders : public ::testing::TestWithParam<std::tuple<std::string, HostileRender>> {};

TEST_P(HostileRenders, FramesStayWholeAndOpaqueAndInitRecovers) {
    const std::string& plugin = std::get<0>(GetParam());
    const HostileRender& c = std::get<1>(GetParam());
    const StereoBlock block = host::make_samples(c.pattern, c.sample_count);
    expect_init_recovers(plugin, [&](Driver& d) {
        d.init(c.width, c.height);
        for (int k = 0; k < kHostileFrames; ++k) d.render(block, c.sample_count, c.width, c.height);
    });
}

INSTANTIATE_TEST_SUITE_P(Pack, HostileRenders,
                         ::testing::Combine(::testing::ValuesIn(built_plugins()), ::testing::ValuesIn(host::hostile_renders())),
                         [](const auto& info) {
                             return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
                         });

// ---------------------------------------------------------------------------
// Calls off the usual path.

const StereoBlock kBlock = music(1024, 7);

void usual_frame(Driver& d, int32_t w = 64, int32_t h = 48) { d.render(kBlock, kBlock.count(), w, h); }

void run(Driver& d, const host::PluginCall& call) {
    using K = host::PluginCall::Kind;
    switch (call.kind) {
        case K::init: d.init(call.width, call.height); break;
        case K::resize: d.resize(call.width, call.height); break;
        case K::render: usual_frame(d, call.width, call.height); break;
        case K::shutdown: d.shutdown(); break;
        case K::get_info: d.get_info(); break;
    }
}

using host::CallOrder;

class CallOrders : public ::testing::TestWithParam<std::tuple<std::string, CallOrder>> {};

TEST_P(CallOrders, FramesStayWholeAndOpaqueAndInitRecovers) {
    const CallOrder& order = std::get<1>(GetParam());
    expect_init_recovers(std::get<0>(GetParam()), [&](Driver& d) {
        for (const host::PluginCall& call : order.calls) run(d, call);
    });
}

INSTANTIATE_TEST_SUITE_P(Pack, CallOrders,
                         ::testing::Combine(::testing::ValuesIn(built_plugins()), ::testing::ValuesIn(host::hostile_call_orders())),
                         [](const auto& info) {
                             return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
                         });

// A render before any init draws what a render right after an init at its size does.
class EveryPlugin : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryPlugin, RenderBeforeInitDrawsAsAfterInit) {
    auto frames = [&](bool with_init) {
        Driver d(GetParam());
        if (with_init) d.init(64, 48);
        std::vector<Image> out;
        for (int k = 0; k < 3; ++k) out.push_back(d.render(kBlock, kBlock.count(), 64, 48));
        return out;
    };
    const std::vector<Image> without = frames(false);
    EXPECT_TRUE(without == frames(true));
}

INSTANTIATE_TEST_SUITE_P(Pack, EveryPlugin, ::testing::ValuesIn(built_plugins()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace kivo::test
