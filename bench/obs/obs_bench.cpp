// What a kivo-viz Visualiser costs inside libobs: one source on the canvas,
// following a source that plays the host's music signal in real time, the
// canvas's frames taken as a recording takes them. Prints the source's render
// time per frame (from its own log line), the blocks it skipped, and the
// frames OBS itself skipped or rendered late.
//   obs_bench PLUGIN WIDTHxHEIGHT FPS SECONDS [shown|hidden|switch]     (under xvfb-run -a when there is no display)
// hidden: the source in no view, so nobody sees it; prints what it drew and
// the process's CPU time. switch: the source shows a message frame (no such
// plug-in) and then PLUGIN is chosen, later the frame rate is halved; prints
// how long the canvas took to show a new picture after each change.
#include <obs.h>

#include <sys/resource.h>
#include <util/platform.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "kivo/frame_size.h"
#include "kivo/music_signal.h"
#include "kivo/trace_log.h"
#include "obs_session.h"

namespace obs_test = kivo::test::obs;

namespace {

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The canvas's last frame, as a hash, and when it last changed.
std::atomic<uint64_t> gLastHash{0};
std::atomic<uint64_t> gChangedAt{0};

void on_canvas_frame(void*, video_data* frame) {
    const video_output_info* info = video_output_get_info(obs_get_video());
    const uint64_t hash = kivo::host::frame_checksum(frame->data[0], size_t(frame->linesize[0]) * info->height);
    if (hash != gLastHash.exchange(hash)) gChangedAt = os_gettime_ns();
}

// Seconds from `from` until the canvas shows a picture other than the one it showed then, up to `limit`.
double seconds_to_new_picture(uint64_t from, double limit) {
    const uint64_t before = gChangedAt;
    while (double(os_gettime_ns() - from) / 1e9 < limit) {
        const uint64_t changed = gChangedAt;
        if (changed != before && changed > from) return double(changed - from) / 1e9;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return limit;
}

void set_setting(obs_source_t* source, const char* key, const char* text, double number) {
    obs_data_t* settings = obs_data_create();
    if (text != nullptr) obs_data_set_string(settings, key, text);
    else obs_data_set_double(settings, key, number);
    obs_source_update(source, settings);
    obs_data_release(settings);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: obs_bench PLUGIN WIDTHxHEIGHT FPS SECONDS [shown|hidden|switch]\n");
        return 2;
    }
    const std::string mode = argc == 6 ? argv[5] : "shown";
    if (mode != "shown" && mode != "hidden" && mode != "switch") {
        std::fprintf(stderr, "obs_bench: the mode is shown, hidden or switch, not '%s'\n", mode.c_str());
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
        obs_test::SourcePtr source(
            obs_test::create_visualiser("bench", mode == "switch" ? "no_such_plugin" : plugin, "music"));
        obs_data_t* settings = obs_data_create();
        obs_data_set_int(settings, "width", size->width);
        obs_data_set_int(settings, "height", size->height);
        obs_data_set_double(settings, "fps", fps);
        obs_source_update(source.get(), settings);
        obs_data_release(settings);
        if (mode != "hidden") obs_set_output_source(0, source.get());
        static std::atomic<long> taken{0};
        obs_add_raw_video_callback(nullptr, [](void*, video_data*) { ++taken; }, nullptr);
        // Hashing every canvas frame costs a good part of a core, which the other modes measure.
        if (mode == "switch") obs_add_raw_video_callback(nullptr, on_canvas_frame, nullptr);
        obs_test::wait_for_log("'bench': following 'music'", 5.0);
        const kivo::host::StereoBlock music =
            kivo::host::music(kivo::host::tune_music(0, 48000 * seconds), 48000 * seconds);
        const double cpu_before = cpu_seconds();
        std::thread playing([&] { obs_test::play(sound.get(), music.left, music.right); });
        if (mode == "switch") {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const uint64_t chosen = os_gettime_ns();
            set_setting(source.get(), "plugin", plugin.c_str(), 0);
            const double to_plugin = seconds_to_new_picture(chosen, 3.0);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            // Halved, the rate shows as the first wait of more than one and a half of the old frames for a new picture.
            const uint64_t halved = os_gettime_ns();
            set_setting(source.get(), "fps", nullptr, fps / 2.0);
            double to_rate = 3.0;
            for (uint64_t from = halved; double(os_gettime_ns() - halved) / 1e9 < 3.0;) {
                const double gap = seconds_to_new_picture(from, 3.0);
                const uint64_t changed = gChangedAt;
                // No new picture within the limit: the rate stays unmeasured, at the limit.
                if (changed <= from) break;
                from = changed;
                if (gap > 1.5 / fps) {
                    to_rate = double(from - halved) / 1e9;
                    break;
                }
            }
            std::printf("%s %dx%d %d fps: %.3f s from choosing it after the message frame to its first picture; "
                        "%.3f s from halving the frame rate to pictures at the new rate\n",
                        plugin.c_str(), size->width, size->height, fps, to_plugin, to_rate);
        }
        playing.join();
        const double cpu = cpu_seconds() - cpu_before;
        if (mode == "hidden")
            std::printf("%s %dx%d %d fps, in no view: %.2f s of CPU in %d s\n", plugin.c_str(), size->width,
                        size->height, fps, cpu, seconds);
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
