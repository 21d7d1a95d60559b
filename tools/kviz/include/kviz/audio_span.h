// The part of the audio to show, from --start and --duration.
#pragma once

#include <cstdint>

#include "kivo/frame_timing.h"

namespace kivo::kviz {

// Throws UsageError unless --duration's `seconds` is finite and more than 0.
void check_duration(double seconds);

// The samples from `start_seconds` for `duration_seconds` (negative: to the
// end, a count of INT64_MAX) in audio of any length. Throws Error for a
// negative or non-finite start, or a duration that is not more than 0.
host::SampleRange requested_span(int32_t sample_rate, double start_seconds, double duration_seconds);

// The part of a clip of `length` samples from `start_seconds` for
// `duration_seconds` (negative: to the end). Throws Error when it is empty or
// starts past the end.
host::SampleRange select_span(int64_t length, int32_t sample_rate, double start_seconds, double duration_seconds);

}  // namespace kivo::kviz
