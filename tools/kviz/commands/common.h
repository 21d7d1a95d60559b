// Option values and inputs that several subcommands share.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

#include "kviz/audio_clip.h"
#include "kviz/frame_timing.h"

namespace kivo::kviz {

inline constexpr double kDefaultFps = 60.0;
inline constexpr double kMaxFps = 1000.0;
inline constexpr int32_t kMaxSide = 16384;
inline constexpr const char* kDefaultSize = "1280x720";

struct Size {
    int32_t width = 0;
    int32_t height = 0;
};

// "1280x720" gives {1280, 720}; throws Error naming `option` for anything else.
Size parse_size(const std::string& text, const char* option);

// Throws Error unless 0 < fps <= kMaxFps.
void check_fps(double fps);

// The audio file when one is named, the demo signal otherwise.
AudioClip load_input(const std::string& file);

// The part of the input to show, from --start and --duration (negative: not given).
struct SpanOptions {
    double start = 0.0;
    double duration = -1.0;
};
void add_span_options(CLI::App& command, SpanOptions& span);
SampleRange span_of(const AudioClip& clip, const SpanOptions& span, const CLI::App& command);

}  // namespace kivo::kviz
