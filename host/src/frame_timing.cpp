#include "kivo/frame_timing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace kivo::host {

void check_frame_rates(int32_t sample_rate, double fps) {
    if (sample_rate < 1 || !(fps > 0.0) || !std::isfinite(fps))
        throw std::invalid_argument("invalid frame timing: needs a sample rate of 1 or more and a finite frame rate above 0");
}

size_t longest_block(int32_t sample_rate, double fps) {
    check_frame_rates(sample_rate, fps);
    // Checked as a quotient of doubles, so a tiny fps cannot overflow the conversion.
    const double samples = double(sample_rate) / fps;
    if (!(samples <= double(std::numeric_limits<int32_t>::max())))
        throw std::invalid_argument("invalid frame timing: a frame of " + std::to_string(samples) +
                                    " samples is more than a render takes");
    // The starts' floors make a block at most one sample longer than rate / fps;
    // one more covers the rounding of that quotient.
    return size_t(samples) + 2;
}

SampleRange frame_block(int64_t index, int32_t sample_rate, double fps) {
    const int64_t start = frame_block_start(index, sample_rate, fps);
    const int64_t next = frame_block_start(index + 1, sample_rate, fps);
    return {start, next > start ? next - start : 1};
}

CatchUp CatchUp::at(double fps) {
    return {static_cast<int64_t>(std::ceil(kPrerollSeconds * fps)), static_cast<int64_t>(std::ceil(kCatchUpSeconds * fps))};
}

std::optional<int64_t> CatchUp::restart_at(int64_t next, int64_t heard) const {
    const int64_t behind = heard - next;
    if (behind <= limit || behind <= preroll) return std::nullopt;
    return std::max<int64_t>(heard - preroll, 0);
}

FrameTiming::FrameTiming(int32_t sample_rate, double fps, SampleRange span)
    : sample_rate_(sample_rate), fps_(fps), span_(span) {
    check_frame_rates(sample_rate_, fps_);
    if (span_.count <= 0) return;
    // The first frame whose block would start at or past the end of the span
    // is one past the last; rounding in the estimate is settled by the loop.
    int64_t count = static_cast<int64_t>(std::ceil(double(span_.count) * fps_ / double(sample_rate_)));
    count = std::max<int64_t>(count, 1);
    while (count > 1 && start_of(count - 1) >= span_.count) --count;
    while (start_of(count) < span_.count) ++count;
    frame_count_ = count;
}

int64_t frame_block_start(int64_t index, int32_t sample_rate, double fps) {
    const long double start = std::floor(static_cast<long double>(index) * sample_rate / fps);
    return start < static_cast<long double>(INT64_MAX) ? static_cast<int64_t>(start) : INT64_MAX;
}

int64_t FrameTiming::start_of(int64_t index) const { return frame_block_start(index, sample_rate_, fps_); }

SampleRange FrameTiming::block(int64_t index) const {
    // The stream's block, kept within the span: the last frame's ends with it.
    const SampleRange block = frame_block(index, sample_rate_, fps_);
    const int64_t start = std::min(block.first, std::max<int64_t>(span_.count - 1, 0));
    const int64_t end = std::clamp(block.end(), start + 1, std::max(span_.count, start + 1));
    return {span_.first + start, end - start};
}

int64_t frame_at_sample(int64_t sample, int32_t sample_rate, double fps) {
    // An estimate, settled by the rule itself.
    int64_t index = static_cast<int64_t>(std::floor(static_cast<long double>(sample) * fps / sample_rate));
    index = std::max<int64_t>(index, 0);
    while (index > 0 && frame_block_start(index, sample_rate, fps) > sample) --index;
    while (frame_block_start(index + 1, sample_rate, fps) <= sample) ++index;
    return index;
}

int64_t FrameTiming::frame_at(int64_t offset) const { return frame_at_sample(offset, sample_rate_, fps_); }

SampleRange FrameTiming::covered(int64_t frames) const {
    if (frames <= 0) return {span_.first, 0};
    const SampleRange last = block(frames - 1);
    return {span_.first, last.first + last.count - span_.first};
}

}  // namespace kivo::host
