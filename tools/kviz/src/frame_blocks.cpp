/*
 * Hands out the stereo samples of one video frame at a time, from a whole clip or from a source
 * read forward piece by piece. For a source, fill_next drops the samples before the current block
 * and reads until the block is held or the input ends. Both has_next and next go through it, but
 * next alone moves on to the following frame.
 */
#include "kviz/frame_blocks.h"

#include <algorithm>
#include <cmath>

namespace kivo::kviz {

namespace {

// Samples are read in pieces of at most this many, so a block that an
// absurd sample rate makes huge costs memory only for what the input holds.
constexpr int64_t kReadPiece = 64 * 1024;

}  // namespace

// The pointers lead into the clip itself, so it must outlive the result. They use positions in the
// clip, while the last value counts from the start of the span.
BlockSamples frame_block(const AudioClip& clip, const host::FrameTiming& timing, int64_t index) {
    const host::SampleRange block = timing.block(index);
    return {clip.left.data() + block.first, clip.right.data() + block.first, block.sample_count(),
            block.first - timing.span().first};
}

FrameBlocks::FrameBlocks(SampleSource& source, double fps, int64_t limit)
    : source_(source), fps_(fps), limit_(limit), start_position_(source.position()) {}

std::optional<host::SampleRange> FrameBlocks::fill_next() {
    const int32_t rate = source_.sample_rate();
    const host::SampleRange block = host::frame_block(frames_, rate, fps_);
    const int64_t start = block.first;
    if (start >= limit_) return std::nullopt;
    const int64_t end = std::min(block.end(), limit_);

    // Samples before this block are done with; blocks never go back.
    const int64_t done = std::min<int64_t>(start - base_, static_cast<int64_t>(left_.size()));
    if (done > 0) {
        left_.erase(left_.begin(), left_.begin() + done);
        right_.erase(right_.begin(), right_.begin() + done);
        base_ += done;
    }
    while (!ended_ && base_ + static_cast<int64_t>(left_.size()) < end) {
        const int64_t held = static_cast<int64_t>(left_.size());
        const int64_t want = std::min(end - (base_ + held), kReadPiece);
        left_.resize(size_t(held + want));
        right_.resize(size_t(held + want));
        const int64_t got = source_.read(left_.data() + held, right_.data() + held, want);
        left_.resize(size_t(held + got));
        right_.resize(size_t(held + got));
        // A short read is taken as the end of the input, and the source is not read again.
        if (got < want) ended_ = true;
    }
    const int64_t held_end = base_ + static_cast<int64_t>(left_.size());
    if (start >= held_end) return std::nullopt;
    // The last block may be short: if a block runs from 800 to 1600 and the input ends at 1000, it
    // holds 200 samples.
    return host::SampleRange{start, std::min(end, held_end) - start};
}

bool FrameBlocks::has_next() { return fill_next().has_value(); }

// The pointers returned hold until the next call of next or has_next, either of which may erase or
// grow the buffers.
std::optional<BlockSamples> FrameBlocks::next() {
    const std::optional<host::SampleRange> range = fill_next();
    if (!range) return std::nullopt;
    ++frames_;
    covered_ = range->first + range->count;
    BlockSamples block;
    block.left = left_.data() + (range->first - base_);
    block.right = right_.data() + (range->first - base_);
    block.count = range->sample_count();
    block.first = range->first;
    return block;
}

int64_t FrameBlocks::expected_frames() const {
    const std::optional<int64_t> declared = source_.declared_length();
    // Zero stands for an unknown length as well as for nothing left to read. Samples read before
    // construction are taken off below.
    if (!declared || *declared <= start_position_) return 0;
    const int64_t length = std::min(*declared - start_position_, limit_);
    // About one frame per rate / fps samples; a header's absurd length saturates.
    const double frames = std::ceil(double(length) * fps_ / double(source_.sample_rate()));
    return frames < 1e15 ? static_cast<int64_t>(frames) : int64_t(1e15);
}

}  // namespace kivo::kviz
