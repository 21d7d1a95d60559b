// The Kodi add-on's sound: blocks by the one rule, each once and in order,
// each due only when its sound plays, and a new run wherever the exact
// sequence cannot go on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kivo/frame_timing.h"
#include "paced_blocks.h"

namespace {

using kivo::kodi_viz::PacedBlocks;
constexpr uint64_t kMs = 1'000'000;

// When sample `sample` plays, for sound that began playing at 0.
uint64_t time_of(int64_t sample, int32_t rate) { return uint64_t(std::ceil(double(sample) * 1e9 / rate)) + 1; }

// Stereo frames whose left sample is their index and right its negation, so a block shows where it came from.
std::vector<float> numbered(int64_t first, size_t frames) {
    std::vector<float> interleaved;
    for (size_t i = 0; i < frames; ++i) {
        interleaved.push_back(float(first + int64_t(i)));
        interleaved.push_back(-float(first + int64_t(i)));
    }
    return interleaved;
}

struct Taken {
    std::vector<PacedBlocks::Block> blocks;
    std::vector<float> left, right;
};

// Takes every block due at `now`.
void take_all(PacedBlocks& stream, uint64_t now, Taken& taken) {
    std::vector<float> left(stream.max_block()), right(stream.max_block());
    while (auto block = stream.take_due(now, left.data(), right.data())) {
        taken.blocks.push_back(*block);
        taken.left.insert(taken.left.end(), left.begin(), left.begin() + block->count);
        taken.right.insert(taken.right.end(), right.begin(), right.begin() + block->count);
    }
}

struct Rates {
    int32_t rate;
    double fps;
    size_t chunk;
};

class PacedBlocksRates : public ::testing::TestWithParam<Rates> {};

// Chunks arriving in real time, drawn whenever the GUI thread comes round: every
// block is the rule's, exactly once, in order, holding exactly its samples.
TEST_P(PacedBlocksRates, EveryBlockOnceInOrderByTheRule) {
    const Rates r = GetParam();
    PacedBlocks stream(r.rate, r.fps);
    Taken taken;
    int64_t pushed = 0;
    uint64_t now = 0;
    for (int chunk = 0; pushed < 2 * int64_t(r.rate); ++chunk) {
        const std::vector<float> sound = numbered(pushed, r.chunk);
        stream.push(sound.data(), r.chunk, 2, now);
        pushed += int64_t(r.chunk);
        const uint64_t chunk_ns = uint64_t(double(r.chunk) * 1e9 / r.rate);
        // The GUI thread at an uneven pace: 7 ms, then 23 ms, ...
        for (uint64_t t = now; t < now + chunk_ns; t += (chunk % 2 ? 7 : 23) * kMs) take_all(stream, t, taken);
        now += chunk_ns;
    }
    take_all(stream, now, taken);
    ASSERT_GT(taken.blocks.size(), 10u);
    for (size_t i = 0; i < taken.blocks.size(); ++i) {
        const PacedBlocks::Block& b = taken.blocks[i];
        ASSERT_EQ(b.frame, int64_t(i));
        const int64_t start = kivo::host::frame_block_start(int64_t(i), r.rate, r.fps);
        const int64_t next = std::max(kivo::host::frame_block_start(int64_t(i) + 1, r.rate, r.fps), start + 1);
        ASSERT_EQ(b.first, start) << "block " << i;
        ASSERT_EQ(b.count, next - start) << "block " << i;
        EXPECT_FALSE(b.new_run);
    }
    for (size_t i = 0; i < taken.left.size(); ++i) {
        ASSERT_EQ(taken.left[i], float(i)) << "sample " << i;
        ASSERT_EQ(taken.right[i], -float(i)) << "sample " << i;
    }
    // All that is left is less than a block or not yet complete.
    const PacedBlocks::Block& last = taken.blocks.back();
    EXPECT_GT(last.first + last.count + int64_t(stream.max_block()), pushed);
}

INSTANTIATE_TEST_SUITE_P(Kodi, PacedBlocksRates,
                         ::testing::Values(Rates{44100, 60, 4410}, Rates{48000, 59.94, 1000}, Rates{22050, 24, 7},
                                           Rates{44100, 144, 4410}));

// A block is due when its first sample plays, counted from its chunk's arrival: at 44.1 kHz
// and 60 fps, block k starts k * 735 samples (k / 60 s) after a chunk that begins with block 0.
TEST(PacedBlocks, DueWhenItsSoundPlays) {
    PacedBlocks stream(44100, 60);
    std::vector<float> left(stream.max_block()), right(stream.max_block());
    EXPECT_FALSE(stream.due(0)) << "due before any sound";
    const std::vector<float> sound = numbered(0, 4410);
    const uint64_t arrival = 1000 * kMs;
    stream.push(sound.data(), 4410, 2, arrival);
    const struct {
        uint64_t after_ms;
        int64_t due_blocks;  // blocks taken by then, in all
    } table[] = {{0, 1}, {16, 1}, {17, 2}, {50, 4}, {83, 5}, {84, 6}, {500, 6}};
    int64_t taken = 0;
    for (const auto& row : table) {
        while (stream.take_due(arrival + row.after_ms * kMs, left.data(), right.data())) ++taken;
        EXPECT_EQ(taken, row.due_blocks) << row.after_ms << " ms after the chunk";
        EXPECT_FALSE(stream.due(arrival + row.after_ms * kMs)) << "still due after all due ones were taken";
    }
    // The sixth block's end is the chunk's end: the seventh waits for sound, whatever the clock says.
    EXPECT_FALSE(stream.due(arrival + 10'000 * kMs));
    const std::vector<float> more = numbered(4410, 4410);
    stream.push(more.data(), 4410, 2, arrival + 120 * kMs);
    EXPECT_TRUE(stream.due(arrival + 120 * kMs));
}

// A block that spans two chunks is not due until the second has come, and the clock
// restarts from each chunk's arrival, so a late chunk holds the picture back.
TEST(PacedBlocks, LateChunkHoldsThePictureBack) {
    PacedBlocks stream(44100, 60);
    std::vector<float> left(stream.max_block()), right(stream.max_block());
    const std::vector<float> first = numbered(0, 1000);
    stream.push(first.data(), 1000, 2, 0);
    ASSERT_TRUE(stream.take_due(0, left.data(), right.data()));  // 0..735
    EXPECT_FALSE(stream.due(100 * kMs)) << "735..1470 needs sound not yet received";
    const std::vector<float> second = numbered(1000, 1000);
    stream.push(second.data(), 1000, 2, 300 * kMs);
    const auto block = stream.take_due(300 * kMs, left.data(), right.data());
    ASSERT_TRUE(block);
    EXPECT_EQ(block->first, 735);
    EXPECT_EQ(left[0], 735.0f);
    EXPECT_EQ(left[block->count - 1], 1469.0f);
}

// Mono is both channels; of more than two, the first two are left and right.
TEST(PacedBlocks, ChannelsToLeftAndRight) {
    const struct {
        int channels;
        float right_of_first;
    } table[] = {{1, 10.0f}, {2, 20.0f}, {6, 20.0f}};
    for (const auto& row : table) {
        PacedBlocks stream(600, 1);  // one block a second, of 600 frames
        std::vector<float> interleaved;
        for (int i = 0; i < 600; ++i)
            for (int c = 0; c < row.channels; ++c) interleaved.push_back(float((c + 1) * 10 + i * 100));
        stream.push(interleaved.data(), 600, row.channels, 0);
        std::vector<float> left(stream.max_block()), right(stream.max_block());
        const auto block = stream.take_due(0, left.data(), right.data());
        ASSERT_TRUE(block) << row.channels << " channels";
        EXPECT_EQ(block->count, 600);
        EXPECT_EQ(left[0], 10.0f) << row.channels << " channels";
        EXPECT_EQ(right[0], row.right_of_first) << row.channels << " channels";
        EXPECT_EQ(right[599], row.right_of_first + 599 * 100) << row.channels << " channels";
    }
}

// A GUI thread that stops drawing for longer than the ring holds cannot go on
// exactly: the next block begins a new run, marked so.
TEST(PacedBlocks, FallingBehindTheRingStartsANewRun) {
    const int32_t rate = 1000;
    PacedBlocks stream(rate, 10);
    std::vector<float> left(stream.max_block()), right(stream.max_block());
    int64_t pushed = 0;
    uint64_t now = 0;
    auto push_seconds = [&](int seconds) {
        for (int i = 0; i < seconds * 10; ++i) {
            const std::vector<float> sound = numbered(pushed, 100);
            stream.push(sound.data(), 100, 2, now);
            pushed += 100;
            now += 100 * kMs;
        }
    };
    push_seconds(1);
    while (stream.take_due(now, left.data(), right.data())) {
    }
    push_seconds(PacedBlocks::kRingSeconds + 2);
    const auto block = stream.take_due(now, left.data(), right.data());
    ASSERT_TRUE(block);
    EXPECT_TRUE(block->new_run);
    EXPECT_EQ(block->frame, 0);
    EXPECT_EQ(block->first, 0);
    EXPECT_GE(block->run_start, pushed - int64_t(PacedBlocks::kRingSeconds + 1) * rate);
    EXPECT_EQ(left[0], float(block->run_start)) << "the block holds the sound it says it does";
    const auto following = stream.take_due(now, left.data(), right.data());
    ASSERT_TRUE(following);
    EXPECT_FALSE(following->new_run);
    EXPECT_EQ(following->run_start + following->first, block->run_start + block->count);
}

// A GUI thread that stalls draws on while it can catch up: behind the frame
// being heard by the catch-up limit, it draws every block from where it was;
// one frame more, a new run begins a preroll before the heard frame, so one
// Render never draws seconds of frames.
TEST(PacedBlocks, AStallPastTheCatchUpLimitStartsANewRunNearTheSound) {
    const struct {
        int32_t rate;
        double fps;
        int64_t drawn;   // frames drawn before the stall
        int64_t behind;  // frames the heard one is past the next to draw, after it
        bool new_run;
    } table[] = {
        {1000, 30.0, 0, 30, false},    {1000, 30.0, 0, 31, true},    {1000, 30.0, 10, 30, false},
        {1000, 30.0, 10, 31, true},    {44100, 59.94, 0, 60, false}, {44100, 59.94, 0, 61, true},
        {44100, 59.94, 25, 60, false}, {44100, 59.94, 25, 61, true}, {44100, 59.94, 25, 90, true},
    };
    for (const auto& row : table) {
        const std::string what = std::to_string(row.rate) + " Hz, " + std::to_string(row.fps) + " fps, " +
                                 std::to_string(row.drawn) + " drawn, " + std::to_string(row.behind) + " behind";
        const auto start = [&](int64_t frame) { return kivo::host::frame_block_start(frame, row.rate, row.fps); };
        PacedBlocks stream(row.rate, row.fps);
        std::vector<float> left(stream.max_block()), right(stream.max_block());
        const std::vector<float> sound = numbered(0, size_t(3 * row.rate));
        stream.push(sound.data(), sound.size() / 2, 2, 0);
        int64_t taken = 0;
        if (row.drawn > 0)
            while (stream.take_due(time_of(start(row.drawn - 1), row.rate), left.data(), right.data())) ++taken;
        ASSERT_EQ(taken, row.drawn) << what;

        const int64_t heard = row.drawn + row.behind;
        const uint64_t now = time_of(start(heard), row.rate);
        EXPECT_TRUE(stream.due(now)) << what;
        const auto block = stream.take_due(now, left.data(), right.data());
        ASSERT_TRUE(block) << what;
        EXPECT_EQ(block->new_run, row.new_run) << what;
        const int64_t preroll = int64_t(std::ceil(kivo::host::kPrerollSeconds * row.fps));
        const int64_t run_start = row.new_run ? start(heard - preroll) : 0;
        EXPECT_EQ(block->run_start, run_start) << what;
        EXPECT_EQ(block->frame, row.new_run ? 0 : row.drawn) << what;
        EXPECT_EQ(left[0], float(block->run_start + block->first)) << what;
        // The rest up to the heard frame follows in the same run.
        int64_t more = 0;
        while (const auto next = stream.take_due(now, left.data(), right.data())) {
            EXPECT_FALSE(next->new_run) << what;
            EXPECT_EQ(next->run_start, run_start) << what;
            ++more;
        }
        EXPECT_EQ(more, row.new_run ? preroll : row.behind) << what;
    }
}

// A new plug-in starts at the next block, and its blocks are cut by the rule
// from there, frame 0 first, as kviz cuts a file that begins there.
TEST(PacedBlocks, NewRunAtTheNextBlock) {
    const int32_t rate = 44100;
    const double fps = 59.94;  // blocks of 735 and 736 samples, so a run's origin shows in their lengths
    PacedBlocks stream(rate, fps);
    std::vector<float> left(stream.max_block()), right(stream.max_block());
    const std::vector<float> sound = numbered(0, 44100);
    stream.push(sound.data(), 44100, 2, 0);
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(stream.take_due(10'000 * kMs, left.data(), right.data()));
    const int64_t origin = stream.start_run_at_next();
    EXPECT_EQ(origin, kivo::host::frame_block_start(7, rate, fps));
    for (int64_t i = 0; i < 20; ++i) {
        const auto block = stream.take_due(10'000 * kMs, left.data(), right.data());
        ASSERT_TRUE(block);
        EXPECT_EQ(block->run_start, origin);
        EXPECT_EQ(block->frame, i);
        EXPECT_EQ(block->first, kivo::host::frame_block_start(i, rate, fps));
        EXPECT_EQ(left[0], float(origin + block->first));
    }
}

}  // namespace
