// The GStreamer elements, driven in this process through GStreamer itself:
// registration, the same frames as kviz, playbin, a size change in playback,
// two elements of one plug-in, and the failures a player can meet (a library gone).
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "kivo/host.h"
#include "kviz/png_io.h"
#include "kviz/kviz_support.h"

namespace {

namespace fs = std::filesystem;
using kivo::host::PluginLibrary;
using kivo::host::Visualiser;

// GStreamer's plug-ins that the pipelines below use; the tests see these and ours, nothing else.
constexpr const char* kSystemPlugins[] = {
    "libgstcoreelements.so", "libgstwavparse.so", "libgstaudioconvert.so", "libgstaudioresample.so",
    "libgstplayback.so",     "libgsttypefindfunctions.so", "libgstapp.so", "libgstvideoconvertscale.so",
    "libgstvolume.so"};

// A library that loads but lacks an entry point, and a copy of a real plug-in
// that a test removes, both on KIVO_VIZ_PLUGIN_PATH.
constexpr const char* kBrokenLibrary = "libbroken_render.so";
// The element name comes from the file name, not from the name the plug-in reports:
// libvanishing_line.so loses "lib" and ".so", its underscore becomes a dash, and "kivo-" goes in
// front, which gives the next constant. Change the two together.
constexpr const char* kVanishingLibrary = "libvanishing_line.so";
constexpr const char* kVanishingElement = "kivo-vanishing-line";

// This build's element library, which every test must have loaded.
const std::string kBuildLibrary = std::string(KIVO_GST_PLUGIN_DIR) + "/libgstkivo.so";

// The registry, the debug log and the extra plug-in folder belong to this
// process alone, so parallel test processes never share a registry cache.
fs::path session_folder() {
    // The static makes the path once, so each call in this process gives the same folder. It only
    // names the folder; GstSession::SetUp creates it.
    static const fs::path folder = fs::temp_directory_path() / ("kivo-gst-test-" + std::to_string(getpid()));
    return folder;
}
fs::path extra_plugin_folder() { return session_folder() / "kivo-plugins"; }
// GStreamer writes here only when KIVO_TEST_GST_DEBUG is unset, because SetUp sets GST_DEBUG_FILE
// in that case alone.
fs::path debug_log() { return session_folder() / "gst-debug.log"; }

// Prepares everything GStreamer reads at start-up and then calls gst_init once for the whole
// process. Files and environment variables have to be in place before that call, since the plug-in
// scan happens inside it and the tests then work from the registry it leaves.
class GstSession : public ::testing::Environment {
public:
    void SetUp() override {
        // A folder left by an earlier process with the same id would make copy_file and
        // create_symlink throw, as neither replaces an existing file.
        fs::remove_all(session_folder());
        fs::create_directories(extra_plugin_folder());
        // Both libraries must lie in the folder before gst_init: the good copy so that its element
        // is registered, the broken one so that the scan has something to warn about.
        fs::copy_file(kivo::test::plugin_path("glow_line"), extra_plugin_folder() / kVanishingLibrary);
        fs::copy_file(fs::path(KIVO_TEST_FIXTURE_DIR) / "libfixture_missing_render.so",
                      extra_plugin_folder() / kBrokenLibrary);
        const fs::path system = session_folder() / "gst-system";
        fs::create_directories(system);
        for (const char* plugin : kSystemPlugins) {
            const fs::path file = fs::path(KIVO_GST_SYSTEM_PLUGIN_DIR) / plugin;
            // A plug-in file this system does not have is left out without an error, so the
            // session still starts; a pipeline that needs it then fails in its own test. Linking
            // single files keeps every other system plug-in out of reach.
            if (fs::exists(file)) fs::create_symlink(file, system / plugin);
        }
        // The last argument of 1 overwrites a value inherited from the shell, so a developer's own
        // settings do not change what the tests load.
        setenv("KIVO_VIZ_PLUGIN_PATH", extra_plugin_folder().c_str(), 1);
        setenv("GST_PLUGIN_PATH_1_0", KIVO_GST_PLUGIN_DIR, 1);
        // This variable replaces GStreamer's default system folders rather than adding to them, so
        // the links made above are the system plug-ins in view.
        setenv("GST_PLUGIN_SYSTEM_PATH_1_0", system.c_str(), 1);
        setenv("GST_REGISTRY_1_0", (session_folder() / "registry.bin").c_str(), 1);
        // Scanned in this process, so an instrumented build loads its instrumented plug-ins
        // here and the scan's warnings reach this process's log.
        setenv("GST_REGISTRY_FORK", "no", 1);
        // Level 2 records warnings and errors of the "kivo" category, which the skipped-library
        // test reads back. A value in KIVO_TEST_GST_DEBUG is used as it stands, and SetUp then
        // sends no log to the file.
        setenv("GST_DEBUG", getenv("KIVO_TEST_GST_DEBUG") ? getenv("KIVO_TEST_GST_DEBUG") : "kivo:2", 1);
        if (!getenv("KIVO_TEST_GST_DEBUG")) setenv("GST_DEBUG_FILE", debug_log().c_str(), 1);
        // Colour codes would otherwise be mixed into the text that the log test searches.
        setenv("GST_DEBUG_NO_COLOR", "1", 1);
        gst_init(nullptr, nullptr);
        // Every element must come from this build's library, not from one installed
        // into GStreamer's own folder (the gstreamer1.0-kivo-viz package).
        GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), "kivo");
        // The file name belongs to the plug-in object, so it is copied into a string before the
        // reference is dropped on the next line. A missing plug-in gives "(none)", which then
        // fails the comparison.
        const std::string file = plugin && gst_plugin_get_filename(plugin) ? gst_plugin_get_filename(plugin) : "(none)";
        if (plugin) gst_object_unref(plugin);
        // A fatal failure in a global environment's SetUp makes GoogleTest run no tests at all, so
        // nothing is ever measured against the wrong library.
        if (file != kBuildLibrary)
            FAIL() << "GStreamer took the kivo plug-in from " << file << ", not this build's " << kBuildLibrary;
    }
    void TearDown() override {
        // With an error code the removal reports failure instead of throwing, so a file that
        // cannot be deleted does not turn a finished run into a crash.
        std::error_code ec;
        fs::remove_all(session_folder(), ec);
    }
};
// Runs during static initialisation, before RUN_ALL_TESTS, which is when an environment has to be
// registered. GoogleTest owns the object and deletes it; the variable exists only to make the call
// happen.
const auto* const gSession = ::testing::AddGlobalTestEnvironment(new GstSession);

