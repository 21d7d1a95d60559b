#include "audio_stream.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kivo::obs {

namespace {

constexpr double kNsPerSecond = 1e9;
constexpr uint64_t kNsPerSecondInt = 1'000'000'000;

}  // namespace

AudioStream::AudioStream(int32_t sample_rate, double fps, uint64_t now_ns) { retime(sample_rate, fps, now_ns); }

void AudioStream::retime(int32_t sample_rate, double fps, uint64_t now_ns) {
    host::longest_block(sample_rate, fps);  // throws for rates no block can be cut at
    std::lock_guard lock(mutex_);
    if (sample_rate != rate_) {
        rate_ = sample_rate;
        fps_ = fps;
        ring_.emplace(sample_rate, fps, kRingSeconds);
        started_ = false;
        restart_ns_ = now_ns;
        return;
    }
    if (fps == fps_) return;
    if (started_) {
        origin_ns_ = time_of(frame_);
        origin_sample_ = start_of(frame_);
        before_anchor_ns_ = origin_ns_;
        anchor_sample_ = origin_sample_;
        frame_ = 0;
    }
    fps_ = fps;
}

void AudioStream::restart(uint64_t now_ns) {
    std::lock_guard lock(mutex_);
    started_ = false;
    restart_ns_ = now_ns;
}

uint64_t AudioStream::timeline_time(uint64_t now_ns) const {
    std::lock_guard lock(mutex_);
    return uint64_t(int64_t(now_ns) + timeline_lead_ns_);
}

int64_t AudioStream::reanchors() const {
    std::lock_guard lock(mutex_);
    return reanchors_;
}

void AudioStream::start_locked(uint64_t origin_ns) {
    started_ = true;
    padding_ = false;
    origin_ns_ = origin_ns;
    before_anchor_ns_ = origin_ns;
    anchor_sample_ = 0;
    reanchors_ = 0;
    origin_sample_ = 0;
    frame_ = 0;
    consumed_ = 0;
    ring_->clear();
}

int64_t AudioStream::start_of(int64_t frame) const {
    return origin_sample_ + host::frame_block_start(frame, rate_, fps_);
}

host::SampleRange AudioStream::block_of(int64_t frame) const {
    host::SampleRange block = host::frame_block(frame, rate_, fps_);
    block.first += origin_sample_;
    return block;
}

uint64_t AudioStream::time_of(int64_t frame) const {
    // A block that began before the last anchoring keeps the time it had.
    const uint64_t origin = start_of(frame) < anchor_sample_ ? before_anchor_ns_ : origin_ns_;
    return origin + uint64_t(std::llround(double(frame) * kNsPerSecond / fps_));
}

uint64_t AudioStream::time_of_sample(int64_t sample) const {
    return origin_ns_ + uint64_t(std::llround(double(sample - origin_sample_) * kNsPerSecond / rate_));
}

// The packet of `count` samples at `timestamp_ns` comes next: where the count
// dates it more than a frame away from its own time, the frames' times are
// counted from it from now on, the cut of the blocks unchanged.
void AudioStream::anchor_locked(uint64_t timestamp_ns, uint64_t now_ns, size_t count) {
    const auto apart = int64_t(timestamp_ns - time_of_sample(received()));
    if (std::abs(double(apart)) > kNsPerSecond / fps_) {
        before_anchor_ns_ = origin_ns_;
        anchor_sample_ = received();
        origin_ns_ += uint64_t(apart);
        ++reanchors_;
    }
    timeline_lead_ns_ = int64_t(time_of_sample(received() + int64_t(count)) - now_ns);
}

size_t AudioStream::max_block() const { return host::longest_block(rate_, fps_); }

void AudioStream::append_locked(const float* left, const float* right, size_t count) {
    if (left != nullptr) ring_->push(left, right, count);
    else ring_->push_silence(count);
    // Sound the ring no longer holds is gone, and the frames it began are skipped.
    consumed_ = std::max(consumed_, ring_->oldest());
}

void AudioStream::discard_locked(size_t count) { consumed_ += int64_t(std::min(count, buffered())); }

