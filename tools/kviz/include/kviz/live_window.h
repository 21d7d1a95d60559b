// kviz play: a live SDL2 window that plays the audio and shows a plug-in in
// time with what is heard.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "kivo/frame_size.h"
#include "kivo/frame_timing.h"
#include "kviz/audio_clip.h"

namespace kivo::kviz {

struct PlayOptions {
    host::FrameSize size{1280, 720};  // of the window when it opens
    double fps = 60.0;
    int64_t max_frames = 0;  // 0: until the end, or Esc
    bool loop = false;
    bool fullscreen = false;
    size_t first_plugin = 0;
};

// Plays the span of the clip with the plug-ins to switch between; returns the number of frames shown.
int64_t play(const std::vector<std::filesystem::path>& plugins, const AudioClip& clip, host::SampleRange span,
             const PlayOptions& options);

}  // namespace kivo::kviz
