// The kivo-viz Visualiser source inside libobs itself: every frame a view of
// the source shows is the frame kviz renders from the same blocks, in order;
// two sources of one plug-in each draw their own; a plug-in that cannot load
// shows a frame that says so; the followed source is found when it appears
// late and kept when it is renamed.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "kivo/music_signal.h"
#include "kviz/kviz_support.h"
#include "kviz/png_io.h"
#include "obs_session.h"

namespace {

namespace fs = std::filesystem;
using namespace kivo::test::obs;

constexpr int32_t kMusicSeconds = 3;
// After the music, the source plays silence of its own; kviz is given as much.
constexpr int32_t kSilenceSeconds = 2;
constexpr double kWaitAfterMusic = 1.0;
// OBS shows a frame per tick, and may show one twice and pass over the next.
constexpr double kLeastShare = 0.9;
constexpr const char* kBrokenPlugin = "broken_render";

fs::path session_folder() {
    static const fs::path folder = fs::temp_directory_path() / ("kivo-obs-test-" + std::to_string(getpid()));
    return folder;
}

class ObsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        fs::remove_all(session_folder());
        const fs::path extra = session_folder() / "plugins";
        fs::create_directories(extra);
        fs::copy_file(fs::path(KIVO_TEST_FIXTURE_DIR) / "libfixture_missing_render.so",
                      extra / ("lib" + std::string(kBrokenPlugin) + ".so"));
        setenv("KIVO_VIZ_PLUGIN_PATH", extra.c_str(), 1);
        std::string why;
        ASSERT_TRUE(start_obs(why)) << why;
    }
    void TearDown() override {
        stop_obs();
        fs::remove_all(session_folder());
    }
};

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new ObsEnvironment);

kivo::host::StereoBlock music(uint32_t seed) {
    return kivo::host::music(kivo::host::test_music(seed), kMusicSeconds * kRate);
}

