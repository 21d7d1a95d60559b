#include "commands/common.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "kviz/audio_source.h"
#include "kviz/demo_signal.h"
#include "kviz/error.h"

namespace kivo::kviz {

namespace {

std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

bool parse_side(std::string_view text, int32_t& value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= 1 && value <= kMaxSide;
}

}  // namespace

Size parse_size(const std::string& text, const char* option) {
    const size_t x = text.find_first_of("xX");
    Size size;
    if (x == std::string::npos || !parse_side(std::string_view(text).substr(0, x), size.width) ||
        !parse_side(std::string_view(text).substr(x + 1), size.height)) {
        throw Error(std::string("invalid ") + option + " '" + text + "': expected WIDTHxHEIGHT, each 1 to " +
                    std::to_string(kMaxSide) + ", e.g. " + kDefaultSize);
    }
    return size;
}

void check_fps(double fps) {
    if (!(fps > 0.0) || !(fps <= kMaxFps)) {
        throw Error("invalid --fps " + number_text(fps) + ": expected more than 0 and at most " + number_text(kMaxFps));
    }
}

AudioClip load_input(const std::string& file) { return file.empty() ? demo_signal() : read_audio(file); }

void add_span_options(CLI::App& command, SpanOptions& span) {
    command.add_option("--start", span.start, "Seconds into the audio to begin at")->default_val(0.0);
    command.add_option("--duration", span.duration, "Seconds of audio to show (default: to the end)");
}

SampleRange span_of(const AudioClip& clip, const SpanOptions& span, const CLI::App& command) {
    if (command.count("--duration") > 0 && !(span.duration > 0.0)) {
        throw Error("invalid --duration " + number_text(span.duration) + ": expected more than 0 seconds");
    }
    return select_span(clip.length(), clip.sample_rate, span.start, command.count("--duration") > 0 ? span.duration : -1.0);
}

}  // namespace kivo::kviz
