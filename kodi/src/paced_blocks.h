// The sound Kodi hands the add-on, from its audio thread to the GUI thread:
// push() only copies the samples into a ring; the GUI thread takes them out
// one frame's block at a time, cut by the frame-block rule every host uses
// (kivo/frame_timing.h), each once its sound plays.
//
// Kodi sends the sound in chunks (100 ms at 44.1 kHz) as it plays them, so a
// chunk's arrival is when its first sample plays, and the samples after it
// follow at the sample rate. A block is due when its first sample plays and
// it has all its samples. Drawing only due blocks paces the picture by the
// clock rather than by the chunks: 60 pictures a second, not 10. A GUI
// thread that falls more than the catch-up limit behind the sound heard
// (kivo/frame_timing.h) starts a new run near it rather than draw seconds of
// frames in one go.
//
// Not thread-safe: the add-on holds one lock around push() and the GUI
// thread's calls. Times are nanoseconds of one monotonic clock, passed in.
// All storage is allocated by the constructor: nothing else allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "kivo/frame_timing.h"
#include "kivo/stereo_ring.h"

namespace kivo::kodi_viz {

class PacedBlocks {
public:
    // The sound kept for a GUI thread that is late; a block that falls out of
    // it is lost, and drawing starts a new run from the oldest sound kept.
    static constexpr int32_t kRingSeconds = 4;

    // Throws std::invalid_argument as host::longest_block.
    PacedBlocks(int32_t sample_rate, double fps);

    // From the audio thread: `frames` frames of `channels` interleaved samples;
    // the first two channels are left and right, a single one is both.
    void push(const float* interleaved, size_t frames, int channels, uint64_t now_ns);

    // Whether the next block is due: complete, and its first sample playing.
    bool due(uint64_t now_ns);

    struct Block {
        int64_t run_start = 0;  // the sample the run's frame 0 begins at, counted from the first received
        int64_t frame = 0;      // counted from the run's start
        int64_t first = 0;      // the block's first sample, counted from the run's start
        int32_t count = 0;      // samples written to each channel
        bool new_run = false;   // the first block of a run that began because drawing fell behind
    };
    // The next due block, written to `left` and `right` (max_block() floats each); nothing if none is due.
    std::optional<Block> take_due(uint64_t now_ns, float* left, float* right);

    // Blocks are cut afresh from the next block's first sample on, which is
    // frame 0 of a new run (a new plug-in starts there); returns that sample.
    int64_t start_run_at_next();

    // The longest block at these rates.
    size_t max_block() const;
    int64_t received() const { return ring_.received(); }

private:
    // The next block, and whether a new run begins with it.
    struct Next {
        int64_t run_start = 0;
        host::SampleRange block;  // counted from the first sample received
        bool fresh = false;
        int64_t heard = -1;  // the sample playing now, if any sound came yet
        bool due = false;
    };
    Next next(uint64_t now_ns);
    host::SampleRange block_of(int64_t run_start, int64_t frame) const;
    int64_t playing(uint64_t now_ns);

    int32_t rate_;
    double fps_;
    host::CatchUp catch_up_;
    host::StereoRing ring_;     // samples since the first
    int64_t run_start_ = 0;
    int64_t frame_ = 0;         // the next frame of the run
    bool lost_ = false;         // the next block begins a new run
    int64_t chunk_first_ = -1;  // the latest chunk's first sample, and when it arrived
    uint64_t chunk_ns_ = 0;
    int64_t played_ = 0;        // the furthest sample known to play; it never goes back
};

}  // namespace kivo::kodi_viz
