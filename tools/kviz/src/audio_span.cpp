/*
 * Turns a start and a duration in seconds into a range of samples. requested_span works from the
 * sample rate alone, and select_span then fits its result to audio of known length. Values that
 * make no sense end in a UsageError.
 */
#include "kviz/audio_span.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "kviz/error.h"
#include "kviz/words.h"

namespace kivo::kviz {

void check_duration(double seconds) {
    if (std::isinf(seconds)) {
        throw UsageError("invalid --duration " + number_text(seconds) +
                         ": it must be a finite number of seconds (leave it out to go to the end)");
    }
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // rejected along with zero and negatives.
    if (!(seconds > 0.0)) throw UsageError("invalid --duration " + number_text(seconds) + ": expected more than 0 seconds");
}

host::SampleRange requested_span(int32_t sample_rate, double start_seconds, double duration_seconds) {
    if (std::isinf(start_seconds)) throw UsageError("invalid --start " + number_text(start_seconds) + ": it must be a finite number of seconds");
    if (!(start_seconds >= 0.0)) throw UsageError("--start must be 0 or more seconds");
    // Past 9e18 samples no input reaches; the start then lies past any end.
    constexpr double kBeyondAnyInput = 9.0e18;
    // The start rounds down and the duration up, so a partly covered sample is included: at 44100
    // Hz, 1.00001 s is 44100.441 samples, giving 44100 as a start but 44101 as a count. The cap
    // keeps the casts within int64_t.
    const double first = std::min(std::floor(start_seconds * sample_rate), kBeyondAnyInput);
    int64_t count = INT64_MAX;
    // A negative duration means "to the end" and keeps the INT64_MAX count; zero goes on to
    // check_duration and is refused.
    if (duration_seconds >= 0.0) {
        check_duration(duration_seconds);
        count = std::max<int64_t>(static_cast<int64_t>(std::min(std::ceil(duration_seconds * sample_rate), kBeyondAnyInput)), 1);
    }
    return {static_cast<int64_t>(first), count};
}

host::SampleRange select_span(int64_t length, int32_t sample_rate, double start_seconds, double duration_seconds) {
    const host::SampleRange wanted = requested_span(sample_rate, start_seconds, duration_seconds);
    if (wanted.first >= length) {
        throw UsageError("--start " + number_text(start_seconds) + " s is past the end of the audio (" +
                    number_text(double(length) / sample_rate) + " s long)");
    }
    // Subtracting from length avoids first + count, which could overflow with an INT64_MAX count.
    // With 48000 samples at 48000 Hz and a start of 0.75 s, the result is {36000, 12000}.
    return {wanted.first, std::min(wanted.count, length - wanted.first)};
}

}  // namespace kivo::kviz
