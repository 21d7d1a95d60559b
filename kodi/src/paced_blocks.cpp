/*
 * Cuts the received sound into frame blocks and hands out each one once the clock says its first
 * sample plays. Pushing notes where and when the latest chunk came; from that the playing sample
 * is estimated, and one planning step works out the next block. Planning leaves the run and frame
 * as they are, so asking whether a block is due does not use it up; taking one commits the plan.
 */
#include "paced_blocks.h"

#include <algorithm>
#include <cmath>

namespace kivo::kodi_viz {

namespace {
constexpr double kNsPerSecond = 1e9;
}

PacedBlocks::PacedBlocks(int32_t sample_rate, double fps)
    : rate_(sample_rate), fps_(fps), catch_up_(host::CatchUp::at(fps)), ring_(sample_rate, fps, kRingSeconds) {}

size_t PacedBlocks::max_block() const { return host::longest_block(rate_, fps_); }

host::SampleRange PacedBlocks::block_of(int64_t run_start, int64_t frame) const {
    host::SampleRange block = host::frame_block(frame, rate_, fps_);
    block.first += run_start;
    return block;
}

void PacedBlocks::push(const float* interleaved, size_t frames, int channels, uint64_t now_ns) {
    if (frames == 0 || channels < 1) return;
    // Read before the samples go in, while the received count is still the position of this
    // chunk's first sample.
    chunk_first_ = ring_.received();
    chunk_ns_ = now_ns;
    ring_.push_interleaved(interleaved, frames, channels);
}

int64_t PacedBlocks::playing(uint64_t now_ns) {
    if (chunk_first_ < 0) return -1;
    const double since = now_ns > chunk_ns_ ? double(now_ns - chunk_ns_) : 0.0;
    const auto by_clock =
        chunk_first_ + int64_t(std::min(since * double(rate_) / kNsPerSecond, double(ring_.capacity())));
    // At 44100 Hz, 50 ms after a chunk starting at 4410, the clock gives 4410 + 2205 = 6615. That
    // is held to what has been received, and an early chunk cannot move it back.
    played_ = std::max(played_, std::min(by_clock, ring_.received()));
    return played_;
}

PacedBlocks::Next PacedBlocks::next(uint64_t now_ns) {
    Next next{run_start_, block_of(run_start_, frame_), false, playing(now_ns)};
    if (next.heard >= 0) {
        const int64_t heard_frame = host::frame_at_sample(next.heard - run_start_, rate_, fps_);
        const std::optional<int64_t> restart = catch_up_.restart_at(frame_, heard_frame);
        // Behind by more than the ring holds, the run cannot go on exactly either.
        if (restart || next.block.first < ring_.oldest()) {
            // The later of the two starts wins, as sound older than the ring's oldest sample
            // cannot be copied. With no restart asked for, the 0 leaves the oldest sample to
            // decide.
            next.run_start = std::max(restart ? block_of(run_start_, *restart).first : 0, ring_.oldest());
            next.block = block_of(next.run_start, 0);
            next.fresh = true;
        }
    }
    next.due = next.block.end() <= ring_.received() && next.block.first <= next.heard;
    return next;
}

bool PacedBlocks::due(uint64_t now_ns) { return next(now_ns).due; }

std::optional<PacedBlocks::Block> PacedBlocks::take_due(uint64_t now_ns, float* left, float* right) {
    const Next next = this->next(now_ns);
    // A new run is committed even if its first block is not due yet; lost_ then holds the news
    // until a block is handed out.
    if (next.fresh) {
        // Too far behind the sound to catch up, or behind the ring: a new run begins, the plug-in afresh.
        run_start_ = next.run_start;
        frame_ = 0;
        lost_ = true;
    }
    if (!next.due) return std::nullopt;
    ring_.copy(next.block, left, right);
    Block block{run_start_, frame_, next.block.first - run_start_, next.block.sample_count(), lost_};
    lost_ = false;
    ++frame_;
    return block;
}

int64_t PacedBlocks::start_run_at_next() {
    // The start is worked out while frame_ still names the next block; zeroing it first would
    // return the old run's start.
    run_start_ = block_of(run_start_, frame_).first;
    frame_ = 0;
    return run_start_;
}

}  // namespace kivo::kodi_viz