// Takes its argument by value because it edits it in place: "column_meter" becomes "column-meter"
// and the result is "kivo-column-meter".
std::string element_name(std::string plugin) {
    std::replace(plugin.begin(), plugin.end(), '_', '-');
    return "kivo-" + plugin;
}

// Returns the bytes unchanged, and an empty string when the file cannot be opened, so callers
// check the content rather than an error.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Plays a pipeline to its end: empty when it reached end of stream, else the error.
std::string play_to_end(GstElement* pipeline) {
    // Also serves pipelines that are already playing: asking for PLAYING again changes nothing, so
    // after end_stream this waits for the end, reports how it went and shuts the pipeline down.
    std::string outcome;
    // The bus is still read after a failed start, because an element that refuses to start
    // normally posts the reason, and that message replaces this short text.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) outcome = "did not start";
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (message == nullptr) {
        outcome = "no end of stream within 60 s";
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        outcome = error->message;
        g_error_free(error);
    }
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
    // An element must be back in NULL before its last reference goes. This also stops the
    // streaming threads and closes a filesink's file, so callers can read the output and their
    // counters once this function returns.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    return outcome;
}

// Builds a pipeline from gst-launch syntax and plays it, with the same result as play_to_end:
// empty for success, otherwise a message. It owns the pipeline and releases it on each path.
std::string run_launch_line(const std::string& line) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(line.c_str(), &error);
    if (error != nullptr) {
        std::string message = error->message;
        g_error_free(error);
        // gst_parse_launch can report an error and still return a partly built pipeline, so both
        // have to be released.
        if (pipeline) gst_object_unref(pipeline);
        return "cannot build the pipeline: " + message;
    }
    std::string outcome = play_to_end(pipeline);
    gst_object_unref(pipeline);
    return outcome;
}

using Frames = std::vector<std::vector<uint8_t>>;
using kivo::test::first_difference;
using kivo::test::write_pcm16_wav;

// Cuts raw video into frames and drops an incomplete tail: 10000 bytes at 9216 a frame give one
// frame. frame_bytes must not be zero, or the loop would never advance.
Frames split_frames(const std::string& bytes, size_t frame_bytes) {
    Frames frames;
    for (size_t at = 0; at + frame_bytes <= bytes.size(); at += frame_bytes)
        frames.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + frame_bytes));
    return frames;
}

// ---------------------------------------------------------------------------

TEST(GstRegistration, EveryPluginIsAVisualizationElementWithItsInfoName) {
    for (const std::string& plugin : kivo::test::built_plugins()) {
        SCOPED_TRACE(plugin);
        GstElementFactory* factory = gst_element_factory_find(element_name(plugin).c_str());
        ASSERT_NE(factory, nullptr);
        EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS), "Visualization");
        EXPECT_EQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_LONGNAME),
                  kivo::test::load(plugin).info().name);
        bool audio_in = false, video_out = false;
        // The list and its templates belong to the factory and are not freed here; the caps and
        // the text made from them are new and are released in each round.
        for (const GList* item = gst_element_factory_get_static_pad_templates(factory); item; item = item->next) {
            auto* pad = static_cast<GstStaticPadTemplate*>(item->data);
            GstCaps* caps = gst_static_caps_get(&pad->static_caps);
            gchar* text = gst_caps_to_string(caps);
            const std::string described = text;
            g_free(text);
            gst_caps_unref(caps);
            if (pad->direction == GST_PAD_SINK) audio_in = described.find("audio/x-raw") != std::string::npos;
            if (pad->direction == GST_PAD_SRC)
                video_out = described.find("video/x-raw") != std::string::npos &&
                            described.find("RGBA") != std::string::npos;
        }
        EXPECT_TRUE(audio_in);
        EXPECT_TRUE(video_out);
        gst_object_unref(factory);
    }
}

