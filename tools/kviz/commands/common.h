// Option values and inputs that several subcommands share.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "kivo/frame_size.h"
#include "kivo/frame_timing.h"
#include "kviz/audio_clip.h"
#include "kviz/audio_decoder.h"
#include "kviz/frame_blocks.h"

namespace kivo::kviz {

inline constexpr double kDefaultFps = 60.0;
inline constexpr double kMaxFps = 1000.0;
inline const std::string kDefaultSize = host::frame_size_text(host::kDefaultFrameSize);

// "1280x720" gives {1280, 720}; throws UsageError naming `option` for anything else,
// a side of more than host::kLargestFrameSide included.
host::FrameSize parse_size(const std::string& text, const char* option);

// Throws UsageError unless 0 < fps <= kMaxFps.
void check_fps(double fps);

// Throws UsageError when --frames was given a count below 1.
void check_frames(const CLI::App& command, int64_t frames);

// The audio file (or "-", standard input) decoded whole when one is named, the demo signal otherwise.
AudioClip load_input(const std::string& file);

// The audio file (or "-", standard input) decoded as it is needed when one is
// named, the demo signal otherwise.
class InputAudio {
public:
    explicit InputAudio(const std::string& file);
    SampleSource& source() { return *source_; }
    // The file's decoder; null for the demo signal.
    AudioDecoder* decoder() { return decoder_.get(); }
    // Once the frames are done: one warning line if the input was damaged.
    void report_damage() const;

private:
    std::unique_ptr<AudioClip> demo_;
    std::unique_ptr<AudioDecoder> decoder_;
    std::unique_ptr<SampleSource> clip_source_;
    SampleSource* source_ = nullptr;
};

// The part of the input to show, from --start and --duration (negative: not given).
struct SpanOptions {
    double start = 0.0;
    double duration = -1.0;
};
void add_span_options(CLI::App& command, SpanOptions& span);
host::SampleRange span_of(const AudioClip& clip, const SpanOptions& span, const CLI::App& command);
// Moves `source` to the span's start (seeking where it can) and gives the
// span's frame blocks. Throws Error when the audio ends before the start.
FrameBlocks start_span(SampleSource& source, const SpanOptions& span, double fps, const CLI::App& command);

}  // namespace kivo::kviz
