#include "kivo/frame_timing.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kivo::host {

FrameTiming::FrameTiming(int32_t sample_rate, double fps, SampleRange span)
    : sample_rate_(sample_rate), fps_(fps), span_(span) {
    if (sample_rate_ < 1 || !(fps_ > 0.0) || !std::isfinite(fps_))
        throw std::invalid_argument("invalid frame timing: needs a sample rate of 1 or more and a finite frame rate above 0");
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
    const int64_t start = std::min(start_of(index), std::max<int64_t>(span_.count - 1, 0));
    const int64_t end = std::clamp(start_of(index + 1), start + 1, std::max(span_.count, start + 1));
    return {span_.first + start, end - start};
}

int64_t FrameTiming::frame_at(int64_t offset) const {
    int64_t index = static_cast<int64_t>(std::floor(static_cast<long double>(offset) * fps_ / sample_rate_));
    index = std::max<int64_t>(index, 0);
    while (index > 0 && start_of(index) > offset) --index;
    while (start_of(index + 1) <= offset) ++index;
    return index;
}

SampleRange FrameTiming::covered(int64_t frames) const {
    if (frames <= 0) return {span_.first, 0};
    const SampleRange last = block(frames - 1);
    return {span_.first, last.first + last.count - span_.first};
}

}  // namespace kivo::host