// The scan in gst_init has already met the broken library, so this test only looks at what it left
// behind: no element in the registry and a warning in the log.
TEST(GstRegistration, ALibraryThatDoesNotBindIsSkippedWithAWarningNamingIt) {
    GstElementFactory* broken = gst_element_factory_find("kivo-broken-render");
    EXPECT_EQ(broken, nullptr);
    if (broken) gst_object_unref(broken);
    const std::string log = read_file(debug_log());
    const std::string file = (extra_plugin_folder() / kBrokenLibrary).string();
    const size_t line_start = log.find(file);
    ASSERT_NE(line_start, std::string::npos) << log;
    // The rest of the line from the library's path on. If the log ends without a newline, find
    // returns npos and substr simply stops at the end of the text.
    const std::string line = log.substr(line_start, log.find('\n', line_start) - line_start);
    EXPECT_NE(line.find("kivo_viz_render"), std::string::npos) << line;
    // The copy of a good plug-in beside it still registers.
    GstElementFactory* good = gst_element_factory_find(kVanishingElement);
    EXPECT_NE(good, nullptr);
    if (good) gst_object_unref(good);
}

constexpr const char* kInspectSkipReason = "gst-inspect-1.0 is not instrumented, so it cannot load this build's plug-ins";

// gst-inspect-1.0 in a process of its own, as a person runs it: GStreamer's own
// plug-in folders, this build's on GST_PLUGIN_PATH, and a registry cache that
// outlives the run. Returns the exit status and the output.
std::pair<int, std::string> gst_inspect(const std::string& arguments, const std::string& kivo_plugin_path = "") {
    // The child process inherits what SetUp exported, so the variables that would tie it to the
    // session's reduced plug-in set are removed first. Its registry file is a separate one, which
    // leaves this process's cache alone.
    std::string command = "env -u GST_PLUGIN_SYSTEM_PATH_1_0 -u GST_REGISTRY_FORK -u GST_DEBUG_FILE -u KIVO_VIZ_PLUGIN_PATH "
                          "GST_PLUGIN_PATH='" + std::string(KIVO_GST_PLUGIN_DIR) + "' GST_REGISTRY_1_0='" +
                          (session_folder() / "inspect-registry.bin").string() + "' ";
    // An empty path leaves the variable unset rather than set to nothing, which is how a user
    // without extra plug-ins runs the tool.
    if (!kivo_plugin_path.empty()) command += "KIVO_VIZ_PLUGIN_PATH='" + kivo_plugin_path + "' ";
    command += "gst-inspect-1.0 " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, "cannot run " + command};
    std::string output;
    char chunk[4096];
    // Reads until the child closes its output. Calling pclose earlier could cut the child off
    // while it is still writing.
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, got);
    // The number is the wait status from pclose, so an exit code of 1 shows as 256; callers
    // compare it with 0 and nothing else. It is -1 when the command could not be started.
    return {pclose(pipe), output};
}

TEST(GstRegistration, GstInspectDescribesEachElement) {
    if (KIVO_SANITIZED) GTEST_SKIP() << kInspectSkipReason;
    for (const std::string& plugin : kivo::test::built_plugins()) {
        SCOPED_TRACE(plugin);
        const auto [status, output] = gst_inspect(element_name(plugin));
        ASSERT_EQ(status, 0) << output;
        const std::string long_name = kivo::test::load(plugin).info().name;
        // GStreamer's own folders may hold an installed copy: this build's must be the one described.
        for (const std::string& expected : std::vector<std::string>{"Klass                    Visualization",
                                            "Filename                 " + kBuildLibrary,
                                            "Long-name                " + long_name, "audio/x-raw", "S16LE",
                                            "video/x-raw", "RGBA", "GstAudioVisualizer"}) {
            // The search strings carry the column spacing that gst-inspect prints, so a match ties
            // each value to its field: the path has to stand beside "Filename", not just occur
            // somewhere in the output.
            EXPECT_NE(output.find(expected), std::string::npos) << "no '" << expected << "' in:\n" << output;
        }
    }
}

// The registry cache keeps the element list between runs; a plug-in added to
// or removed from KIVO_VIZ_PLUGIN_PATH shows in the next run all the same.
TEST(GstRegistration, TheCachedElementListFollowsThePluginPath) {
    if (KIVO_SANITIZED) GTEST_SKIP() << kInspectSkipReason;
    const fs::path folder = kivo::test::scratch_folder("added");
    // Lists the whole "kivo" plug-in and looks for the copy's element. Each call uses the same
    // registry file, so it starts from the cache the previous call left, and the order of the four
    // checks below matters.
    const auto listed = [&](const std::string& path) {
        const auto [status, output] = gst_inspect("kivo", path);
        EXPECT_EQ(status, 0) << output;
        return output.find("kivo-added-meter: Column Meter") != std::string::npos;
    };
    EXPECT_FALSE(listed(folder.string()));
    // The copy registers under its new file name, kivo-added-meter, while its description stays
    // "Column Meter", the name built into the library. That pair cannot be confused with the
    // original column_meter.
    fs::copy_file(kivo::test::plugin_path("column_meter"), folder / "libadded_meter.so");
    EXPECT_TRUE(listed(folder.string()));
    // The file is still in the folder here; only the path is gone. The next check restores the
    // path and removes the file, so the two ways of losing a plug-in are tested apart.
    EXPECT_FALSE(listed(""));
    fs::remove(folder / "libadded_meter.so");
    EXPECT_FALSE(listed(folder.string()));
}

