// The live window's timing rules, without a window: every block reaches the
// plug-in once and in order however coarsely the sound position moves, the
// frame shown is the one being heard, and seeks and stalls start afresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kivo/frame_timing.h"
#include "kviz/live_schedule.h"

namespace kivo::test {
namespace {

using kviz::FrameSchedule;
using host::FrameTiming;
using kviz::HeardAnchor;
using kviz::LiveTimeline;
using kviz::RenderPlan;
using host::SampleRange;

struct Given {
    std::vector<int64_t> frames;  // every frame rendered, in order
    std::vector<int64_t> shown;
    int restarts = 0;
};

void apply(const RenderPlan& plan, Given& given) {
    if (plan.empty()) return;
    if (plan.restart) ++given.restarts;
    for (int64_t f = plan.first; f < plan.end; ++f) given.frames.push_back(f);
    given.shown.push_back(plan.end - 1);
}

struct PaceCase {
    const char* what;
    int32_t rate;
    double fps;
    int64_t step;  // how far the heard position moves between two looks
};

void PrintTo(const PaceCase& c, std::ostream* os) {
    *os << c.what << ": " << c.rate << " Hz at " << c.fps << " fps, heard " << c.step << " samples on at each look";
}

class LivePace : public ::testing::TestWithParam<PaceCase> {};

// The position moves in steps unrelated to the block length (a device buffer
// of 1024 samples against blocks of 735): still no block is skipped or
// repeated, and each look shows the block that holds the heard sample.
TEST_P(LivePace, EveryBlockOnceInOrderAndTheHeardOneShown) {
    const PaceCase& c = GetParam();
    const host::SampleRange span{0, int64_t(c.rate) * 3};
    const host::FrameTiming timing(c.rate, c.fps, span);
    const LiveTimeline timeline(timing, span.count, false);
    FrameSchedule schedule(60, 60);
    Given given;
    for (int64_t heard = 0;; heard += c.step) {
        heard = std::min(heard, span.count - 1);  // the last look hears the last sample
        const int64_t frame = timeline.frame_heard(heard);
        const RenderPlan plan = schedule.plan(frame);
        apply(plan, given);
        if (!plan.empty()) {
            const host::SampleRange block = timeline.block(given.shown.back());
            EXPECT_LE(block.first, heard);
            EXPECT_GT(block.first + block.count, heard);
        }
        if (heard == span.count - 1) break;
    }
    ASSERT_EQ(int64_t(given.frames.size()), timing.frame_count());
    for (size_t i = 0; i < given.frames.size(); ++i) ASSERT_EQ(given.frames[i], int64_t(i));
    EXPECT_EQ(given.restarts, 1);  // only the first init
}

INSTANTIATE_TEST_SUITE_P(Table, LivePace,
                         ::testing::Values(PaceCase{"buffer_longer_than_block", 44100, 60.0, 1024},
                                           PaceCase{"buffer_shorter_than_block", 48000, 60.0, 256},
                                           PaceCase{"odd_rate_and_fps", 22050, 23.976, 4096},
                                           PaceCase{"one_sample_at_a_time", 8000, 60.0, 1},
                                           // A display throttled to a look every 61 blocks (a browser
                                           // opening another page): 60 behind at each look, caught up
                                           // without a fresh start.
                                           PaceCase{"looks_a_catch_up_limit_apart", 44100, 60.0, 61 * 735}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(FrameSchedule, WaitsWhenAheadAndCatchesUpUnshownWhenBehind) {
    FrameSchedule schedule(60, 60);
    Given given;
    apply(schedule.plan(0), given);
    EXPECT_TRUE(schedule.plan(0).empty()) << "frame 0 again";
    EXPECT_TRUE(schedule.plan(-1).empty()) << "the sound went back a little";
    const RenderPlan behind = schedule.plan(40);
    EXPECT_FALSE(behind.restart);
    apply(behind, given);
    EXPECT_EQ(given.frames.size(), 41u);
    EXPECT_EQ(given.shown.back(), 40);
}

TEST(FrameSchedule, ASeekOrALongStallStartsAfreshAfterAPreroll) {
    struct Case {
        const char* what;
        int64_t preroll;
        int64_t limit;
        int64_t seek;   // -1: no seek, just a stall
        int64_t heard;  // the frame heard at the next look, with frame 11 due
        RenderPlan expected;
    };
    const Case cases[] = {
        {"seek_ahead", 60, 60, 500, 500, {440, 501, true}},
        {"seek_near_the_start", 60, 60, 20, 20, {0, 21, true}},
        {"seek_back", 60, 60, 5, 5, {0, 6, true}},
        {"stall_past_the_limit", 60, 60, -1, 400, {340, 401, true}},
        {"stall_within_the_limit", 60, 60, -1, 69, {11, 70, false}},
        // Exactly the limit behind, a fresh start would render frames 11 to 71 all the same.
        {"stall_of_exactly_the_limit", 60, 60, -1, 71, {11, 72, false}},
        {"stall_one_past_the_limit", 60, 60, -1, 72, {12, 73, true}},
        // A preroll longer than the limit: no fresh start until it skips a frame.
        {"long_preroll_past_the_limit", 90, 60, -1, 100, {11, 101, false}},
        {"long_preroll_of_exactly_the_preroll", 90, 60, -1, 101, {11, 102, false}},
        {"long_preroll_one_past_the_preroll", 90, 60, -1, 102, {12, 103, true}},
        {"short_preroll_of_exactly_the_limit", 30, 60, -1, 71, {11, 72, false}},
        {"short_preroll_one_past_the_limit", 30, 60, -1, 72, {42, 73, true}},
    };
    for (const Case& c : cases) {
        FrameSchedule schedule(c.preroll, c.limit);
        schedule.plan(10);
        if (c.seek >= 0) schedule.seek(c.seek);
        const RenderPlan plan = schedule.plan(c.heard);
        EXPECT_EQ(plan.first, c.expected.first) << c.what;
        EXPECT_EQ(plan.end, c.expected.end) << c.what;
        EXPECT_EQ(plan.restart, c.expected.restart) << c.what;
        EXPECT_EQ(schedule.next(), c.expected.end) << c.what;
    }
}

TEST(FrameSchedule, APrerollInterruptedByTheSoundGoesOnWithoutAnotherInit) {
    FrameSchedule schedule(60, 60);
    schedule.plan(0);
    schedule.seek(300);
    // The heard position lags the seek for a moment: part of the preroll now, the rest after.
    Given given;
    apply(schedule.plan(250), given);
    apply(schedule.plan(301), given);
    EXPECT_EQ(given.restarts, 1);
    ASSERT_EQ(given.frames.size(), 62u);
    for (size_t i = 0; i < given.frames.size(); ++i) EXPECT_EQ(given.frames[i], 240 + int64_t(i));
}

// Looping, frames go on counting over laps, each lap's blocks those of the span.
TEST(LiveTimeline, LoopingCountsFramesOnOverLaps) {
    const host::SampleRange span{1000, 10000};
    const host::FrameTiming timing(8000, 30.0, span);  // 266.67 samples a frame: a short last block
    const LiveTimeline timeline(timing, span.count, true);
    const int64_t lap = timeline.frames_per_lap();
    ASSERT_EQ(lap, timing.frame_count());
    for (const int64_t f : {int64_t(0), int64_t(1), lap - 1}) {
        EXPECT_EQ(timeline.block(f + lap).first, timing.block(f).first);
        EXPECT_EQ(timeline.block(f + 2 * lap).count, timing.block(f).count);
        EXPECT_EQ(timeline.first_sample(f + lap), span.count + timing.block(f).first - span.first);
    }
    EXPECT_EQ(timeline.frame_heard(span.count - 1), lap - 1);
    EXPECT_EQ(timeline.frame_heard(span.count), lap);
    EXPECT_EQ(timeline.frame_heard(2 * span.count + 300), 2 * lap + 1);
    EXPECT_FALSE(timeline.finished(5 * span.count));

    const LiveTimeline once(timing, span.count, false);
    EXPECT_EQ(once.frame_heard(span.count + 5000), lap - 1);
    EXPECT_TRUE(once.finished(span.count));
    EXPECT_FALSE(once.finished(span.count - 1));
}

TEST(HeardSample, FollowsTheClockWithinWhatTheDeviceWasGiven) {
    constexpr double kTicks = 1000.0;  // a millisecond clock
    constexpr int32_t kRate = 48000;
    struct Case {
        HeardAnchor anchor;
        uint64_t now;
        int64_t expected;
    };
    const Case cases[] = {
        {{1000, 500, 2048, false}, 500, 1000},      // the moment of the callback
        {{1000, 500, 2048, false}, 510, 1480},      // 10 ms later
        {{1000, 500, 2048, false}, 900, 3048},      // a stalled callback: no further than given
        {{1000, 500, 2048, true}, 900, 1000},       // paused
        {{1000, 500, 2048, false}, 400, 1000},      // a clock read before the callback's
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kviz::heard_sample(c.anchor, c.now, kTicks, kRate), c.expected) << "at " << c.now;
    }
}

}  // namespace
}  // namespace kivo::test
