// The OBS source's stream on its own: blocks cut by the frame-block rule
// whatever packets the sound comes in, silence of its own when the sound
// stops, a fresh count when it comes back, whole blocks skipped by a worker
// that falls behind, a new frame rate taken at a frame's start, and an hour of
// sound whose timestamps drift from its sample count or jump back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "audio_stream.h"
#include "kivo/frame_timing.h"

namespace {

using kivo::obs::AudioStream;

constexpr uint64_t kSecond = 1'000'000'000;
constexpr uint64_t kStart = 5 * kSecond;  // an arbitrary clock reading

// Each sample is its own index in the stream, so a block shows where it was cut.
struct Ramp {
    std::vector<float> samples;
    explicit Ramp(size_t count) : samples(count) {
        for (size_t i = 0; i < count; ++i) samples[i] = float(i);
    }
};

struct Taken {
    std::vector<AudioStream::Block> blocks;
    std::vector<std::vector<float>> left;
};

// Every block the stream gives at `now`.
void take_all(AudioStream& stream, uint64_t now, Taken& taken) {
    std::vector<float> left(stream.max_block()), right(stream.max_block());
    for (;;) {
        const AudioStream::Next next = stream.next(now, left.data(), right.data());
        if (!next.block) return;
        taken.blocks.push_back(*next.block);
        taken.left.emplace_back(left.begin(), left.begin() + next.block->count);
    }
}

struct Timing {
    const char* name;
    int32_t rate;
    double fps;
};

void PrintTo(const Timing& t, std::ostream* out) { *out << t.name; }

class StreamCutting : public ::testing::TestWithParam<Timing> {};

// Packets of odd sizes, each taken as it comes, give kviz's blocks with their times.
TEST_P(StreamCutting, BlocksAreTheFrameRulesWhateverThePackets) {
    const Timing& t = GetParam();
    AudioStream stream(t.rate, t.fps, kStart);
    const Ramp ramp(size_t(t.rate) * 2);
    Taken taken;
    // Each packet arrives as its last sample plays; none is longer than a
    // fifth of a second, so neither silence nor a backlog is ever seen.
    const size_t packets[] = {1, 480, 1024, 7, 3000, 333};
    const size_t largest = size_t(t.rate) / 5;
    for (size_t at = 0, i = 0; at < ramp.samples.size(); ++i) {
        const size_t n = std::min({packets[i % std::size(packets)], largest, ramp.samples.size() - at});
        const uint64_t now = kStart + (at + n) * kSecond / t.rate;
        stream.push(ramp.samples.data() + at, ramp.samples.data() + at, n, kStart + at * kSecond / t.rate, now);
        at += n;
        take_all(stream, now, taken);
    }
    const kivo::host::FrameTiming timing(t.rate, t.fps, {0, int64_t(ramp.samples.size())});
    ASSERT_GE(taken.blocks.size(), size_t(timing.frame_count() - 1));
    for (size_t i = 0; i < taken.blocks.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const kivo::host::SampleRange range = timing.block(int64_t(i));
        const AudioStream::Block& block = taken.blocks[i];
        EXPECT_EQ(block.frame, int64_t(i));
        EXPECT_EQ(block.count, range.count);
        EXPECT_EQ(taken.left[i].front(), float(range.first));
        EXPECT_EQ(block.skipped, 0);
        EXPECT_FALSE(block.silent);
        EXPECT_NEAR(double(block.timestamp_ns - kStart), double(i) * 1e9 / t.fps, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Obs, StreamCutting,
                         ::testing::Values(Timing{"rate48000_fps30", 48000, 30.0},
                                           Timing{"rate44100_fps29_97", 44100, 29.97},
                                           Timing{"rate48000_fps60", 48000, 60.0},
                                           Timing{"rate100_fps240_blocks_of_at_least_one", 100, 240.0}),
                         [](const ::testing::TestParamInfo<Timing>& info) { return std::string(info.param.name); });

// The sound stops mid-block: the block is finished with zeros once the
// silence is sure, and silent blocks follow in real time, the count going on.
TEST(AudioStream, SilenceFinishesTheBlockAndGoesOnInRealTime) {
    AudioStream stream(48000, 30.0, kStart);
    const Ramp ramp(1600 * 2 + 100);
    stream.push(ramp.samples.data(), ramp.samples.data(), ramp.samples.size(), kStart, kStart);
    Taken taken;
    take_all(stream, kStart, taken);
    ASSERT_EQ(taken.blocks.size(), 2u);

    take_all(stream, kStart + AudioStream::kSilenceAfterNs - 1, taken);
    EXPECT_EQ(taken.blocks.size(), 2u) << "silence was played before it was sure";

    // 250 ms after the last sound, which ended 3300 samples (68.75 ms) in: 318.75 ms of stream.
    take_all(stream, kStart + AudioStream::kSilenceAfterNs, taken);
    ASSERT_EQ(taken.blocks.size(), 9u);
    const std::vector<float>& mixed = taken.left[2];
    EXPECT_EQ(mixed[99], 3299.0f);
    EXPECT_EQ(mixed[100], 0.0f);
    for (size_t i = 2; i < taken.blocks.size(); ++i) {
        EXPECT_EQ(taken.blocks[i].frame, int64_t(i));
        EXPECT_TRUE(taken.blocks[i].silent);
        EXPECT_EQ(taken.blocks[i].count, 1600);
    }
}

TEST(AudioStream, SoundAfterSilenceStartsTheCountAgainAtItsOwnTime) {
    AudioStream stream(48000, 30.0, kStart);
    const Ramp ramp(1600);
    stream.push(ramp.samples.data(), ramp.samples.data(), 1600, kStart, kStart);
    Taken taken;
    // The sound's one block, then silence in real time: a second of it ends frame 30.
    for (uint64_t now = kStart; now <= kStart + kSecond; now += kSecond / 100) take_all(stream, now, taken);
    ASSERT_EQ(taken.blocks.size(), 31u);
    const uint64_t back = kStart + 2 * kSecond;
    stream.push(ramp.samples.data(), ramp.samples.data(), 1600, back, back);
    Taken resumed;
    take_all(stream, back, resumed);
    ASSERT_EQ(resumed.blocks.size(), 1u);
    EXPECT_EQ(resumed.blocks[0].frame, 0);
    EXPECT_EQ(resumed.blocks[0].timestamp_ns, back);
    EXPECT_FALSE(resumed.blocks[0].silent);
    EXPECT_EQ(resumed.left[0].front(), 0.0f);
}

// Never any sound: silent frames from the moment silence is sure, none before its end.
TEST(AudioStream, NoSoundAtAllGivesSilentFramesInRealTime) {
    AudioStream stream(48000, 50.0, kStart);
    Taken taken;
    take_all(stream, kStart + AudioStream::kSilenceAfterNs - 1, taken);
    EXPECT_TRUE(taken.blocks.empty());
    const uint64_t silent_from = kStart + AudioStream::kSilenceAfterNs;
    take_all(stream, silent_from + kSecond / 50 - 1, taken);
    EXPECT_TRUE(taken.blocks.empty()) << "a silent block came before its time was up";
    take_all(stream, silent_from + kSecond / 50 * 3, taken);
    ASSERT_EQ(taken.blocks.size(), 3u);
    EXPECT_EQ(taken.blocks[2].timestamp_ns, silent_from + 2 * kSecond / 50);
}

// Two seconds at once: whole blocks are skipped until the backlog is half a second.
TEST(AudioStream, AWorkerFarBehindSkipsWholeBlocks) {
    AudioStream stream(48000, 30.0, kStart);
    const Ramp ramp(48000 * 2);
    stream.push(ramp.samples.data(), ramp.samples.data(), ramp.samples.size(), kStart, kStart);
    std::vector<float> left(stream.max_block()), right(stream.max_block());
    const AudioStream::Next next = stream.next(kStart, left.data(), right.data());
    ASSERT_TRUE(next.block);
    const int64_t first = kivo::host::frame_block_start(next.block->frame, 48000, 30.0);
    EXPECT_GT(next.block->skipped, 0);
    EXPECT_EQ(next.block->frame, next.block->skipped);
    EXPECT_EQ(left[0], float(first));
    EXPECT_LE(48000 * 2 - (first + 1600), 48000 * AudioStream::kMostBacklogMs / 1000);
}

// A new frame rate begins where the next frame would have begun, at its time.
TEST(AudioStream, ANewFrameRateStartsAtTheNextFrame) {
    AudioStream stream(48000, 30.0, kStart);
    const Ramp ramp(9600);
    stream.push(ramp.samples.data(), ramp.samples.data(), ramp.samples.size(), kStart, kStart);
    Taken taken;
    std::vector<float> left(stream.max_block()), right(stream.max_block());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(stream.next(kStart, left.data(), right.data()).block);
    stream.retime(48000, 60.0, kStart);
    take_all(stream, kStart, taken);
    ASSERT_FALSE(taken.blocks.empty());
    EXPECT_EQ(taken.blocks[0].frame, 0);
    EXPECT_EQ(taken.left[0].front(), 4800.0f);
    EXPECT_EQ(taken.blocks[0].count, 800);
    EXPECT_EQ(taken.blocks[0].timestamp_ns, kStart + kSecond / 10);
}


// An hour of sound whose timestamps and sample count disagree, in simulated
// time. OBS shows an asynchronous frame once its own clock for the source,
// started at the first frame's date and run by the system clock, reaches the
// frame's date, and keeps every frame dated later until then; a date more than
// MAX_TS_VAR (2 s) from that clock starts it again. Frames dated ahead of the
// sound therefore pile up in OBS's memory. Modelled here, the pile must stay
// within a couple of frames, and each block must be dated within a frame or
// two of the time its first sample has by the packets' own timestamps.
struct Clocks {
    const char* name;
    double drift;              // the sound's samples per second of the system clock, less one, as a fraction
    uint64_t jump_back_ns;     // the timestamps go back by this much ...
    uint64_t jump_every_ns;    // ... this often (a looping source), or never when 0
};

void PrintTo(const Clocks& c, std::ostream* out) { *out << c.name; }

class LongStream : public ::testing::TestWithParam<Clocks> {};

TEST_P(LongStream, StaysWithinAFrameOfTheSoundsTimesForAnHour) {
    const Clocks& c = GetParam();
    constexpr int32_t kRate = 48000;
    constexpr double kFps = 30.0;
    constexpr size_t kPacket = 1024;  // what OBS hands a capture callback at a time
    constexpr uint64_t kHour = 3600 * kSecond;
    constexpr double kFrameNs = 1e9 / kFps;
    constexpr uint64_t kObsResetNs = 2 * kSecond;
    AudioStream stream(kRate, kFps, kStart);
    const std::vector<float> packet(kPacket, 0.25f);
    std::vector<float> left(stream.max_block()), right(stream.max_block());

    // The packets' own times: where each began, by sample, for the blocks' lag.
    std::vector<std::pair<int64_t, uint64_t>> packet_times;  // (first sample, timestamp)
    const double sample_ns = 1e9 / (double(kRate) * (1.0 + c.drift));  // by the system clock
    double worst_lag_ns = 0;
    size_t most_held = 0;
    uint64_t obs_clock_origin = 0, obs_clock_start = 0;  // OBS's clock for the source: date at start, system time
    bool obs_clock_running = false;
    std::vector<uint64_t> held;  // dates OBS keeps until its clock reaches them
    int64_t blocks = 0;
    uint64_t jumped = 0;
    for (int64_t sample = 0;; sample += int64_t(kPacket)) {
        const uint64_t played_at = kStart + uint64_t(double(sample) * sample_ns);
        const uint64_t now = kStart + uint64_t(double(sample + int64_t(kPacket)) * sample_ns);
        if (now - kStart > kHour) break;
        if (c.jump_every_ns != 0 && now - kStart >= (jumped + 1) * c.jump_every_ns) ++jumped;
        const uint64_t timestamp = played_at - jumped * c.jump_back_ns;
        packet_times.emplace_back(sample, timestamp);
        stream.push(packet.data(), packet.data(), kPacket, timestamp, now);
        for (;;) {
            const AudioStream::Next next = stream.next(now, left.data(), right.data());
            if (!next.block) break;
            ++blocks;
            const int64_t first = kivo::host::frame_block_start(next.block->frame, kRate, kFps);
            auto in = std::upper_bound(packet_times.begin(), packet_times.end(), std::make_pair(first, UINT64_MAX));
            --in;
            const double sound_at = double(in->second) + double(first - in->first) * 1e9 / kRate;
            worst_lag_ns = std::max(worst_lag_ns, std::abs(double(next.block->timestamp_ns) - sound_at));
            // Handed to OBS now.
            const uint64_t date = next.block->timestamp_ns;
            const auto obs_now = [&] { return obs_clock_origin + (now - obs_clock_start); };
            if (!obs_clock_running || std::abs(double(int64_t(date - obs_now()))) > double(kObsResetNs)) {
                obs_clock_origin = date;
                obs_clock_start = now;
                obs_clock_running = true;
                held.clear();
            }
            held.push_back(date);
            std::erase_if(held, [&](uint64_t d) { return d <= obs_now(); });
            most_held = std::max(most_held, held.size());
        }
        // Only the packets a block may still begin in are needed.
        if (packet_times.size() > 64) packet_times.erase(packet_times.begin(), packet_times.end() - 64);
    }
    std::printf("%s: %lld blocks in a simulated hour, %lld re-anchorings; blocks at most %.2f ms from the sound's "
                "times; OBS held at most %zu frames (%.1f MB at 1920x1080)\n",
                c.name, static_cast<long long>(blocks), static_cast<long long>(stream.reanchors()), worst_lag_ns / 1e6,
                most_held, double(most_held) * 1920 * 1080 * 4 / 1e6);
    EXPECT_GE(double(blocks), 3600 * kFps * (1.0 + c.drift) - 2);
    EXPECT_LE(worst_lag_ns, 2 * kFrameNs);
    EXPECT_LE(most_held, 2u);
}

INSTANTIATE_TEST_SUITE_P(Obs, LongStream,
                         ::testing::Values(Clocks{"exact", 0.0, 0, 0}, Clocks{"sound_clock_fast_1_4ms_a_second", 1.4e-3, 0, 0},
                                           Clocks{"sound_clock_slow_1_4ms_a_second", -1.4e-3, 0, 0},
                                           Clocks{"times_jump_back_5s_every_10min", 0.0, 5 * kSecond, 600 * kSecond}),
                         [](const ::testing::TestParamInfo<Clocks>& info) { return std::string(info.param.name); });

}  // namespace