// ---------------------------------------------------------------------------

struct IdentityCase {
    const char* what;
    int32_t rate;
    int32_t channels;
    int64_t frames;  // sample frames in the file; not a whole number of video frames
    int32_t fps;
    int32_t width;
    int32_t height;
};

// Both lengths end inside a video frame. At 48000 Hz and 60 fps a frame takes 800 samples, so
// 24123 samples are 30 frames and 123 over; at 44100 Hz and 30 fps it takes 1470, so 22057 are 15
// frames and 7 over. Both programs must treat that remainder alike.
constexpr IdentityCase kIdentityCases[] = {
    {"stereo 48 kHz at 60 fps", 48000, 2, 24000 + 123, 60, 64, 36},
    {"mono 44.1 kHz at 30 fps, odd size", 44100, 1, 22050 + 7, 30, 47, 29},
};

// Renders one WAV file twice, through the kviz program into PNG files and through a GStreamer
// pipeline into a raw file, and compares the pixels byte for byte.
TEST(GstFrames, SameBytesAsKvizRenderForEveryPlugin) {
    for (const IdentityCase& c : kIdentityCases) {
        const fs::path folder = kivo::test::scratch_folder(std::to_string(c.rate) + "_" + std::to_string(c.channels));
        const fs::path wav = folder / "song.wav";
        write_pcm16_wav(wav, c.rate, c.channels, c.frames);
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        for (const std::string& plugin : kivo::test::built_plugins()) {
            SCOPED_TRACE(std::string(c.what) + ", " + plugin);
            const fs::path png_folder = folder / ("kviz-" + plugin);
            const kivo::test::RunResult kviz = kivo::test::run_kviz(
                {"render", plugin, "-i", wav.string(), "-o", png_folder.string(), "--size", size, "--fps",
                 std::to_string(c.fps)});
            ASSERT_EQ(kviz.exit_code, 0) << kviz.err;
            Frames expected;
            // Frames are compared by position, so files_in has to return the names in frame order.
            for (const std::string& name : kivo::test::files_in(png_folder))
                expected.push_back(kivo::kviz::read_png(png_folder / name).pixels);

            // The filesink writes frames one after another with no header, so the size fixed in
            // the pipeline's caps is what lets split_frames find the borders: 64 x 36 RGBA is 9216
            // bytes a frame.
            const fs::path raw = folder / (plugin + ".rgba");
            const std::string outcome = run_launch_line(
                "filesrc location=\"" + wav.string() + "\" ! wavparse ! audioconvert ! " + element_name(plugin) +
                " ! video/x-raw,format=RGBA,width=" + std::to_string(c.width) + ",height=" + std::to_string(c.height) +
                ",framerate=" + std::to_string(c.fps) + "/1 ! filesink location=\"" + raw.string() + "\"");
            ASSERT_EQ(outcome, "");
            const Frames got = split_frames(read_file(raw), size_t(c.width) * size_t(c.height) * 4);
            // Without this check, two runs that both produced nothing would count as equal.
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(got.size(), expected.size());
            EXPECT_EQ(first_difference(got, expected), -1);
        }
    }
}

// ---------------------------------------------------------------------------

void count_frame(GstElement*, GstBuffer*, GstPad*, gpointer counter) { ++*static_cast<int*>(counter); }

TEST(GstPlayback, PlaybinPlaysAShortFileToTheEndWithTheElementAsItsVisualisation) {
    const fs::path wav = kivo::test::scratch_folder("playbin") / "short.wav";
    write_pcm16_wav(wav, 48000, 2, 48000 / 2);
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    ASSERT_NE(playbin, nullptr);
    GstElement* vis = gst_element_factory_make("kivo-glow-line", nullptr);
    GstElement* audio_sink = gst_element_factory_make("fakesink", nullptr);
    GstElement* video_sink = gst_element_factory_make("fakesink", nullptr);
    ASSERT_TRUE(vis && audio_sink && video_sink);
    int frames = 0;
    // fakesink emits "handoff" only when this property is on; without it the counter would stay at
    // 0.
    g_object_set(video_sink, "signal-handoffs", TRUE, nullptr);
    g_signal_connect(video_sink, "handoff", G_CALLBACK(count_frame), &frames);
    gchar* uri = gst_filename_to_uri(wav.c_str(), nullptr);
    // Audio, video and visualisation, without the optional filters this session does not load.
    constexpr guint kAudioVideoVis = 0x1 | 0x2 | 0x8;
    // playbin takes over the floating references of the three elements, so this test releases
    // playbin alone. The property list must end with nullptr.
    g_object_set(playbin, "uri", uri, "vis-plugin", vis, "audio-sink", audio_sink, "video-sink", video_sink, "flags",
                 kAudioVideoVis, nullptr);
    g_free(uri);
    EXPECT_EQ(play_to_end(playbin), "");
    // A streaming thread increments the counter. It is read only after play_to_end has brought the
    // pipeline to NULL, when that thread has stopped.
    EXPECT_GT(frames, 0);
    gst_object_unref(playbin);
}

