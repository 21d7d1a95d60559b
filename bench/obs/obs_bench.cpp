// What a kivo-viz Visualiser costs inside libobs: one source on the canvas,
// following a source that plays the host's music signal in real time, the
// canvas's frames taken as a recording takes them. Prints the source's render
// time per frame (from its own log line), the blocks it skipped, and the
// frames OBS itself skipped or rendered late.
//   obs_bench PLUGIN WIDTHxHEIGHT FPS SECONDS     (under xvfb-run -a when there is no display)
#include <obs.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kivo/frame_size.h"
#include "kivo/music_signal.h"
#include "obs_session.h"

namespace obs_test = kivo::test::obs;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: obs_bench PLUGIN WIDTHxHEIGHT FPS SECONDS\n");
        return 2;
    }
    const std::string plugin = argv[1];
    const auto size = kivo::host::parse_frame_size(argv[2]);
    const int fps = std::atoi(argv[3]);
    const int seconds = std::atoi(argv[4]);
    if (!size || fps < 1 || seconds < 1) {
        std::fprintf(stderr, "obs_bench: bad size, frame rate or length\n");
        return 2;
    }
    std::string why;
    if (!obs_test::start_obs(why, size->width, size->height, fps)) {
        std::fprintf(stderr, "obs_bench: %s\n", why.c_str());
        return 1;
    }
    {
        obs_test::SourcePtr sound(obs_test::create_sound_source("music"));
        obs_test::SourcePtr source(obs_test::create_visualiser("bench", plugin, "music"));
        obs_data_t* settings = obs_data_create();
        obs_data_set_int(settings, "width", size->width);
        obs_data_set_int(settings, "height", size->height);
        obs_data_set_double(settings, "fps", fps);
        obs_source_update(source.get(), settings);
        obs_data_release(settings);
        obs_set_output_source(0, source.get());
        static std::atomic<long> taken{0};
        obs_add_raw_video_callback(nullptr, [](void*, video_data*) { ++taken; }, nullptr);
        obs_test::wait_for_log("'bench': following 'music'", 5.0);
        const kivo::host::StereoBlock music =
            kivo::host::music(kivo::host::tune_music(0, 48000 * seconds), 48000 * seconds);
        obs_test::play(sound.get(), music.left, music.right);
        obs_set_output_source(0, nullptr);
        const uint32_t total = obs_get_total_frames();
        const uint32_t lagged = obs_get_lagged_frames();
        const uint32_t skipped = video_output_get_skipped_frames(obs_get_video());
        source.reset();
        // OBS destroys a released source on a thread of its own; the line comes when it has.
        obs_test::wait_for_log(" drew ", 10.0);
        for (const std::string& line : obs_test::log_lines())
            if (line.find("'bench':") != std::string::npos && line.find(" drew ") != std::string::npos)
                std::printf("%s %dx%d %d fps: %s\n", plugin.c_str(), size->width, size->height, fps, line.c_str());
        std::printf("%s %dx%d %d fps: OBS rendered %u frames, %u late (rendering lag), %u skipped by its output; %ld taken\n",
                    plugin.c_str(), size->width, size->height, fps, total, lagged, skipped, taken.load());
    }
    obs_test::stop_obs();
    return 0;
}
