// The kivo-viz Visualiser source inside libobs itself: every frame a view of
// the source shows is the frame kviz renders from the same blocks, in order;
// two sources of one plug-in each draw their own; a plug-in that cannot load
// shows a frame that says so; the followed source is found when it appears
// late, kept when it is renamed and found again when it comes back; a source
// nobody sees draws nothing and, shown again, starts afresh; settings given
// again unchanged restart nothing. The source's trace shows every init of its
// plug-in and every frame it draws, with its checksum: the plug-in must have
// drawn every block as kviz does, while OBS's views need only show some of
// those frames, each exact and in order.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sndfile.h>
#include <unistd.h>

#include <obs-module.h>
#include <util/platform.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "kivo/music_signal.h"
#include "kivo/trace_log.h"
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
// OBS shows a source's frame per tick of a view, may show one twice, and passes
// over frames that come late, as many do on a busy machine: it promises no
// share (33 of 90 at the least, seen at a load of 50 on 15 cores). So many
// shown, each exact and in order, prove that the picture moves.
constexpr double kLeastShownShare = 0.1;
constexpr const char* kBrokenPlugin = "broken_render";

fs::path session_folder() {
    static const fs::path folder = fs::temp_directory_path() / ("kivo-obs-test-" + std::to_string(getpid()));
    return folder;
}

fs::path trace_file() { return session_folder() / "trace.txt"; }

// The lines a source has traced so far, its name taken off the front.
std::vector<std::string> trace_of(const std::string& source) {
    const std::string prefix = "'" + source + "' ";
    std::vector<std::string> lines;
    std::ifstream in(trace_file());
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
    return lines;
}

size_t count_of(const std::vector<std::string>& lines, const std::string& start) {
    return size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; }));
}

// A frame a source drew, as its trace gives it.
struct DrawnFrame {
    int64_t frame = 0;
    int64_t first = 0;
    int32_t count = 0;
    bool silent = false;
    uint64_t checksum = 0;
};

// The frames a source drew since its plug-in's last init, in the order drawn.
std::vector<DrawnFrame> drawn_since_init(const std::string& source) {
    std::vector<DrawnFrame> drawn;
    for (const std::string& line : trace_of(source)) {
        if (line.rfind("init ", 0) == 0) drawn.clear();
        if (line.rfind("frame ", 0) != 0) continue;
        DrawnFrame f;
        long long frame = 0, first = 0;
        unsigned long long checksum = 0;
        const size_t sum = line.find(" checksum ");
        if (std::sscanf(line.c_str(), "frame %lld block %lld+%d", &frame, &first, &f.count) != 3 ||
            sum == std::string::npos || std::sscanf(line.c_str() + sum, " checksum %llx", &checksum) != 1) {
            ADD_FAILURE() << source << "'s trace has a frame line without its block or checksum: " << line;
            continue;
        }
        f.frame = frame;
        f.first = first;
        f.silent = line.find(" silent") != std::string::npos;
        f.checksum = checksum;
        drawn.push_back(f);
    }
    return drawn;
}

// The silent blocks a source drew since its plug-in's last init, before the
// first block of sound: the source plays silence of its own from a quarter
// second after it starts waiting, and a slow start of the test's music meets some.
size_t silent_lead(const std::string& source) {
    const std::vector<DrawnFrame> drawn = drawn_since_init(source);
    const auto sound = std::find_if(drawn.begin(), drawn.end(), [](const DrawnFrame& f) { return !f.silent; });
    return size_t(sound - drawn.begin());
}

// Waits up to `seconds` until the source has traced `count` lines beginning with `start`.
bool wait_for_trace(const std::string& source, const std::string& start, size_t count, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (count_of(trace_of(source), start) >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The date a frame or message line gives after " at ".
uint64_t traced_date(const std::string& line) {
    const size_t at = line.rfind(" at ");
    return at == std::string::npos ? 0 : std::stoull(line.substr(at + 4));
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
        setenv("KIVO_VIZ_TRACE", trace_file().c_str(), 1);
        std::string why;
        ASSERT_TRUE(start_obs(why)) << why;
    }
    void TearDown() override {
        stop_obs();
        if (std::getenv("KIVO_OBS_TEST_KEEP") == nullptr) fs::remove_all(session_folder());
    }
};

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new ObsEnvironment);