// The size the element's output settled on once the stream has ended, "WxH";
// or what went wrong.
std::string played_size(GstElement* pipeline, GstElement* vis) {
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return "did not start";
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    // From here on an empty string means that the end of the stream was reached; any other text is
    // the failure to return.
    std::string size = message == nullptr ? "no end of stream within 60 s" : "";
    if (message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        size = error->message;
        g_error_free(error);
    }
    if (size.empty()) {
        // The caps are read before the pipeline goes to NULL, because a pad loses its caps when it
        // is deactivated. That is why this function does not go through play_to_end.
        GstPad* src = gst_element_get_static_pad(vis, "src");
        GstCaps* caps = gst_pad_get_current_caps(src);
        GstVideoInfo info;
        if (caps != nullptr && gst_video_info_from_caps(&info, caps))
            size = std::to_string(GST_VIDEO_INFO_WIDTH(&info)) + "x" + std::to_string(GST_VIDEO_INFO_HEIGHT(&info));
        else
            size = "no caps on the element's output";
        if (caps) gst_caps_unref(caps);
        gst_object_unref(src);
    }
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    return size;
}

// Where nothing downstream asks for a size, as in a player's window, the
// picture is 1280 x 720; a size downstream asks for is the size drawn.
TEST(GstPlayback, TheSizeIs1280x720UnlessDownstreamAsksForAnother) {
    const fs::path wav = kivo::test::scratch_folder("preferred_size") / "short.wav";
    write_pcm16_wav(wav, 48000, 2, 48000 / 10);
    // Each row is the tail of a launch line and the size expected from it. In the last one the
    // width is fixed and the height may be at most 400, so 720 is not available and the expected
    // height is 200.
    const struct {
        const char* downstream;
        const char* size;
    } cases[] = {
        {"fakesink", "1280x720"},
        {"videoconvert ! videoscale ! fakesink", "1280x720"},
        {"video/x-raw,width=640,height=480 ! fakesink", "640x480"},
        {"videoconvert ! video/x-raw,format=I420,width=1920,height=1080 ! fakesink", "1920x1080"},
        {"video/x-raw,width=1280,height=[1,400] ! fakesink", "1280x200"},
    };
    for (const auto& c : cases) {
        GError* error = nullptr;
        GstElement* pipeline = gst_parse_launch(("filesrc location=" + wav.string() +
                                                 " ! wavparse ! audioconvert ! kivo-glow-line name=vis ! " + c.downstream)
                                                    .c_str(),
                                                &error);
        // The text after << is evaluated only when the assertion fails, so error->message is never
        // read through a null pointer. The same holds for the other checks on `error` in these
        // tests.
        ASSERT_EQ(error, nullptr) << c.downstream << ": " << error->message;
        GstElement* vis = gst_bin_get_by_name(GST_BIN(pipeline), "vis");
        EXPECT_EQ(played_size(pipeline, vis), c.size) << c.downstream;
        gst_object_unref(vis);
        gst_object_unref(pipeline);
    }

    // playbin itself, as a player drives it: its video sink takes any size.
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    GstElement* vis = gst_element_factory_make("kivo-glow-line", nullptr);
    ASSERT_TRUE(playbin && vis);
    // playbin takes the floating reference when the property is set. This extra one belongs to the
    // test: it keeps the element valid while played_size asks for its pad, and is dropped at the
    // end.
    gst_object_ref(vis);
    gchar* uri = gst_filename_to_uri(wav.c_str(), nullptr);
    constexpr guint kAudioVideoVis = 0x1 | 0x2 | 0x8;
    g_object_set(playbin, "uri", uri, "vis-plugin", vis, "audio-sink", gst_element_factory_make("fakesink", nullptr),
                 "video-sink", gst_element_factory_make("fakesink", nullptr), "flags", kAudioVideoVis, nullptr);
    g_free(uri);
    EXPECT_EQ(played_size(playbin, vis), "1280x720") << "in playbin";
    gst_object_unref(vis);
    gst_object_unref(playbin);
}

// One video frame uses 48000 / 60 = 800 samples of each channel. The division has to come out
// whole, since expect_host_frames finds the audio of frame i at i * kStreamBlock.
constexpr int32_t kStreamRate = 48000, kStreamFps = 60, kStreamBlock = kStreamRate / kStreamFps;

std::string video_caps(int32_t width, int32_t height, const char* format) {
    return "video/x-raw,format=" + std::string(format) + ",width=" + std::to_string(width) +
           ",height=" + std::to_string(height) + ",framerate=" + std::to_string(kStreamFps) + "/1";
}

// appsrc feeding 16-bit stereo to the element, then `downstream` ending in "appsink name=out".
GstElement* stream_pipeline(const std::string& element, const std::string& downstream) {
    // The names in the launch line are a contract with the helpers: push_stereo and end_stream
    // look up "in", pull_frames looks up "out", and a test finds the element as "vis". The caller
    // owns the returned pipeline.
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        ("appsrc name=in format=time caps=audio/x-raw,format=S16LE,layout=interleaved,rate=" +
         std::to_string(kStreamRate) + ",channels=2,channel-mask=(bitmask)0x3 ! " + element + " name=vis ! " + downstream)
            .c_str(),
        &error);
    EXPECT_EQ(error, nullptr) << error->message;
    return pipeline;
}

