// vlc_play <plug-in> <audio file> <width> <height> <fps>: plays the file through
// libvlc at normal speed with the module drawing at that size, the pictures
// taken by video callbacks, and prints one line of what it cost:
//   <plug-in> drawn=<frames the module drew> shown=<pictures shown> lost_audio=<audio buffers VLC dropped>
//   render_ms=<mean render and copy per frame> slowest_ms=<the slowest> skipped=<frames the module skipped>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "vlc/vlc_player.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: vlc_play <plug-in> <audio file> <width> <height> <fps>\n");
        return 2;
    }
    const std::string plugin = argv[1];
    const kivo::test::Size size{std::atoi(argv[3]), std::atoi(argv[4])};
    kivo::test::Vlc vlc({"--kivo-plugin=" + plugin, std::string("--kivo-width=") + argv[3],
                         std::string("--kivo-height=") + argv[4], std::string("--kivo-fps=") + argv[5]},
                        kivo::test::Pace::normal);
    if (vlc.get() == nullptr) {
        std::fprintf(stderr, "vlc_play: libvlc did not start\n");
        return 1;
    }
    kivo::test::Player player(vlc.get(), argv[2], size, false);
    player.start();
    if (!player.wait_for_end(std::chrono::seconds(600))) {
        std::fprintf(stderr, "vlc_play: the file did not play to its end\n");
        return 1;
    }
    libvlc_media_stats_t stats{};
    libvlc_media_t* media = libvlc_media_player_get_media(player.get());
    const bool have_stats = media != nullptr && libvlc_media_get_stats(media, &stats);
    if (media) libvlc_media_release(media);
    const std::string log = vlc.log();
    // The module on VLC_PLUGIN_PATH must be the one measured, not an installed one.
    const char* folder = std::getenv("VLC_PLUGIN_PATH");
    const std::string wrong = kivo::test::not_the_module(kivo::test::module_runs(log),
                                                         std::filesystem::path(folder ? folder : "") / "libkivo_plugin.so");
    if (!wrong.empty()) {
        std::fprintf(stderr, "vlc_play: %s\n", wrong.c_str());
        return 1;
    }
    std::smatch cost;
    const std::regex line("drew ([0-9]+) frames, render and copy ([0-9.]+) ms a frame on average, ([0-9.]+) ms at most; ([0-9]+) frames skipped");
    if (!std::regex_search(log, cost, line) || !have_stats) {
        std::fprintf(stderr, "vlc_play: the module did not report its cost:\n%s\n", log.c_str());
        return 1;
    }
    // VLC's own count of lost pictures covers a video decoder's, not a visualisation's: the
    // pictures dropped are those drawn and never shown.
    std::printf("%s drawn=%s shown=%zu lost_audio=%d render_ms=%s slowest_ms=%s skipped=%s\n", plugin.c_str(),
                cost[1].str().c_str(), player.frame_count(), stats.i_lost_abuffers, cost[2].str().c_str(),
                cost[3].str().c_str(), cost[4].str().c_str());
    return 0;
}
