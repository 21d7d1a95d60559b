/*
 * Turns the text of shared options into checked values and opens the audio that subcommands work
 * on. Input comes either whole, through load_input and span_of, or as a stream, through InputAudio
 * and start_span; both ways read --start and --duration by the same rule. Bad option values end in
 * a UsageError that names the option.
 */
#include "commands/common.h"

#include <cmath>

#include "kivo/frame_size.h"
#include "kviz/audio_source.h"
#include "kviz/audio_span.h"
#include "kviz/demo_signal.h"
#include "kviz/error.h"
#include "kviz/words.h"

namespace kivo::kviz {

host::FrameSize parse_size(const std::string& text, const char* option) {
    const std::optional<host::FrameSize> size = host::parse_named_frame_size(text);
    if (!size || !host::within_frame_limits(*size)) {
        std::string names;
        // Each name is followed by ", ", and the message cuts the last two characters off again.
        for (const host::NamedFrameSize& named : host::kNamedFrameSizes) names += std::string(named.name) + ", ";
        throw UsageError(std::string("invalid ") + option + " '" + text + "': expected WIDTHxHEIGHT, each 1 to " +
                    std::to_string(host::kLargestFrameSide) + ", e.g. " + kDefaultSize + ", or one of " + names.substr(0, names.size() - 2));
    }
    return *size;
}

void check_fps(double fps) {
    // Written as negated comparisons so that NaN, which fails every comparison, is refused too.
    if (!(fps > 0.0) || !(fps <= kMaxFps)) {
        throw UsageError("invalid --fps " + number_text(fps) + ": expected more than 0 and at most " + number_text(kMaxFps));
    }
}

void check_frames(const CLI::App& command, int64_t frames) {
    // A default below 1 passes, since only a count the user typed is judged.
    if (command.count("--frames") > 0 && frames < 1) {
        throw UsageError("invalid --frames " + std::to_string(frames) + ": expected 1 or more");
    }
}

AudioClip load_input(const std::string& file) { return file.empty() ? demo_signal() : read_audio(file); }

// source_ only borrows from whichever owner was filled. demo_ is declared before clip_source_, so
// the clip is destroyed after the source built on it.
InputAudio::InputAudio(const std::string& file) {
    if (file.empty()) {
        demo_ = std::make_unique<AudioClip>(demo_signal());
        clip_source_ = std::make_unique<ClipSource>(*demo_);
        source_ = clip_source_.get();
    } else {
        decoder_ = std::make_unique<AudioDecoder>(file);
        source_ = decoder_.get();
    }
}

void InputAudio::report_damage() const {
    if (decoder_) warn_if_damaged(*decoder_);
}

void add_span_options(CLI::App& command, SpanOptions& span) {
    command.add_option("--start", span.start, "Seconds into the audio to begin at")->default_val(0.0);
    command.add_option("--duration", span.duration, "Seconds of audio to show (default: to the end)");
}

namespace {

double duration_of(const SpanOptions& span, const CLI::App& command) {
    // Tests whether the option was given, not its value, so a typed -1 goes to check_duration
    // instead of passing for "to the end".
    if (command.count("--duration") == 0) return -1.0;
    check_duration(span.duration);
    return span.duration;
}

}  // namespace

host::SampleRange span_of(const AudioClip& clip, const SpanOptions& span, const CLI::App& command) {
    return select_span(clip.length(), clip.sample_rate, span.start, duration_of(span, command));
}

FrameBlocks start_span(SampleSource& source, const SpanOptions& span, double fps, const CLI::App& command) {
    const double duration = duration_of(span, command);
    const host::SampleRange wanted = requested_span(source.sample_rate(), span.start, duration);
    const bool reached = source.skip_to(wanted.first);
    FrameBlocks blocks(source, fps, wanted.count);
    if (!reached || !blocks.has_next()) {
        // With a start of 0 nothing was skipped, so having no block means the input is empty.
        if (wanted.first == 0) throw Error(cannot_read(source.name()) + ": it holds no samples");
        // Audio that ends before the start (or right at it): select_span's message, with its length.
        select_span(source.position(), source.sample_rate(), span.start, duration);
    }
    return blocks;
}

}  // namespace kivo::kviz