// Pushes the samples [first, end) in pieces that do not follow the frames, as a decoder would.
void push_stereo(GstElement* pipeline, const std::vector<float>& left, const std::vector<float>& right, size_t first,
                 size_t end) {
    // A piece of 1000 samples never matches a frame of 800: the first piece fills one frame and
    // leaves 200 samples over, so the element has to carry input from one buffer to the next.
    constexpr size_t kPiece = 1000;
    GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
    for (size_t at = first; at < end; at += kPiece) {
        const size_t n = std::min(kPiece, end - at);
        // Four bytes for each sample frame: two channels of 16 bits.
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, n * 4, nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        auto* samples = reinterpret_cast<int16_t*>(map.data);
        for (size_t i = 0; i < n; ++i) {
            // The conversion must lose nothing, because expect_host_frames draws from the float
            // originals. 0.5 becomes 16384; 1.0 would give 32768, which does not fit int16_t, so
            // the input has to stay below it.
            samples[2 * i] = int16_t(left[at + i] * 32768.0f);
            samples[2 * i + 1] = int16_t(right[at + i] * 32768.0f);
        }
        gst_buffer_unmap(buffer, &map);
        // Time is worked out from the absolute sample index, so rounding does not add up over the
        // pieces and a second call carries on where the first stopped. Sample 1000 lands at
        // 20833333 ns.
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(at, GST_SECOND, kStreamRate);
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(n, GST_SECOND, kStreamRate);
        // The push takes ownership of the buffer, so it is not released here.
        EXPECT_EQ(gst_app_src_push_buffer(GST_APP_SRC(in), buffer), GST_FLOW_OK);
    }
    gst_object_unref(in);
}

// Call this after the last push_stereo and before play_to_end, which would otherwise wait its full
// 60 seconds for an end that never comes.
void end_stream(GstElement* pipeline) {
    GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
    gst_app_src_end_of_stream(GST_APP_SRC(in));
    gst_object_unref(in);
}

// One output frame copied out of GStreamer's memory, so it outlives the sample. The stride is kept
// beside the packed rows to let a test prove that the buffer really was padded.
struct Pulled {
    int32_t width = 0, height = 0;
    int32_t stride = 0;
    std::vector<uint8_t> bytes;  // rows of width * 4 bytes, whatever the buffer's stride
};

// A fatal assertion here leaves only this function, not the test that called it, which is why
// callers check HasFailure() straight afterwards. Frames are appended, so several calls build up
// one sequence.
void pull_frames(GstElement* pipeline, int count, std::vector<Pulled>& frames) {
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    for (int i = 0; i < count; ++i) {
        // Gives up after 10 seconds and returns null, as it also does at the end of the stream, so
        // a missing frame fails the test instead of hanging it.
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 10 * GST_SECOND);
        ASSERT_NE(sample, nullptr);
        GstVideoInfo info;
        ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(sample)));
        GstVideoFrame video;
        ASSERT_TRUE(gst_video_frame_map(&video, &info, gst_sample_get_buffer(sample), GST_MAP_READ));
        Pulled frame;
        frame.width = GST_VIDEO_FRAME_WIDTH(&video);
        frame.height = GST_VIDEO_FRAME_HEIGHT(&video);
        frame.stride = GST_VIDEO_FRAME_PLANE_STRIDE(&video, 0);
        const auto* data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&video, 0));
        // Copies width * 4 bytes and steps by the stride. For 31 pixels in a padded row of 144
        // bytes, 124 are kept and 20 skipped.
        for (int32_t y = 0; y < frame.height; ++y)
            frame.bytes.insert(frame.bytes.end(), data + size_t(y) * size_t(frame.stride),
                               data + size_t(y) * size_t(frame.stride) + size_t(frame.width) * 4);
        gst_video_frame_unmap(&video);
        gst_sample_unref(sample);
        frames.push_back(std::move(frame));
    }
    gst_object_unref(out);
}

// What a host that drives the plug-in itself draws for the frames, block after block.
void expect_host_frames(const std::string& plugin, const std::vector<Pulled>& frames, const std::vector<float>& left,
                        const std::vector<float>& right) {
    // One host draws all the frames in order, because a plug-in may carry state from frame to
    // frame; a new host for each frame would lose it. left and right must hold at least
    // frames.size() * kStreamBlock samples.
    Visualiser host(kivo::test::load(plugin));
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        std::vector<uint8_t> expected(size_t(frames[i].width) * size_t(frames[i].height) * 4);
        host.render(left.data() + i * kStreamBlock, right.data() + i * kStreamBlock, kStreamBlock, expected.data(),
                    {frames[i].width, frames[i].height});
        // Comparing inside EXPECT_TRUE keeps a failure from printing the contents of both pixel
        // buffers; the trace names the frame.
        EXPECT_TRUE(frames[i].bytes == expected);
    }
}

