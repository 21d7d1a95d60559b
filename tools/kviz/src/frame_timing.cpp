/*
 * Cuts a span of samples into one block per video frame and finds the frame for a given sample.
 * Everything rests on frame_block_start, which computes each start afresh from the index, so
 * rounding never builds up over a long span. Two further functions turn times in seconds into
 * spans, with or without a known input length.
 */
#include "kviz/frame_timing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "kviz/error.h"

namespace kivo::kviz {

namespace {

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

}  // namespace

FrameTiming::FrameTiming(int32_t sample_rate, double fps, SampleRange span)
    : sample_rate_(sample_rate), fps_(fps), span_(span) {
    // Writing the test as a negated comparison also refuses a NaN rate.
    if (sample_rate_ < 1 || !(fps_ > 0.0) || !std::isfinite(fps_)) throw Error("invalid frame timing");
    if (span_.count <= 0) return;
    // The first frame whose block would start at or past the end of the span
    // is one past the last; rounding in the estimate is settled by the loop.
    int64_t count = static_cast<int64_t>(std::ceil(double(span_.count) * fps_ / double(sample_rate_)));
    count = std::max<int64_t>(count, 1);
    while (count > 1 && start_of(count - 1) >= span_.count) --count;
    while (start_of(count) < span_.count) ++count;
    frame_count_ = count;
}

// At 44100 Hz and 24 frames a second a block is 1837.5 samples, so the starts are 0, 1837 and
// 3675. A start too large for the type becomes INT64_MAX, as converting it would be undefined.
int64_t frame_block_start(int64_t index, int32_t sample_rate, double fps) {
    const long double start = std::floor(static_cast<long double>(index) * sample_rate / fps);
    return start < static_cast<long double>(INT64_MAX) ? static_cast<int64_t>(start) : INT64_MAX;
}

int64_t FrameTiming::start_of(int64_t index) const { return frame_block_start(index, sample_rate_, fps_); }

// Each block has at least one sample, even past the end. With a span of 1000 and blocks of 800,
// frame 1 gets the last 200 samples and frame 5 gets just sample 999.
SampleRange FrameTiming::block(int64_t index) const {
    const int64_t start = std::min(start_of(index), std::max<int64_t>(span_.count - 1, 0));
    const int64_t end = std::clamp(start_of(index + 1), start + 1, std::max(span_.count, start + 1));
    return {span_.first + start, end - start};
}

int64_t FrameTiming::frame_at(int64_t offset) const {
    // This estimate can be one off because starts are rounded down. At 44100 Hz and 24 frames a
    // second, offset 1837 gives 0 here, and the loops below move it to 1.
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

SampleRange requested_span(int32_t sample_rate, double start_seconds, double duration_seconds) {
    if (!(start_seconds >= 0.0) || !std::isfinite(start_seconds)) throw Error("--start must be 0 or more seconds");
    // Past 9e18 samples no input reaches; the start then lies past any end.
    constexpr double kBeyondAnyInput = 9.0e18;
    const double first = std::min(std::floor(start_seconds * sample_rate), kBeyondAnyInput);
    int64_t count = INT64_MAX;
    // A negative duration leaves the count unlimited, while zero is refused.
    if (duration_seconds >= 0.0) {
        if (!std::isfinite(duration_seconds) || duration_seconds <= 0.0) throw Error("--duration must be more than 0 seconds");
        // The count is rounded up and kept at 1 or more, so a very short duration still selects a
        // sample.
        count = std::max<int64_t>(static_cast<int64_t>(std::min(std::ceil(duration_seconds * sample_rate), kBeyondAnyInput)), 1);
    }
    return {static_cast<int64_t>(first), count};
}

SampleRange select_span(int64_t length, int32_t sample_rate, double start_seconds, double duration_seconds) {
    const SampleRange wanted = requested_span(sample_rate, start_seconds, duration_seconds);
    if (wanted.first >= length) {
        throw Error("--start " + seconds_text(start_seconds) + " is past the end of the audio (" +
                    seconds_text(double(length) / sample_rate) + " long)");
    }
    return {wanted.first, std::min(wanted.count, length - wanted.first)};
}

}  // namespace kivo::kviz