void AudioStream::push(const float* left, const float* right, size_t count, uint64_t timestamp_ns, uint64_t now_ns) {
    if (count == 0) return;
    {
        std::lock_guard lock(mutex_);
        // Sound after a silence of the stream's own begins the count again, at its own time.
        if (!started_ || padding_) start_locked(timestamp_ns);
        anchor_locked(timestamp_ns, now_ns, count);
        append_locked(left, right, count);
        last_sound_ns_ = now_ns;
        ++pushes_;
    }
    changed_.notify_one();
}

AudioStream::Next AudioStream::next(uint64_t now_ns, float* left, float* right) {
    std::lock_guard lock(mutex_);
    if (!started_) {
        const uint64_t silent_from = restart_ns_ + kSilenceAfterNs;
        if (now_ns < silent_from) return {std::nullopt, silent_from};
        start_locked(silent_from);
        // Silence of its own, in real time: its timeline is the clock's.
        timeline_lead_ns_ = 0;
        padding_ = true;
        pad_from_sample_ = 0;
        pad_from_ns_ = silent_from;
    } else if (!padding_ && now_ns >= last_sound_ns_ + kSilenceAfterNs) {
        // Silent from the last sound on, so the picture fades from where the sound ended.
        padding_ = true;
        pad_from_sample_ = received();
        pad_from_ns_ = last_sound_ns_;
    }
    if (padding_ && now_ns > pad_from_ns_) {
        // Whole nanoseconds times the rate, bounded first: a long sleep is no more than a full ring.
        const uint64_t elapsed = std::min<uint64_t>(now_ns - pad_from_ns_, uint64_t(2 * kRingSeconds) * kNsPerSecondInt);
        const auto due = pad_from_sample_ + int64_t(elapsed * uint64_t(rate_) / kNsPerSecondInt);
        const int64_t room = int64_t(ring_->capacity()) - int64_t(buffered());
        if (due > received()) append_locked(nullptr, nullptr, size_t(std::min(due - received(), room)));
    }

    const int64_t most_backlog = int64_t(rate_) * kMostBacklogMs / 1000;
    int64_t skipped = 0;
    host::SampleRange range = block_of(frame_);
    // Frames whose start the ring lost, or that lag the sound too far, are passed over.
    while (range.first < consumed_ || received() - range.end() > most_backlog) {
        discard_locked(size_t(std::max<int64_t>(start_of(frame_ + 1) - consumed_, 0)));
        ++frame_;
        ++skipped;
        range = block_of(frame_);
    }
    if (received() < range.end()) {
        const uint64_t wake =
            padding_ ? pad_from_ns_ + uint64_t(std::ceil(double(range.end() - pad_from_sample_) * kNsPerSecond / rate_))
                     : last_sound_ns_ + kSilenceAfterNs;
        return {std::nullopt, wake};
    }

    ring_->copy(range, left, right);
    // Up to the next frame's start, which a frame shorter than a sample shares.
    discard_locked(size_t(start_of(frame_ + 1) - consumed_));
    Block block{frame_, range.first, time_of(frame_), range.sample_count(), skipped, padding_};
    ++frame_;
    return {block, 0};
}

void AudioStream::wait_until(uint64_t wake_ns, uint64_t now_ns) {
    std::unique_lock lock(mutex_);
    if (wake_ns <= now_ns) return;
    const uint64_t seen = pushes_;
    changed_.wait_for(lock, std::chrono::nanoseconds(wake_ns - now_ns),
                      [&] { return pushes_ != seen || interrupted_; });
    interrupted_ = false;
}

void AudioStream::sleep_until(uint64_t wake_ns, uint64_t now_ns) {
    std::unique_lock lock(mutex_);
    if (wake_ns <= now_ns) return;
    changed_.wait_for(lock, std::chrono::nanoseconds(wake_ns - now_ns), [&] { return interrupted_; });
    interrupted_ = false;
}

void AudioStream::interrupt() {
    {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
    }
    changed_.notify_one();
}

}  // namespace kivo::obs