// The size changes between two frames while the stream runs: the plug-in gets a
// resize and the frames after it are those of a host that resized at the same frame.
TEST(GstPlayback, ASizeChangeMidStreamReachesThePluginAsAResize) {
    constexpr int kBefore = 5, kAfter = 6;
    constexpr int32_t kFirstWidth = 40, kFirstHeight = 30, kSecondWidth = 52, kSecondHeight = 20;
    const std::vector<float> left = kivo::test::pcm16_signal(int64_t(kStreamBlock) * (kBefore + kAfter), 5);
    const std::vector<float> right = kivo::test::pcm16_signal(int64_t(kStreamBlock) * (kBefore + kAfter), 9);
    for (const std::string& plugin : kivo::test::built_plugins()) {
        SCOPED_TRACE(plugin);
        GstElement* pipeline = stream_pipeline(
            element_name(plugin),
            "capsfilter name=size caps=" + video_caps(kFirstWidth, kFirstHeight, "RGBA") + " ! appsink name=out sync=false");
        ASSERT_NE(pipeline, nullptr);
        ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        std::vector<Pulled> frames;
        // Exactly 5 * 800 = 4000 samples, so five frames come out and no audio is left waiting
        // when the size changes.
        push_stereo(pipeline, left, right, 0, size_t(kStreamBlock) * kBefore);
        // Taking all five frames before the caps are replaced fixes the change between frame 4 and
        // frame 5. With a frame still on its way, the border could not be predicted.
        pull_frames(pipeline, kBefore, frames);
        ASSERT_FALSE(HasFailure());
        GstElement* size = gst_bin_get_by_name(GST_BIN(pipeline), "size");
        // The new caps also go from RGBA to RGBx. Both use four bytes a pixel, so pull_frames and
        // the byte comparison work without change.
        GstCaps* second = gst_caps_from_string(video_caps(kSecondWidth, kSecondHeight, "RGBx").c_str());
        g_object_set(size, "caps", second, nullptr);
        gst_caps_unref(second);
        gst_object_unref(size);
        push_stereo(pipeline, left, right, size_t(kStreamBlock) * kBefore, left.size());
        pull_frames(pipeline, kAfter, frames);
        ASSERT_FALSE(HasFailure());
        end_stream(pipeline);
        EXPECT_EQ(play_to_end(pipeline), "");
        gst_object_unref(pipeline);

        ASSERT_EQ(frames.size(), size_t(kBefore + kAfter));
        for (int i = 0; i < kBefore + kAfter; ++i) {
            const bool first = i < kBefore;
            EXPECT_EQ(frames[size_t(i)].width, first ? kFirstWidth : kSecondWidth) << "frame " << i;
            EXPECT_EQ(frames[size_t(i)].height, first ? kFirstHeight : kSecondHeight) << "frame " << i;
        }
        // The element has let go of the library, so a fresh host drives it the same way.
        expect_host_frames(plugin, frames, left, right);
    }
}

// Downstream offers buffers whose rows are padded (a video meta with a larger
// stride): the plug-in's frame has no padding, so each row lands in place.
GstPadProbeReturn offer_padded_pool(GstPad*, GstPadProbeInfo* info, gpointer) {
    GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
    // Other queries, such as those for caps, go on to the real downstream; only the question about
    // buffers is answered here.
    if (GST_QUERY_TYPE(query) != GST_QUERY_ALLOCATION) return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    // The caps still belong to the query, so they are not released in this function.
    gst_query_parse_allocation(query, &caps, nullptr);
    GstVideoInfo video;
    if (caps == nullptr || !gst_video_info_from_caps(&video, caps)) return GST_PAD_PROBE_OK;
    // The query's answer as a downstream element that wants padded rows would give it.
    GstVideoAlignment align;
    gst_video_alignment_reset(&align);
    // Five extra pixels at the end of each row: a width of 31 gives a stride of (31 + 5) * 4 = 144
    // bytes instead of 124.
    align.padding_right = 5;
    // Updates the stride and size in `video`, so it has to come before video.size is handed to the
    // pool; the unpadded size would be too small for the padded rows.
    gst_video_info_align(&video, &align);
    GstBufferPool* pool = gst_video_buffer_pool_new();
    GstStructure* config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, caps, guint(video.size), 0, 0);
    // The pool applies the alignment only when the video meta option is on as well, since the meta
    // is what tells a reader the real stride.
    gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
    gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_ALIGNMENT);
    gst_buffer_pool_config_set_video_alignment(config, &align);
    // Hands the structure over to the pool; `config` must not be used or freed after this.
    gst_buffer_pool_set_config(pool, config);
    while (gst_query_get_n_allocation_pools(query) > 0) gst_query_remove_nth_allocation_pool(query, 0);
    // Any pools already in the query were removed just above, so the padded one is the only offer.
    // The query keeps its own reference, and the local one is dropped below.
    gst_query_add_allocation_pool(query, pool, guint(video.size), 0, 0);
    gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    gst_object_unref(pool);
    return GST_PAD_PROBE_HANDLED;  // answered here, in place of downstream
}

