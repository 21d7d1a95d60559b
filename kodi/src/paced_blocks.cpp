#include "paced_blocks.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "kivo/frame_timing.h"

namespace kivo::kodi_viz {

namespace {
constexpr double kNsPerSecond = 1e9;
}

PacedBlocks::PacedBlocks(int32_t sample_rate, double fps) : rate_(sample_rate), fps_(fps) {
    if (sample_rate < 1 || !(fps > 0) || !std::isfinite(fps))
        throw std::invalid_argument("the sound needs a sample rate of at least 1 and a finite frame rate above 0");
    const size_t capacity = size_t(sample_rate) * kRingSeconds + max_block();
    left_.assign(capacity, 0.0f);
    right_.assign(capacity, 0.0f);
}

size_t PacedBlocks::max_block() const { return size_t(double(rate_) / fps_) + 2; }

int64_t PacedBlocks::block_start(int64_t frame) const {
    return run_start_ + host::frame_block_start(frame, rate_, fps_);
}

void PacedBlocks::push(const float* interleaved, size_t frames, int channels, uint64_t now_ns) {
    if (frames == 0 || channels < 1) return;
    const size_t capacity = left_.size();
    const size_t right_channel = channels > 1 ? 1 : 0;
    for (size_t i = 0; i < frames; ++i) {
        const size_t at = size_t((received_ + int64_t(i)) % int64_t(capacity));
        left_[at] = interleaved[i * size_t(channels)];
        right_[at] = interleaved[i * size_t(channels) + right_channel];
    }
    chunk_first_ = received_;
    chunk_ns_ = now_ns;
    received_ += int64_t(frames);
}

int64_t PacedBlocks::playing(uint64_t now_ns) {
    if (chunk_first_ < 0) return -1;
    const double since = now_ns > chunk_ns_ ? double(now_ns - chunk_ns_) : 0.0;
    const auto by_clock = chunk_first_ + int64_t(std::min(since * double(rate_) / kNsPerSecond, double(left_.size())));
    played_ = std::max(played_, std::min(by_clock, received_));
    return played_;
}

bool PacedBlocks::due(uint64_t now_ns) {
    const int64_t oldest = received_ - int64_t(left_.size());
    if (block_start(frame_) < oldest) return received_ > 0;  // lost: a new run is due at once
    const int64_t start = block_start(frame_);
    const int64_t end = std::max(block_start(frame_ + 1), start + 1);
    return end <= received_ && start <= playing(now_ns);
}

std::optional<PacedBlocks::Block> PacedBlocks::take_due(uint64_t now_ns, float* left, float* right) {
    const int64_t capacity = int64_t(left_.size());
    if (block_start(frame_) < received_ - capacity) {
        // The GUI thread fell behind the ring: the run cannot go on exactly, so a new one begins.
        run_start_ = received_ - capacity;
        frame_ = 0;
        lost_ = true;
    }
    if (!due(now_ns)) return std::nullopt;
    const int64_t start = block_start(frame_);
    const int64_t end = std::max(block_start(frame_ + 1), start + 1);
    const auto count = size_t(end - start);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = size_t((start + int64_t(i)) % capacity);
        left[i] = left_[at];
        right[i] = right_[at];
    }
    Block block{run_start_, frame_, start - run_start_, int32_t(count), lost_};
    lost_ = false;
    ++frame_;
    return block;
}

int64_t PacedBlocks::start_run_at_next() {
    run_start_ = block_start(frame_);
    frame_ = 0;
    return run_start_;
}

}  // namespace kivo::kodi_viz