// The music and the silence after it, as a float WAV that kviz reads sample for sample.
fs::path write_wav(const kivo::host::StereoBlock& sound, const std::string& name) {
    std::vector<float> interleaved;
    for (size_t i = 0; i < sound.left.size(); ++i) {
        interleaved.push_back(sound.left[i]);
        interleaved.push_back(sound.right[i]);
    }
    interleaved.resize(interleaved.size() + size_t(kSilenceSeconds) * kRate * 2, 0.0f);
    const fs::path file = session_folder() / (name + ".wav");
    kivo::test::write_audio(file, kRate, 2, interleaved, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    return file;
}

// kviz's frames of the plug-in over the file, as hashes.
std::vector<uint64_t> kviz_frames(const std::string& plugin, const fs::path& wav) {
    const fs::path folder = session_folder() / ("kviz-" + plugin + "-" + wav.stem().string());
    const kivo::test::RunResult run =
        kivo::test::run_kviz({"render", plugin, "-i", wav.string(), "-o", folder.string(), "--size",
                              std::to_string(kWidth) + "x" + std::to_string(kHeight), "--fps", std::to_string(kFps)});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<uint64_t> hashes;
    for (const std::string& file : kivo::test::files_in(folder)) {
        const kivo::kviz::RgbaImage image = kivo::kviz::read_png(folder / file);
        hashes.push_back(frame_hash(image.pixels.data(), image.pixels.size()));
    }
    return hashes;
}

uint64_t blank_hash() {
    static const uint64_t hash = [] {
        const std::vector<uint8_t> zero(size_t(kWidth) * kHeight * 4, 0);
        return frame_hash(zero.data(), zero.size());
    }();
    return hash;
}

// Checks that the frames shown are kviz's, in order: before the first, only
// the empty view; after it, each a frame of kviz's at or after the last one
// matched. Returns how many of kviz's first `counted` frames were shown.
size_t expect_in_order(const std::vector<uint64_t>& shown, const std::vector<uint64_t>& expected, size_t counted) {
    size_t at = 0;
    while (at < shown.size() && shown[at] == blank_hash()) ++at;
    std::set<size_t> seen;
    size_t last = 0;
    for (; at < shown.size(); ++at) {
        if (at > 0 && shown[at] == shown[at - 1]) continue;
        const auto found = std::find(expected.begin() + std::ptrdiff_t(last), expected.end(), shown[at]);
        if (found == expected.end()) {
            ADD_FAILURE() << "shown frame " << at << " of " << shown.size() << " is none of kviz's frames from "
                          << last << " on (" << seen.size() << " matched before it)";
            return seen.size();
        }
        last = size_t(found - expected.begin());
        if (last < counted) seen.insert(last);
    }
    return seen.size();
}

void expect_exact(const std::string& what, const std::vector<uint64_t>& shown, const std::vector<uint64_t>& expected) {
    SCOPED_TRACE(what);
    const size_t counted = size_t(kMusicSeconds) * kFps;
    ASSERT_GE(expected.size(), counted);
    const size_t matched = expect_in_order(shown, expected, counted);
    std::printf("%s: %zu of the music's %zu frames shown, all exact (%zu frames from OBS)\n", what.c_str(), matched,
                counted, shown.size());
    EXPECT_GE(double(matched), kLeastShare * double(counted));
}

void wait_following(const std::string& source, const std::string& sound) {
    ASSERT_TRUE(wait_for_log("'" + source + "': following '" + sound + "'", 5.0)) << source << " never followed " << sound;
}

TEST(ObsSource, EveryPluginFrameForFrameAsKviz) {
    const kivo::host::StereoBlock sound = music(1);
    const fs::path wav = write_wav(sound, "every-plugin");
    SourcePtr player(create_sound_source("music"));
    std::vector<SourcePtr> sources;
    std::vector<std::unique_ptr<FrameRecorder>> recorders;
    const std::vector<std::string> plugins = kivo::test::built_plugins();
    for (const std::string& plugin : plugins) {
        sources.emplace_back(create_visualiser("viz-" + plugin, plugin, "music"));
        recorders.push_back(std::make_unique<FrameRecorder>(sources.back().get()));
    }
    for (const std::string& plugin : plugins) wait_following("viz-" + plugin, "music");
    play(player.get(), sound.left, sound.right);
    std::this_thread::sleep_for(std::chrono::duration<double>(kWaitAfterMusic));
    std::vector<std::vector<uint64_t>> shown;
    for (auto& recorder : recorders) shown.push_back(recorder->hashes());
    recorders.clear();
    sources.clear();
    for (size_t i = 0; i < plugins.size(); ++i) expect_exact(plugins[i], shown[i], kviz_frames(plugins[i], wav));
}

// Each source loads a copy of its own, so neither moves the other's
// animation on; the followed source renamed halfway is kept, its new name in the settings.
TEST(ObsSource, TwoSourcesOfOnePluginEachDrawTheirOwnThroughARename) {
    const std::string plugin = "halo_trace";
    const kivo::host::StereoBlock sound = music(2);
    const fs::path wav = write_wav(sound, "two-sources");
    SourcePtr player(create_sound_source("song"));
    SourcePtr first(create_visualiser("first", plugin, "song"));
    SourcePtr second(create_visualiser("second", plugin, "song"));
    auto first_frames = std::make_unique<FrameRecorder>(first.get());
    auto second_frames = std::make_unique<FrameRecorder>(second.get());
    wait_following("first", "song");
    wait_following("second", "song");
    std::thread playing([&] { play(player.get(), sound.left, sound.right); });
    std::this_thread::sleep_for(std::chrono::milliseconds(kMusicSeconds * 1000 / 2));
    obs_source_set_name(player.get(), "song renamed");
    playing.join();
    std::this_thread::sleep_for(std::chrono::duration<double>(kWaitAfterMusic));
    const std::vector<uint64_t> first_shown = first_frames->hashes();
    const std::vector<uint64_t> second_shown = second_frames->hashes();
    first_frames.reset();
    second_frames.reset();
    for (obs_source_t* source : {first.get(), second.get()}) {
        obs_data_t* settings = obs_source_get_settings(source);
        EXPECT_STREQ(obs_data_get_string(settings, "audio_source"), "song renamed");
        obs_data_release(settings);
    }
    const std::vector<uint64_t> expected = kviz_frames(plugin, wav);
    expect_exact("first", first_shown, expected);
    expect_exact("second", second_shown, expected);
}

struct Unloadable {
    const char* name;
    const char* plugin;
    const char* reason;  // in the log line
};

void PrintTo(const Unloadable& c, std::ostream* out) { *out << c.name; }

class UnloadablePlugin : public ::testing::TestWithParam<Unloadable> {};

// The message frame stays until another plug-in is chosen, which then draws.
TEST_P(UnloadablePlugin, ShowsAMessageFrameAndLogsWhy) {
    const Unloadable& c = GetParam();
    const std::string name = std::string("unloadable-") + c.name;
    SourcePtr source(create_visualiser(name, c.plugin, ""));
    FrameRecorder recorder(source.get());
    ASSERT_TRUE(wait_for_log("'" + name + "': cannot load the plug-in '" + c.plugin + "'", 5.0));
    bool logged_reason = false;
    for (const std::string& line : log_lines())
        logged_reason = logged_reason || (line.find(name) != std::string::npos && line.find(c.reason) != std::string::npos);
    EXPECT_TRUE(logged_reason) << "no log line gives the reason '" << c.reason << "'";

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<uint8_t> message = recorder.last_frame();
    ASSERT_FALSE(message.empty());
    std::set<uint32_t> colours;
    bool opaque = true;
    for (size_t i = 0; i < message.size(); i += 4) {
        colours.insert(uint32_t(message[i]) | uint32_t(message[i + 1]) << 8 | uint32_t(message[i + 2]) << 16);
        opaque = opaque && message[i + 3] == 255;
    }
    EXPECT_TRUE(opaque);
    EXPECT_GE(colours.size(), 2u) << "the message frame holds no text";

    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "plugin", "column_meter");
    obs_source_update(source.get(), settings);
    obs_data_release(settings);
    ASSERT_TRUE(wait_for_log("'" + name + "': column_meter at", 5.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_NE(recorder.last_frame(), message) << "choosing a plug-in that loads did not replace the message";
}

INSTANTIATE_TEST_SUITE_P(Obs, UnloadablePlugin,
                         ::testing::Values(Unloadable{"missing", "no_such_plugin", "no plug-in named 'no_such_plugin'"},
                                           Unloadable{"broken", kBrokenPlugin,
                                                      "lacks the entry point kivo_viz_render"}),
                         [](const ::testing::TestParamInfo<Unloadable>& info) { return std::string(info.param.name); });

// A source that follows a name nobody has yet shows the silent picture, and
// takes the sound once a source of that name appears.
TEST(ObsSource, FindsAnAudioSourceThatAppearsLate) {
    SourcePtr source(create_visualiser("early", "glow_line", "late"));
    FrameRecorder recorder(source.get());
    ASSERT_TRUE(wait_for_log("'early': waiting for 'late'", 5.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const std::vector<uint64_t> before = recorder.hashes();
    ASSERT_FALSE(before.empty());
    EXPECT_NE(before.back(), blank_hash()) << "nothing shown while the sound is missing";

    SourcePtr player(create_sound_source("late"));
    wait_following("early", "late");
    const kivo::host::StereoBlock sound = kivo::host::music(kivo::host::test_music(3), kRate);
    play(player.get(), sound.left, sound.right);
    const std::vector<uint64_t> after = recorder.hashes();
    const std::set<uint64_t> moving(after.begin() + std::ptrdiff_t(before.size()), after.end());
    EXPECT_GE(moving.size(), size_t(kFps / 2)) << "the picture does not follow the sound";
}

}  // namespace
