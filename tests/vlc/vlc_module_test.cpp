// The VLC module, driven through libvlc as a player embeds it: video
// callbacks in RGBA, no sound device, four times normal speed. The frames are
// kviz render's, byte for byte; two players of one plug-in each draw their
// own; a plug-in that cannot load is a message, not a crash.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "vlc/vlc_player.h"
#include "kviz/kviz_support.h"
#include "kviz/png_io.h"

namespace {

namespace fs = std::filesystem;
using kivo::test::Frames;
using kivo::test::Player;
using kivo::test::Size;
using kivo::test::Vlc;
using kivo::test::first_difference;
using kivo::test::write_pcm16_wav;

Frames kviz_frames(const std::string& plugin, const fs::path& wav, Size size, int32_t fps, const fs::path& folder) {
    const fs::path png_folder = folder / ("kviz-" + plugin);
    const kivo::test::RunResult kviz = kivo::test::run_kviz({"render", plugin, "-i", wav.string(), "-o",
                                                             png_folder.string(), "--size",
                                                             std::to_string(size.width) + "x" + std::to_string(size.height),
                                                             "--fps", std::to_string(fps)});
    EXPECT_EQ(kviz.exit_code, 0) << kviz.err;
    Frames frames;
    for (const std::string& name : kivo::test::files_in(png_folder))
        frames.push_back(kivo::kviz::read_png(png_folder / name).pixels);
    return frames;
}

// VLC's output shows the last picture again at the end; those repeats are not the module's.
Frames without_trailing_repeats(Frames frames, size_t expected) {
    while (frames.size() > expected && frames.size() >= 2 && frames.back() == frames[frames.size() - 2]) frames.pop_back();
    return frames;
}

std::vector<std::string> plugin_options(const std::string& plugin, Size size, int32_t fps) {
    return {"--kivo-plugin=" + plugin, "--kivo-width=" + std::to_string(size.width),
            "--kivo-height=" + std::to_string(size.height), "--kivo-fps=" + std::to_string(fps)};
}

class VlcSession : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("VLC_PLUGIN_PATH", KIVO_VLC_PLUGIN_DIR, 1);
        // The module's own search finds this build's plug-ins from the build tree.
        unsetenv("KIVO_VIZ_PLUGIN_PATH");
    }
};
const auto* const gSession = ::testing::AddGlobalTestEnvironment(new VlcSession);

// ---------------------------------------------------------------------------

struct IdentityCase {
    const char* what;
    int32_t rate;
    int32_t channels;
    int64_t frames;  // sample frames in the file; not a whole number of video frames
    int32_t fps;
    Size size;
};

constexpr IdentityCase kIdentityCases[] = {
    {"stereo 48 kHz at 30 fps", 48000, 2, 24000 + 123, 30, {64, 36}},
    {"mono 44.1 kHz at 44 fps, odd size", 44100, 1, 22050 + 7, 44, {47, 29}},
};

TEST(VlcFrames, SameBytesAsKvizRenderForEveryPlugin) {
    for (const IdentityCase& c : kIdentityCases) {
        const fs::path folder = kivo::test::scratch_folder(std::to_string(c.rate) + "_" + std::to_string(c.channels));
        const fs::path wav = folder / "song.wav";
        write_pcm16_wav(wav, c.rate, c.channels, c.frames);
        for (const std::string& plugin : kivo::test::built_plugins()) {
            SCOPED_TRACE(std::string(c.what) + ", " + plugin);
            const Frames expected = kviz_frames(plugin, wav, c.size, c.fps, folder);
            // Every block of the file, the partial last one included.
            ASSERT_EQ(int64_t(expected.size()), (c.frames * c.fps + c.rate - 1) / c.rate);
            Vlc vlc(plugin_options(plugin, c.size, c.fps));
            ASSERT_NE(vlc.get(), nullptr);
            Player player(vlc.get(), wav, c.size);
            player.start();
            ASSERT_TRUE(player.wait_for_end()) << vlc.log();
            const Frames got = without_trailing_repeats(player.frames(), expected.size());
            EXPECT_EQ(got.size(), expected.size()) << vlc.log();
            EXPECT_EQ(first_difference(got, expected), -1);
        }
    }
}

// Two players of one plug-in in one process, at the same time: each module
// loads its own copy of the library, so glow_line's trail is each player's own.
TEST(VlcPlayers, TwoPlayersOfOnePluginEachGiveKvizsFrames) {
    constexpr Size kSize{40, 24};
    constexpr int32_t kFps = 30;
    const std::string plugin = "glow_line";
    const fs::path folder = kivo::test::scratch_folder("two_players");
    const fs::path wavs[2] = {folder / "first.wav", folder / "second.wav"};
    write_pcm16_wav(wavs[0], 48000, 2, 48000);
    write_pcm16_wav(wavs[1], 44100, 1, 44100 - 11);
    Vlc vlc(plugin_options(plugin, kSize, kFps));
    ASSERT_NE(vlc.get(), nullptr);
    Player first(vlc.get(), wavs[0], kSize), second(vlc.get(), wavs[1], kSize);
    first.start();
    second.start();
    ASSERT_TRUE(first.wait_for_end()) << vlc.log();
    ASSERT_TRUE(second.wait_for_end()) << vlc.log();
    Player* players[2] = {&first, &second};
    for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE(wavs[p].filename().string());
        const Frames expected = kviz_frames(plugin, wavs[p], kSize, kFps, folder / std::to_string(p));
        const Frames got = without_trailing_repeats(players[p]->frames(), expected.size());
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_EQ(first_difference(got, expected), -1);
    }
}

// A plug-in library that has gone by the time the player starts: VLC says which
// file and why, and the sound plays on without pictures.
TEST(VlcFailures, ALibraryThatIsGoneGivesAnErrorNamingIt) {
    const fs::path folder = kivo::test::scratch_folder("gone");
    const fs::path wav = folder / "song.wav";
    write_pcm16_wav(wav, 48000, 2, 12000);
    const struct {
        const char* what;
        std::string option;
        std::string reason;
    } cases[] = {
        {"by path", (folder / "libgone_line.so").string(), "no plug-in file at " + (folder / "libgone_line.so").string()},
        {"by name", "gone_line", "libgone_line.so"},
    };
    fs::copy_file(kivo::test::plugin_path("glow_line"), folder / "libgone_line.so");
    setenv("KIVO_VIZ_PLUGIN_PATH", folder.c_str(), 1);
    fs::remove(folder / "libgone_line.so");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Vlc vlc(plugin_options(c.option, {32, 18}, 30));
        ASSERT_NE(vlc.get(), nullptr);
        Player player(vlc.get(), wav, {32, 18});
        player.start();
        EXPECT_TRUE(player.wait_for_end()) << vlc.log();
        EXPECT_TRUE(player.frames().empty());
        const std::string log = vlc.log();
        const size_t line = log.find("cannot draw with the kivo-viz plug-in " + c.option);
        ASSERT_NE(line, std::string::npos) << log;
        EXPECT_NE(log.substr(line, log.find('\n', line) - line).find(c.reason), std::string::npos) << log;
    }
    unsetenv("KIVO_VIZ_PLUGIN_PATH");
}

}  // namespace
