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

// What VLC's video output does with the module's pictures: it shows each in turn;
// it shows the last one shown again while no next one is due (at the end, and
// whenever the next is late); and when it first runs it takes the first two
// pictures together and leaves out the first unseen if the second is already due
// (VLC 3's first-picture rule, which --no-drop-late-frames does not govern).
// Anything else, a picture out of order, changed or missing, is the module's.
struct Shown {
    std::string fault;  // empty when the pictures are kviz's frames as VLC shows them
    bool first_left_out = false;
};

Shown compare_shown(const Frames& got, const Frames& expected) {
    Shown shown;
    size_t next = 0;  // the next of kviz's frames to be shown
    for (size_t i = 0; i < got.size(); ++i) {
        if (next < expected.size() && got[i] == expected[next]) {
            ++next;
        } else if (next > 0 && got[i] == expected[next - 1]) {
            // shown again
        } else if (i == 0 && expected.size() > 1 && got[0] == expected[1]) {
            shown.first_left_out = true;
            next = 2;
        } else {
            shown.fault = "picture " + std::to_string(i) + " of " + std::to_string(got.size()) + " is neither frame " +
                          std::to_string(next) + " of kviz's nor the frame before it again";
            return shown;
        }
    }
    if (next < expected.size())
        shown.fault = "the pictures end at frame " + std::to_string(next) + " of kviz's " + std::to_string(expected.size());
    return shown;
}

// The run of the module that drew the sound at `rate`, or a run that says why there is none.
kivo::test::ModuleRun run_at(const std::vector<kivo::test::ModuleRun>& runs, int rate) {
    for (const kivo::test::ModuleRun& run : runs)
        if (run.rate == rate) return run;
    return {"(none)", "(none)", rate, -1};
}

// Holds a player's pictures to kviz's frames. A missing first picture is VLC's
// doing only when the module itself drew every frame, so its own count must be
// kviz's; the output says when the first was left out.
void expect_kviz_frames(const Frames& got, const Frames& expected, const kivo::test::ModuleRun& run,
                        const std::string& log) {
    EXPECT_EQ(run.drawn, static_cast<long long>(expected.size())) << "the frames the module says it drew\n" << log;
    const Shown shown = compare_shown(got, expected);
    EXPECT_EQ(shown.fault, "") << log;
    if (shown.fault.empty() && shown.first_left_out && run.drawn == static_cast<long long>(expected.size()))
        std::printf("VLC left out the first picture unseen (its first-picture rule); the module drew all %lld frames, "
                    "and the %zu shown after it are kviz's\n",
                    run.drawn, expected.size() - 1);
}

// This build's module, which every test must have run.
const fs::path kBuildModule = fs::path(KIVO_VLC_PLUGIN_DIR) / "libkivo_plugin.so";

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
            const std::string log = vlc.log();
            const auto runs = kivo::test::module_runs(log);
            ASSERT_EQ(kivo::test::not_the_module(runs, kBuildModule), "");
            expect_kviz_frames(player.frames(), expected, run_at(runs, c.rate), log);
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
    const std::string log = vlc.log();
    const auto runs = kivo::test::module_runs(log);
    ASSERT_EQ(kivo::test::not_the_module(runs, kBuildModule), "");
    ASSERT_EQ(runs.size(), 2u) << log;
    Player* players[2] = {&first, &second};
    const int rates[2] = {48000, 44100};
    for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE(wavs[p].filename().string());
        const Frames expected = kviz_frames(plugin, wavs[p], kSize, kFps, folder / std::to_string(p));
        expect_kviz_frames(players[p]->frames(), expected, run_at(runs, rates[p]), log);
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
        ASSERT_EQ(kivo::test::not_the_module(kivo::test::module_runs(log), kBuildModule), "");
        const size_t line = log.find("cannot draw with the kivo-viz plug-in " + c.option);
        ASSERT_NE(line, std::string::npos) << log;
        EXPECT_NE(log.substr(line, log.find('\n', line) - line).find(c.reason), std::string::npos) << log;
    }
    unsetenv("KIVO_VIZ_PLUGIN_PATH");
}

}  // namespace
