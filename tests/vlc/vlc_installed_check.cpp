// vlc_installed_check <installed module> <installed plug-in folder> <work folder>:
// plays a short WAV through libvlc with the module found on VLC_PLUGIN_PATH and
// checks that the installed module ran and drew frames with a plug-in from the
// installed folder. Exits 0 when it did.
#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "vlc/vlc_player.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc != 4) {
        std::fprintf(stderr, "usage: vlc_installed_check <installed module> <installed plug-in folder> <work folder>\n");
        return 2;
    }
    const fs::path module = argv[1], plugins = argv[2], work = argv[3];
    // The work folder is emptied first, so pass one that holds nothing to keep.
    fs::remove_all(work);
    fs::create_directories(work);
    const fs::path wav = work / "short.wav";
    constexpr int kRate = 48000, kSamples = kRate / 4;
    std::vector<short> samples(kSamples);
    // A ramp in steps of 37 that wraps within short's range: sample 540 is 9980, sample 541 is
    // -9983.
    for (int i = 0; i < kSamples; ++i) samples[size_t(i)] = short((i * 37) % 20000 - 10000);
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(wav.c_str(), SFM_WRITE, &info);
    if (file == nullptr || sf_write_short(file, samples.data(), kSamples) != kSamples) {
        std::fprintf(stderr, "cannot write %s\n", wav.c_str());
        return 1;
    }
    // Closing finishes the WAV on disk before the player opens it.
    sf_close(file);

    // Repeats the width and height options below; change them together.
    constexpr kivo::test::Size kSize{32, 18};
    kivo::test::Vlc vlc({"--kivo-plugin=halo_trace", "--kivo-width=32", "--kivo-height=18", "--kivo-fps=30"});
    if (vlc.get() == nullptr) {
        std::fprintf(stderr, "libvlc did not start\n");
        return 1;
    }
    // Declared after vlc, so it is released first, while the libvlc instance still exists.
    kivo::test::Player player(vlc.get(), wav, kSize);
    player.start();
    // Also stops the player, on a timeout too, so the log is read after playback.
    const bool ended = player.wait_for_end();
    const std::string log = vlc.log();
    const std::vector<kivo::test::ModuleRun> runs = kivo::test::module_runs(log);
    // An empty run list is reported here as well, so runs.front() below has an element.
    const std::string wrong = kivo::test::not_the_module(runs, module);
    if (!wrong.empty()) {
        std::fprintf(stderr, "%s\n%s\n", wrong.c_str(), log.c_str());
        return 1;
    }
    const fs::path used = plugins / "libhalo_trace.so";
    // The library is compared as text, while the module's path may also match as the same file:
    // the folder argument must be spelled as the module logs it.
    if (!ended || player.frames().empty() || runs.front().library != used.string()) {
        std::fprintf(stderr, "the installed module did not draw with %s (ended: %d, frames: %zu, library: %s):\n%s\n",
                     used.c_str(), int(ended), player.frames().size(), runs.front().library.c_str(), log.c_str());
        return 1;
    }
    std::printf("%s drew %zu frames with %s\n", module.c_str(), player.frames().size(), used.c_str());
    return 0;
}