TEST(GstFrames, FramesWithPaddedRowsHoldThePluginsRowsInPlace) {
    constexpr int kFrames = 4;
    constexpr int32_t kWidth = 31, kHeight = 9;
    const std::vector<float> left = kivo::test::pcm16_signal(int64_t(kStreamBlock) * kFrames, 2);
    const std::vector<float> right = kivo::test::pcm16_signal(int64_t(kStreamBlock) * kFrames, 6);
    for (const std::string& plugin : {std::string("halo_trace"), std::string("column_meter")}) {
        SCOPED_TRACE(plugin);
        GstElement* pipeline = stream_pipeline(element_name(plugin), video_caps(kWidth, kHeight, "RGBA") +
                                                                          " ! appsink name=out sync=false");
        ASSERT_NE(pipeline, nullptr);
        // The probe goes on the element's output before the pipeline starts, because the
        // allocation query is sent when the format is first negotiated.
        GstElement* vis = gst_bin_get_by_name(GST_BIN(pipeline), "vis");
        GstPad* src = gst_element_get_static_pad(vis, "src");
        gst_pad_add_probe(src, GstPadProbeType(GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM | GST_PAD_PROBE_TYPE_PUSH), offer_padded_pool, nullptr, nullptr);
        gst_object_unref(src);
        gst_object_unref(vis);
        ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        std::vector<Pulled> frames;
        push_stereo(pipeline, left, right, 0, left.size());
        pull_frames(pipeline, kFrames, frames);
        ASSERT_FALSE(HasFailure());
        end_stream(pipeline);
        EXPECT_EQ(play_to_end(pipeline), "");
        gst_object_unref(pipeline);

        ASSERT_EQ(frames.size(), size_t(kFrames));
        // Shows that the padded pool was really used. If the element had ignored the offer, the
        // pixel comparison below would still pass and prove nothing about padding.
        for (const Pulled& frame : frames) EXPECT_EQ(frame.stride, (kWidth + 5) * 4);
        expect_host_frames(plugin, frames, left, right);
    }
}

// ---------------------------------------------------------------------------

// The first ERROR message on the pipeline's bus, from a state change that failed.
std::string start_error(GstElement* pipeline) {
    // Expects the state change itself to fail, then waits up to 5 seconds for the posted reason.
    // An empty result means that no error message arrived.
    EXPECT_EQ(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 5 * GST_SECOND, GST_MESSAGE_ERROR);
    std::string text;
    if (message) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        // The name of the object that posted the error goes in front, so a test can tell that the
        // visualiser itself reported it and not a neighbour in the pipeline.
        text = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))) + ": " + error->message;
        g_error_free(error);
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    return text;
}

TEST(GstFailures, AnElementWhoseLibraryWasRemovedFailsToStartWithAnErrorNamingIt) {
    const fs::path library = extra_plugin_folder() / kVanishingLibrary;
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        (std::string("appsrc caps=audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=2,channel-mask=(bitmask)0x3 ! ") +
         kVanishingElement + " name=vis ! fakesink")
            .c_str(),
        &error);
    ASSERT_EQ(error, nullptr) << error->message;
    // Removed after the pipeline is built and before it starts: the registry still knows the
    // element, so the launch line parses, and the missing file is met at the state change.
    fs::remove(library);
    const std::string message = start_error(pipeline);
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // the prefix.
    EXPECT_EQ(message.rfind("vis: ", 0), 0u) << message;
    EXPECT_NE(message.find(library.string()), std::string::npos) << message;
    gst_object_unref(pipeline);
}

// Each element loads a private copy of its library, so two elements of one
// plug-in drawing at the same time keep their own state: glow_line's trail
// would show any mixing.
TEST(GstPlayback, TwoElementsOfOnePluginEachDrawTheFramesOfALoneHost) {
    constexpr int kFrames = 8;
    constexpr int32_t kWidth = 40, kHeight = 24;
    const std::string plugin = "glow_line";
    std::vector<float> left[2], right[2];
    GstElement* pipelines[2];
    for (int p = 0; p < 2; ++p) {
        // The inputs differ between the two elements, 11 and 21 for the first, 12 and 22 for the
        // second. With equal audio, mixed state could go unnoticed.
        left[p] = kivo::test::pcm16_signal(int64_t(kStreamBlock) * kFrames, uint32_t(11 + p));
        right[p] = kivo::test::pcm16_signal(int64_t(kStreamBlock) * kFrames, uint32_t(21 + p));
        pipelines[p] = stream_pipeline(element_name(plugin), video_caps(kWidth, kHeight, "RGBA") + " ! appsink name=out sync=false");
        ASSERT_NE(pipelines[p], nullptr);
        ASSERT_NE(gst_element_set_state(pipelines[p], GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    }
    // Both streaming threads render at once.
    for (int p = 0; p < 2; ++p) push_stereo(pipelines[p], left[p], right[p], 0, left[p].size());
    // Nothing is pulled until both streams have been fed, so neither pipeline is finished before
    // the other has its audio. The appsinks hold the frames meanwhile.
    std::vector<Pulled> frames[2];
    for (int p = 0; p < 2; ++p) {
        pull_frames(pipelines[p], kFrames, frames[p]);
        ASSERT_FALSE(HasFailure());
        end_stream(pipelines[p]);
    }
    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(play_to_end(pipelines[p]), "");
        gst_object_unref(pipelines[p]);
    }
    for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE("element " + std::to_string(p));
        ASSERT_EQ(frames[p].size(), size_t(kFrames));
        // Each element is checked against a fresh host that hears only that element's audio, so a
        // trail picked up from the other one shows as a difference.
        expect_host_frames(plugin, frames[p], left[p], right[p]);
    }
}

}  // namespace
