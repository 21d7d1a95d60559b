// The sound a source follows, from OBS's audio thread to the source's own
// worker: the capture callback only copies samples in; the worker takes them
// out one frame's block at a time, cut by the frame-block rule that every host
// uses (kivo/frame_timing.h), counted from the first sample after a (re)start.
//
// When no sound has come for kSilenceAfterNs (the source went quiet, stopped
// or was never there), the stream plays silence in real time itself, so the
// picture fades as it would over silent audio; the next real sound starts the
// count again. A worker that falls behind skips whole blocks rather than let
// the picture lag the sound.
//
// A block's time comes from the sound's own timestamps: counted on from the
// last packet the stream was anchored to, by the samples since. Where a
// packet's timestamp and that count part by more than a frame (a sound card's
// clock drifting from OBS's, a looping source starting its times again), the
// stream anchors to the packet anew; the blocks themselves are cut on,
// unchanged. So the picture keeps to the sound's times however long it runs.
//
// Times are nanoseconds: a packet's timestamp on the sound's timeline, and
// "now" on one monotonic clock (OBS's os_gettime_ns), passed in by the caller.
// timeline_time() maps now onto the sound's timeline, for a frame of the
// caller's own that must sit among the blocks' frames. All storage is
// allocated by the constructor and retime(): push() and next() allocate nothing.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "kivo/frame_timing.h"
#include "kivo/stereo_ring.h"

namespace kivo::obs {

class AudioStream {
public:
    // No sound for this long, and the stream plays silence.
    static constexpr uint64_t kSilenceAfterNs = 250'000'000;
    // The audio kept for a worker that is late: a few seconds.
    static constexpr int32_t kRingSeconds = 4;
    // A worker more than this much sound behind skips blocks to catch up.
    static constexpr int32_t kMostBacklogMs = 500;

    // Throws std::invalid_argument unless rate >= 1 and 0 < fps < infinity.
    AudioStream(int32_t sample_rate, double fps, uint64_t now_ns);

    // A new sample rate starts the stream again; a new frame rate goes on from
    // where the next frame would have begun, so no sample is drawn twice.
    void retime(int32_t sample_rate, double fps, uint64_t now_ns);
    // Forgets all sound: the next block is frame 0 of whatever comes next.
    void restart(uint64_t now_ns);

    // `now_ns` on the timeline the blocks are dated by.
    uint64_t timeline_time(uint64_t now_ns) const;
    // How often the stream has anchored its time to a packet anew since it started.
    int64_t reanchors() const;

    // From the audio thread: `count` samples per channel, the first played at `timestamp_ns`.
    void push(const float* left, const float* right, size_t count, uint64_t timestamp_ns, uint64_t now_ns);

    struct Block {
        int64_t frame = 0;          // counted from the (re)start
        int64_t first = 0;          // its first sample, counted from the (re)start
        uint64_t timestamp_ns = 0;  // when its first sample plays
        int32_t count = 0;          // samples written to each channel
        int64_t skipped = 0;        // blocks passed over just before this one
        bool silent = false;        // played by the stream itself
    };
    struct Next {
        std::optional<Block> block;
        uint64_t wake_ns = 0;  // when there is none: when to ask again at the latest
    };
    // The next frame's block, written to `left` and `right` (max_block() floats each), if it is complete.
    Next next(uint64_t now_ns, float* left, float* right);

    // The longest block at the current rates.
    size_t max_block() const;

    // Blocks the worker until `wake_ns`, new sound or interrupt(), whichever comes first.
    void wait_until(uint64_t wake_ns, uint64_t now_ns);
    // The same, whatever sound comes: for a worker that has nothing to draw.
    void sleep_until(uint64_t wake_ns, uint64_t now_ns);
    // Ends the current wait, and the next one before it begins.
    void interrupt();

private:
    int64_t start_of(int64_t frame) const;
    host::SampleRange block_of(int64_t frame) const;
    uint64_t time_of(int64_t frame) const;
    uint64_t time_of_sample(int64_t sample) const;
    void anchor_locked(uint64_t timestamp_ns, uint64_t now_ns, size_t count);
    void start_locked(uint64_t origin_ns);
    void append_locked(const float* left, const float* right, size_t count);
    void discard_locked(size_t count);
    int64_t received() const { return ring_->received(); }
    size_t buffered() const { return size_t(received() - consumed_); }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t pushes_ = 0;
    bool interrupted_ = false;

    int32_t rate_ = 0;
    double fps_ = 0;
    std::optional<host::StereoRing> ring_;  // stream samples, counted from the (re)start

    bool started_ = false;
    bool padding_ = false;     // playing silence of its own
    uint64_t restart_ns_ = 0;  // when the stream last began waiting for sound
    uint64_t origin_ns_ = 0;     // when frame 0's first sample plays, as of the last anchoring
    int64_t origin_sample_ = 0;  // where frame 0 begins
    uint64_t before_anchor_ns_ = 0;  // origin_ns_ as it was for the samples before anchor_sample_
    int64_t anchor_sample_ = 0;
    int64_t reanchors_ = 0;
    int64_t timeline_lead_ns_ = 0;  // the timeline's time less the clock's, as of the last packet
    int64_t frame_ = 0;
    int64_t consumed_ = 0;  // stream samples done with: blocks are cut from here on
    uint64_t last_sound_ns_ = 0;
    int64_t pad_from_sample_ = 0;
    uint64_t pad_from_ns_ = 0;
};

}  // namespace kivo::obs
