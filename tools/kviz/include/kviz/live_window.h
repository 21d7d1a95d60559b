// kviz play: a live SDL2 window that plays the audio, or listens to a capture
// device, and shows a plug-in in time with what is heard.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kviz/audio_clip.h"
#include "kivo/frame_size.h"
#include "kivo/frame_timing.h"

namespace kivo::kviz {

struct PlayOptions {
    host::FrameSize size = host::kDefaultFrameSize;  // of the window when it opens
    double fps = 60.0;
    int64_t max_frames = 0;  // 0: until the end, or Esc
    bool loop = false;
    bool fullscreen = false;
    bool overlay = false;
    bool verbose = false;  // let SDL and the audio system speak on stderr
    size_t first_plugin = 0;
    std::filesystem::path trace;  // when set, a line per rendered frame goes here
    std::string title;            // what is playing, for the window's title
};

struct PlayReport {
    int64_t shown = 0;     // frames put on the screen
    int64_t rendered = 0;  // frames given to a plug-in, shown or not
};

// The key help printed when the window opens and listed by --help.
extern const char* const kPlayKeys;

// Plays the span of the clip with the plug-ins to switch between.
PlayReport play(const std::vector<std::filesystem::path>& plugins, const AudioClip& clip, host::SampleRange span,
                const PlayOptions& options);

// Shows what a capture device hears: `device` as `kviz devices` names it, or
// empty for the system's default.
PlayReport play_capture(const std::vector<std::filesystem::path>& plugins, const std::string& device,
                        const PlayOptions& options);

struct AudioDevices {
    std::string driver;
    std::vector<std::string> playback;
    std::vector<std::string> capture;
    std::optional<std::string> default_playback;
    std::optional<std::string> default_capture;
};

// The audio devices SDL sees; throws Error when there is no audio system.
AudioDevices list_audio_devices(bool verbose);

}  // namespace kivo::kviz