kivo::host::StereoBlock music(uint32_t seed) {
    return kivo::host::music(kivo::host::test_music(seed), kMusicSeconds * kRate);
}

// The music and the silence after it, as a float WAV that kviz reads sample for
// sample, after `lead_blocks` blocks of silence where the source drew as many
// before the music came.
fs::path write_wav(const kivo::host::StereoBlock& sound, const std::string& name, size_t lead_blocks = 0) {
    std::vector<float> interleaved(lead_blocks * size_t(kRate / kFps) * 2, 0.0f);
    for (size_t i = 0; i < sound.left.size(); ++i) {
        interleaved.push_back(sound.left[i]);
        interleaved.push_back(sound.right[i]);
    }
    interleaved.resize(interleaved.size() + size_t(kSilenceSeconds) * kRate * 2, 0.0f);
    const fs::path file = session_folder() / (name + ".wav");
    kivo::test::write_audio(file, kRate, 2, interleaved, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    return file;
}

// kviz's frames of the plug-in over the file, as checksums.
std::vector<uint64_t> kviz_frames(const std::string& plugin, const fs::path& wav) {
    const fs::path folder = session_folder() / ("kviz-" + plugin + "-" + wav.stem().string());
    const kivo::test::RunResult run =
        kivo::test::run_kviz({"render", plugin, "-i", wav.string(), "-o", folder.string(), "--size",
                              std::to_string(kWidth) + "x" + std::to_string(kHeight), "--fps", std::to_string(kFps)});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<uint64_t> checksums;
    for (const std::string& file : kivo::test::files_in(folder)) {
        const kivo::kviz::RgbaImage image = kivo::kviz::read_png(folder / file);
        checksums.push_back(kivo::host::frame_checksum(image.pixels.data(), image.pixels.size()));
    }
    return checksums;
}

uint64_t blank_hash() {
    static const uint64_t hash = [] {
        const std::vector<uint8_t> zero(size_t(kWidth) * kHeight * 4, 0);
        return kivo::host::frame_checksum(zero.data(), zero.size());
    }();
    return hash;
}

// Checks that the frames shown are kviz's, in order: before the first, only
// the empty view (or `stale`, a frame from before the plug-in started afresh);
// after it, each a frame of kviz's at or after the last one matched. Returns
// how many of kviz's `counted` frames from `from` on were shown.
size_t expect_in_order(const std::vector<uint64_t>& shown, const std::vector<uint64_t>& expected, size_t from,
                       size_t counted, uint64_t stale) {
    size_t at = 0;
    while (at < shown.size() && (shown[at] == blank_hash() || (stale != 0 && shown[at] == stale))) ++at;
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
        if (last >= from && last < from + counted) seen.insert(last);
    }
    return seen.size();
}

// What the source promises, from its trace: since its plug-in's last init it
// drew every block in turn, each once and kRate / kFps samples long (the count
// begins again at 0 where sound follows its own silence), the music's all
// among them, and each frame is kviz's frame of the same place in the sound.
// Empty when so, else the first fault.
std::string drawn_fault(const std::vector<DrawnFrame>& drawn, const std::vector<uint64_t>& expected, size_t wanted) {
    for (size_t i = 0; i < drawn.size(); ++i) {
        const DrawnFrame& f = drawn[i];
        const std::string which = "drawn frame " + std::to_string(i) + " (frame " + std::to_string(f.frame) +
                                  ", block " + std::to_string(f.first) + "+" + std::to_string(f.count) + ")";
        const bool counted_on = i > 0 && f.frame == drawn[i - 1].frame + 1 && f.first == drawn[i - 1].first + drawn[i - 1].count;
        const bool begun_again = f.frame == 0 && f.first == 0;
        if (!counted_on && !begun_again) return which + " does not follow the block before it";
        if (f.count != kRate / kFps) return which + " is not a whole frame's block";
        if (i < expected.size() && f.checksum != expected[i]) return which + " is not kviz's frame " + std::to_string(i);
    }
    if (drawn.size() < wanted)
        return "only " + std::to_string(drawn.size()) + " frames drawn of the " + std::to_string(wanted) +
               " up to the music's end";
    return "";
}

