// Video output through an ffmpeg child process: raw RGBA frames on a pipe,
// the audio muxed in from a WAV file, the result renamed into place only when
// ffmpeg succeeded.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kivo/host.h"
#include "kviz/output_file.h"

namespace kivo::kviz {

// The program's full path when an executable of that name is on PATH.
std::optional<std::filesystem::path> find_program(const std::string& name);

struct VideoSettings {
    std::filesystem::path output;
    std::filesystem::path audio;  // WAV to mux in; empty for a silent video
    int32_t width = 0;
    int32_t height = 0;
    double fps = 60.0;
    bool force = false;
};

// The ffmpeg argument vector that encodes to `encoded_file`.
std::vector<std::string> ffmpeg_arguments(const VideoSettings& settings, const std::filesystem::path& encoded_file);

class VideoSink {
public:
    // Throws Error when ffmpeg is not on PATH or cannot be started.
    explicit VideoSink(const VideoSettings& settings);
    VideoSink(const VideoSink&) = delete;
    VideoSink& operator=(const VideoSink&) = delete;
    // Without finish(), stops ffmpeg and removes the partial file.
    ~VideoSink();

    // Throws Error when ffmpeg has gone away.
    void write(const host::Frame& frame);
    // Closes the pipe, waits for ffmpeg and moves the video into place; throws Error on failure.
    void finish();

private:
    void abandon() noexcept;

    VideoSettings settings_;
    StagedFile staged_;
    pid_t child_ = -1;
    int pipe_ = -1;
};

}  // namespace kivo::kviz