// The plug-in drew the music's frames as kviz does, after `lead` silent ones;
// the frames OBS showed are kviz's in order, enough of them to see it move.
void expect_exact(const std::string& what, const std::string& source, const std::vector<uint64_t>& shown,
                  const std::vector<uint64_t>& expected, size_t lead = 0, uint64_t stale = 0) {
    SCOPED_TRACE(what);
    const size_t counted = size_t(kMusicSeconds) * kFps;
    ASSERT_GE(expected.size(), lead + counted);
    const std::vector<DrawnFrame> drawn = drawn_since_init(source);
    const std::string fault = drawn_fault(drawn, expected, lead + counted);
    EXPECT_EQ(fault, "") << "in the trace of " << source;
    const size_t matched = expect_in_order(shown, expected, lead, counted, stale);
    std::printf("%s: the plug-in drew the music's %zu frames %s kviz does (%zu frames since its init); OBS showed %zu "
                "of them, all exact and in order%s (%zu frames from OBS)\n",
                what.c_str(), counted, fault.empty() ? "as" : "NOT as", drawn.size(), matched,
                matched < counted ? (", passing over " + std::to_string(counted - matched)).c_str() : "",
                shown.size());
    EXPECT_GE(double(matched), kLeastShownShare * double(counted)) << "OBS showed too few frames to see the picture move";
}

void wait_following(const std::string& source, const std::string& sound) {
    ASSERT_TRUE(wait_for_log("'" + source + "': following '" + sound + "'", 5.0)) << source << " never followed " << sound;
}

// Following its sound and shown in a view: from here on, the next sound is the start of its picture.
void wait_ready(const std::string& source, const std::string& sound) {
    wait_following(source, sound);
    ASSERT_TRUE(wait_for_trace(source, "shown", 1, 5.0)) << source << " was never seen shown";
}

// The environment refuses to run the tests unless libobs loaded this build's
// module alone; a second copy of it mapped from elsewhere, as one installed in
// OBS's plug-in folders would be, is refused with both paths named.
TEST(ObsSession, TellsAnotherCopyOfTheModuleFromTheBuilds) {
    std::string why;
    ASSERT_TRUE(loaded_build_module(build_module(), why)) << why;
    const fs::path other = session_folder() / "installed" / fs::path(KIVO_OBS_MODULE).filename();
    fs::create_directories(other.parent_path());
    fs::copy_file(KIVO_OBS_MODULE, other);
    void* copy = dlopen(other.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(copy, nullptr) << dlerror();
    EXPECT_FALSE(loaded_build_module(build_module(), why));
    EXPECT_NE(why.find(fs::canonical(other).string()), std::string::npos) << why;
    EXPECT_NE(why.find(fs::canonical(KIVO_OBS_MODULE).string()), std::string::npos) << why;
    dlclose(copy);
}

TEST(ObsSource, EveryPluginFrameForFrameAsKviz) {
    const kivo::host::StereoBlock sound = music(1);
    SourcePtr player(create_sound_source("music"));
    std::vector<SourcePtr> sources;
    std::vector<std::unique_ptr<FrameRecorder>> recorders;
    const std::vector<std::string> plugins = kivo::test::built_plugins();
    for (const std::string& plugin : plugins) {
        sources.emplace_back(create_visualiser("viz-" + plugin, plugin, "music"));
        recorders.push_back(std::make_unique<FrameRecorder>(sources.back().get()));
    }
    for (const std::string& plugin : plugins) wait_ready("viz-" + plugin, "music");
    play(player.get(), sound.left, sound.right);
    std::this_thread::sleep_for(std::chrono::duration<double>(kWaitAfterMusic));
    std::vector<std::vector<uint64_t>> shown;
    for (auto& recorder : recorders) shown.push_back(recorder->hashes());
    recorders.clear();
    sources.clear();
    for (size_t i = 0; i < plugins.size(); ++i) {
        const size_t lead = silent_lead("viz-" + plugins[i]);
        expect_exact(plugins[i], "viz-" + plugins[i], shown[i], kviz_frames(plugins[i], write_wav(sound, "every-" + plugins[i], lead)), lead);
        EXPECT_EQ(count_of(trace_of("viz-" + plugins[i]), "init "), 1u) << plugins[i] << " was started more than once";
    }
}

// Each source loads a copy of its own, so neither moves the other's
// animation on; the followed source renamed halfway is kept, its new name in the settings.
TEST(ObsSource, TwoSourcesOfOnePluginEachDrawTheirOwnThroughARename) {
    const std::string plugin = "halo_trace";
    const kivo::host::StereoBlock sound = music(2);
    SourcePtr player(create_sound_source("song"));
    SourcePtr first(create_visualiser("first", plugin, "song"));
    SourcePtr second(create_visualiser("second", plugin, "song"));
    auto first_frames = std::make_unique<FrameRecorder>(first.get());
    auto second_frames = std::make_unique<FrameRecorder>(second.get());
    wait_ready("first", "song");
    wait_ready("second", "song");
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
    for (const auto& [name, shown] : {std::pair{"first", first_shown}, std::pair{"second", second_shown}}) {
        const size_t lead = silent_lead(name);
        expect_exact(name, name, shown, kviz_frames(plugin, write_wav(sound, std::string("two-") + name, lead)), lead);
        EXPECT_EQ(count_of(trace_of(name), "init "), 1u) << name << " was started more than once";
    }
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
    wait_ready("early", "late");
    const kivo::host::StereoBlock sound = kivo::host::music(kivo::host::test_music(3), kRate);
    play(player.get(), sound.left, sound.right);
    const std::vector<uint64_t> after = recorder.hashes();
    const std::set<uint64_t> moving(after.begin() + std::ptrdiff_t(before.size()), after.end());
    // Every block of the second of sound drawn; of those, OBS need show only enough to see the picture move.
    // The sound's blocks are those counted from its first on, up to its length; the silence after counts on.
    const auto heard = [] {
        const std::vector<DrawnFrame> drawn = drawn_since_init("early");
        const auto sound = std::find_if(drawn.begin(), drawn.end(), [](const DrawnFrame& f) { return !f.silent; });
        return size_t(std::count_if(sound, drawn.end(), [](const DrawnFrame& f) { return f.frame < kFps; }));
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (heard() < size_t(kFps) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(heard(), size_t(kFps)) << "the plug-in did not draw every block of the sound";
    std::printf("%zu different frames shown in the second of sound\n", moving.size());
    EXPECT_GE(double(moving.size()), kLeastShownShare * kFps) << "the picture does not follow the sound";
}

void set_visible(obs_sceneitem_t* item, bool visible) { obs_sceneitem_set_visible(item, visible); }

// A source in no view, then in a scene that is shown (nested in the scene a
// view shows) but as a hidden item, draws nothing: no render call, however
// long its sound plays. Shown, it draws; hidden again, it stops.
TEST(ObsSource, DrawsNothingWhileNobodySeesIt) {
    const std::string name = "unseen";
    SourcePtr player(create_sound_source("unseen-music"));
    SourcePtr source(create_visualiser(name, "platter_turn", "unseen-music"));
    wait_following(name, "unseen-music");
    const kivo::host::StereoBlock sound = kivo::host::music(kivo::host::test_music(7), kRate);
    play(player.get(), sound.left, sound.right);
    EXPECT_EQ(count_of(trace_of(name), "frame "), 0u) << "drawn while in no view";

    obs_scene_t* scene = obs_scene_create("unseen-scene");
    obs_sceneitem_t* item = obs_scene_add(scene, source.get());
    set_visible(item, false);
    obs_scene_t* outer = obs_scene_create("unseen-outer");
    obs_scene_add(outer, obs_scene_get_source(scene));
    {
        FrameRecorder recorder(obs_scene_get_source(outer));
        play(player.get(), sound.left, sound.right);
        EXPECT_EQ(count_of(trace_of(name), "frame "), 0u) << "drawn while its scene item was hidden";

        set_visible(item, true);
        play(player.get(), sound.left, sound.right);
        const size_t drawn = count_of(trace_of(name), "frame ");
        EXPECT_GE(drawn, size_t(kFps / 2)) << "not drawn while shown";

        set_visible(item, false);
        ASSERT_TRUE(wait_for_trace(name, "hidden", 1, 2.0)) << "never saw it hidden again";
        const size_t at_hiding = count_of(trace_of(name), "frame ");
        play(player.get(), sound.left, sound.right);
        EXPECT_EQ(count_of(trace_of(name), "frame "), at_hiding) << "drawn after it was hidden";
        std::printf("frames drawn: %zu while shown for a second, 0 in three seconds unseen\n", drawn);
    }
    obs_scene_release(outer);
    obs_scene_release(scene);
}

// Shown again, the plug-in starts afresh (an init in the trace) on the sound
// that comes from then on, and its frames are kviz's frames of that sound, as
// a fresh source's are: nothing of the sound before, or of its own state then.
TEST(ObsSource, ShownAgainStartsAfreshOnTheSoundOfNow) {
    const std::string plugin = "halo_trace";
    const std::string name = "again";
    SourcePtr player(create_sound_source("again-music"));
    SourcePtr source(create_visualiser(name, plugin, "again-music"));
    const kivo::host::StereoBlock before = kivo::host::music(kivo::host::test_music(5), kRate);
    uint64_t stale = 0;
    {
        FrameRecorder first(source.get());
        wait_ready(name, "again-music");
        play(player.get(), before.left, before.right);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::vector<uint64_t> shown = first.hashes();
        ASSERT_FALSE(shown.empty());
        stale = shown.back();
    }
    ASSERT_TRUE(wait_for_trace(name, "hidden", 1, 2.0));
    play(player.get(), before.left, before.right);  // unseen: not drawn, and not to be drawn later

    const kivo::host::StereoBlock sound = music(6);
    FrameRecorder second(source.get());
    ASSERT_TRUE(wait_for_trace(name, "init ", 2, 5.0)) << "shown again without a fresh start";
    play(player.get(), sound.left, sound.right);
    std::this_thread::sleep_for(std::chrono::duration<double>(kWaitAfterMusic));
    const std::vector<uint64_t> shown = second.hashes();
    const size_t lead = silent_lead(name);
    expect_exact("shown again", name, shown, kviz_frames(plugin, write_wav(sound, "shown-again", lead)), lead, stale);
    EXPECT_EQ(count_of(trace_of(name), "init "), 2u);
}

// A message frame and the frames of the plug-in chosen after it are dated on
// one timeline, that of the sound, even where the sound is dated ahead of the
// clock, as a media source's is: the plug-in's first frame is not dated later
// after the message than the time that passed between them, so OBS shows it
// when it comes rather than holding it back.
TEST(ObsSource, AMessageFrameAndTheNextPluginsFramesShareOneTimeline) {
    constexpr uint64_t kLead = 1'000'000'000;
    const std::string name = "dated";
    SourcePtr player(create_sound_source("dated-music"));
    SourcePtr source(create_visualiser(name, "no_such_plugin", "dated-music"));
    FrameRecorder recorder(source.get());
    wait_ready(name, "dated-music");
    const kivo::host::StereoBlock sound = kivo::host::music(kivo::host::test_music(8), 3 * kRate);
    std::thread playing([&] { play(player.get(), sound.left, sound.right, kLead); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The message again, now that the sound is heard: a new size redraws it.
    const uint64_t message_from = os_gettime_ns();
    obs_data_t* settings = obs_data_create();
    obs_data_set_int(settings, "width", kWidth - 2);
    obs_source_update(source.get(), settings);
    ASSERT_TRUE(wait_for_trace(name, "message ", 2, 5.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    obs_data_set_int(settings, "width", kWidth);
    obs_data_set_string(settings, "plugin", "column_meter");
    obs_source_update(source.get(), settings);
    obs_data_release(settings);
    ASSERT_TRUE(wait_for_trace(name, "frame ", 1, 5.0));
    const uint64_t first_seen = os_gettime_ns();
    playing.join();

    const std::vector<std::string> lines = trace_of(name);
    const auto message = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& l) { return l.rfind("message ", 0) == 0; });
    const auto frame = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("frame ", 0) == 0; });
    ASSERT_NE(message, lines.rend());
    ASSERT_NE(frame, lines.end());
    const int64_t dated_apart = int64_t(traced_date(*frame) - traced_date(*message));
    const int64_t passed = int64_t(first_seen - message_from);
    std::printf("the first frame is dated %.3f s after the message, %.3f s passed\n", double(dated_apart) / 1e9,
                double(passed) / 1e9);
    EXPECT_LE(dated_apart, passed + int64_t(2 * 1'000'000'000 / kFps))
        << *message << " / " << *frame << ": the plug-in's frames are dated ahead of the message's";
}

struct DialogEdit {
    const char* name;
    const char* key;  // the setting changed while the dialog is open; none: opened and cancelled
    long long value;
};

void PrintTo(const DialogEdit& c, std::ostream* out) { *out << c.name; }

class CancelledDialog : public ::testing::TestWithParam<DialogEdit> {};

// OBS's properties dialog applies each edit at once and, when cancelled, gives
// the source its old settings back: the plug-in is not started again, whatever
// was edited, and goes on drawing.
TEST_P(CancelledDialog, StartsNothingAgain) {
    const DialogEdit& c = GetParam();
    const std::string name = std::string("dialog-") + c.name;
    SourcePtr player(create_sound_source(name + "-music"));
    SourcePtr source(create_visualiser(name, "silk_flow", name + "-music"));
    FrameRecorder recorder(source.get());
    wait_ready(name, name + "-music");
    const kivo::host::StereoBlock sound = kivo::host::music(kivo::host::test_music(9), 3 * kRate);
    std::thread playing([&] { play(player.get(), sound.left, sound.right); });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));

    obs_data_t* settings = obs_source_get_settings(source.get());
    obs_data_t* old = obs_data_create();
    obs_data_apply(old, settings);
    if (c.key != nullptr) {
        obs_data_t* edit = obs_data_create();
        obs_data_set_int(edit, c.key, c.value);
        obs_source_update(source.get(), edit);
        obs_data_release(edit);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // What the dialog's Cancel does.
    obs_data_clear(settings);
    obs_source_update(source.get(), old);
    obs_data_release(old);
    obs_data_release(settings);
    const size_t frames_then = count_of(trace_of(name), "frame ");
    playing.join();

    const std::vector<std::string> lines = trace_of(name);
    EXPECT_EQ(count_of(lines, "init "), 1u) << "the plug-in was started again";
    EXPECT_GE(count_of(lines, "frame "), frames_then + size_t(kFps)) << "it stopped drawing";
}

INSTANTIATE_TEST_SUITE_P(Obs, CancelledDialog,
                         ::testing::Values(DialogEdit{"unchanged", nullptr, 0}, DialogEdit{"fps", "fps", 15},
                                           DialogEdit{"width", "width", kWidth / 2}),
                         [](const ::testing::TestParamInfo<DialogEdit>& info) { return std::string(info.param.name); });

// The followed source removed and another made under its name: the log says
// that it went and that the new one is followed, and the picture follows it.
TEST(ObsSource, FollowsASourceRemovedAndAddedAgainAndSaysSo) {
    SourcePtr source(create_visualiser("returning", "glow_line", "comeback"));
    FrameRecorder recorder(source.get());
    SourcePtr player(create_sound_source("comeback"));
    wait_ready("returning", "comeback");
    player.reset();
    ASSERT_TRUE(wait_for_log("'returning': 'comeback' is gone", 5.0)) << "no line says the source went";
    player.reset(create_sound_source("comeback"));
    const auto following = [] {
        const std::vector<std::string> lines = log_lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("'returning': following 'comeback'") != std::string::npos;
        });
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (following() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(following(), 2) << "no line says the source that came back is followed";

    const size_t before = trace_of("returning").size();
    const kivo::host::StereoBlock sound = kivo::host::music(kivo::host::test_music(4), kRate);
    play(player.get(), sound.left, sound.right);
    const std::vector<std::string> lines = trace_of("returning");
    const size_t heard = size_t(std::count_if(lines.begin() + std::ptrdiff_t(before), lines.end(), [](const std::string& l) {
        return l.rfind("frame ", 0) == 0 && l.find(" silent") == std::string::npos;
    }));
    EXPECT_GE(heard, size_t(kFps / 2)) << "the picture does not follow the source that came back";
}

}  // namespace
