// kviz play and kviz devices headless (SDL's dummy and file-backed drivers),
// and the conventions every kviz command keeps: exit statuses, messages,
// --version, the manual page and the bash completion.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "kivo/trace_log.h"
#include "kviz/live_window.h"
#include "kviz/png_io.h"
#include "kviz_support.h"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

// With both drivers set to dummy, a run needs neither a display nor a sound card.
const std::map<std::string, std::string> kHeadless = {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A last line without a newline counts too: "a\n" is one line, "a\nb" is two, and empty text is
// none.
int line_count(const std::string& text) {
    int lines = 0;
    for (char c : text) lines += c == '\n' ? 1 : 0;
    return lines + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// One "frame" line of the trace: which frame, the first sample and length of its block, whether it
// reached the window, the plug-in, the size and a checksum of the pixels.
struct TracedFrame {
    int64_t frame = 0;
    int64_t first = 0;
    int32_t count = 0;
    bool shown = false;
    std::string plugin;
    int32_t width = 0;
    int32_t height = 0;
    uint64_t checksum = 0;
};

// A file that cannot be opened gives an empty vector and no failure here, so callers check the
// number of frames themselves.
std::vector<TracedFrame> read_trace(const fs::path& file) {
    std::vector<TracedFrame> frames;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 can match only at the start of the line, which makes it a prefix
        // test. The trace also holds "init" lines, and those are skipped.
        if (line.rfind("frame ", 0) != 0) continue;
        TracedFrame f;
        // The widths %15s and %63s below leave one byte in each buffer for the terminator; change
        // a buffer and its width together.
        char shown[16] = {}, plugin[64] = {};
        // sscanf writes through pointers, so these must be exactly the types %lld and %llx name.
        // int64_t is plain long on some platforms, hence the copying afterwards.
        long long frame = 0, first = 0;
        unsigned long long checksum = 0;
        // sscanf returns how many fields it filled, so 8 means the whole line was understood.
        const int read = std::sscanf(line.c_str(), "frame %lld block %lld+%d %15s %63s %dx%d checksum %llx", &frame,
                                     &first, &f.count, shown, plugin, &f.width, &f.height, &checksum);
        EXPECT_EQ(read, 8) << line;
        f.frame = frame;
        f.first = first;
        // Any other word in this place counts as not shown.
        f.shown = std::string(shown) == "shown";
        f.plugin = plugin;
        f.checksum = checksum;
        frames.push_back(f);
    }
    return frames;
}

// The frames before which the trace shows a kivo_viz_init. Where the frames run
// once and in order, anything but one init at frame 0 is a fresh start that
// skipped nothing and lost the plug-in's state.
std::vector<int64_t> read_inits(const fs::path& file) {
    std::vector<int64_t> inits;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("init ", 0) != 0) continue;
        char plugin[64] = {};
        long long frame = 0;
        EXPECT_EQ(std::sscanf(line.c_str(), "init %63s at frame %lld", plugin, &frame), 2) << line;
        inits.push_back(frame);
    }
    return inits;
}

const std::vector<int64_t> kOneInitAtTheStart = {0};

// Sample i of the left and right channels lands at 2i and 2i + 1, the interleaved order libsndfile
// writes for two channels.
fs::path stereo_wav(const fs::path& folder, int32_t rate, int64_t frames) {
    const std::vector<float> l = pcm16_signal(frames, 5), r = pcm16_signal(frames, 6);
    std::vector<float> interleaved;
    for (int64_t i = 0; i < frames; ++i) {
        interleaved.push_back(l[size_t(i)]);
        interleaved.push_back(r[size_t(i)]);
    }
    const fs::path file = folder / "song.wav";
    write_audio(file, rate, 2, interleaved, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    return file;
}

// The live window hands every block to the plug-in once and in order, and
// draws exactly what a render of the same file draws, frame for frame.
TEST(KvizPlay, DrawsEveryBlockOnceAndTheFramesOfARender) {
    const fs::path folder = scratch_folder("play");
    // 735 samples a frame at 44100 Hz against the device's 1024-sample chunks.
    const fs::path song = stereo_wav(folder, 44100, 44100);
    // Both plug-ins trace to this one path, so each run has to start the file afresh. Appended
    // lines would double the frame count on the second pass.
    const fs::path trace = folder / "trace.txt";
    for (const std::string plugin : {"column_meter", "glow_line"}) {
        const RunResult play =
            run_kviz({"play", plugin, "-i", song.string(), "--size", "64x48", "--trace", trace.string()}, kHeadless);
        ASSERT_EQ(play.exit_code, 0) << play.err;
        // Each plug-in gets a folder of its own, so PNGs of the first are not counted with those
        // of the second.
        const fs::path frames = folder / ("frames_" + plugin);
        const RunResult render = run_kviz({"render", plugin, "-i", song.string(), "--size", "64x48", "-o", frames.string()});
        ASSERT_EQ(render.exit_code, 0) << render.err;

        const std::vector<TracedFrame> traced = read_trace(trace);
        // Frame i is matched with the i-th name below, which needs the names to come in frame
        // order.
        const std::vector<std::string> pngs = files_in(frames);
        ASSERT_EQ(traced.size(), pngs.size()) << plugin;
        int64_t shown = 0;
        for (size_t i = 0; i < traced.size(); ++i) {
            ASSERT_EQ(traced[i].frame, int64_t(i)) << plugin << ": a block missing or given twice";
            // One second at 44100 Hz and 60 frames a second makes blocks of 735 samples: frame 2
            // starts at 1470.
            EXPECT_EQ(traced[i].first, int64_t(std::floor(double(i) * 44100 / 60))) << plugin;
            EXPECT_EQ(traced[i].plugin, plugin);
            const kviz::RgbaImage image = kviz::read_png(frames / pngs[i]);
            // PNG loses nothing, so the checksum of the decoded image can be compared with the one
            // the live run traced for its own pixels.
            EXPECT_EQ(traced[i].checksum, kivo::host::frame_checksum(image.pixels.data(), image.pixels.size()))
                << plugin << " frame " << i;
            // A frame can be drawn without reaching the window, so the count kviz reports is
            // compared with the frames marked shown and not with all of them.
            shown += traced[i].shown ? 1 : 0;
        }
        EXPECT_TRUE(traced.back().shown);
        EXPECT_EQ(read_inits(trace), kOneInitAtTheStart) << plugin;
        // The text stops at "frame", so it matches the singular and the plural alike.
        EXPECT_TRUE(has(play.out, "showed " + std::to_string(shown) + " frame")) << play.out;
    }
}

// A 5 ms click at exactly 2.000 s in silence: the block holding it is drawn,
// as frame 120 (735-sample blocks against the device's 1024-sample chunks
// once made it fall between two looks and never reach the plug-in).
TEST(KvizPlay, AClickAtTwoSecondsIsDrawnInFrame120) {
    const fs::path folder = scratch_folder("click");
    constexpr int32_t kRate = 44100;
    // Two channels for 2.1 s: 44100 * 2 * 21 / 10 = 185,220 values, or 126 blocks of 735 samples.
    std::vector<float> interleaved(size_t(kRate) * 2 * 21 / 10, 0.0f);
    // 44100 / 200 gives 220 samples, just under 5 ms.
    const std::vector<float> burst = pcm16_signal(kRate / 200, 7);
    for (size_t i = 0; i < burst.size(); ++i) {
        // Two seconds are 2 * kRate samples in each channel, so 4 * kRate values once interleaved.
        // The burst ends at sample 88,420 and so lies whole inside block 120, which runs from
        // 88,200 to 88,935.
        interleaved[size_t(4 * kRate) + 2 * i] = burst[i];
        interleaved[size_t(4 * kRate) + 2 * i + 1] = burst[i];
    }
    const fs::path song = folder / "click.wav";
    write_audio(song, kRate, 2, interleaved, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const fs::path trace = folder / "trace.txt";
    // 124 frames take in the click and three frames after it, and stop short of the file's 126
    // blocks.
    const RunResult run = run_kviz(
        {"play", "column_meter", "-i", song.string(), "--size", "64x48", "--frames", "124", "--trace", trace.string()},
        kHeadless);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<TracedFrame> traced = read_trace(trace);
    ASSERT_EQ(traced.size(), 124u);
    // Counts the frames that look like frame 0, the picture of silence. The bound on the index
    // comes first, so a run in which nothing changes ends at 124 and fails the comparison instead
    // of reading past the end.
    size_t first_changed = 0;
    while (first_changed < traced.size() && traced[first_changed].checksum == traced[0].checksum) ++first_changed;
    EXPECT_EQ(first_changed, 120u);
    // 120 * 735 = 88,200, which is 2 * 44100: the click sits on the first sample of its block.
    EXPECT_EQ(traced[120].first, 2 * kRate);
    EXPECT_EQ(read_inits(trace), kOneInitAtTheStart);
}

TEST(KvizPlay, FramesStopsAfterTheFirstFramesAndCountsAgree) {
    const fs::path trace = scratch_folder("frames") / "trace.txt";
    const RunResult one = run_kviz({"play", "--frames", "1", "--size", "32x24", "--trace", trace.string()}, kHeadless);
    ASSERT_EQ(one.exit_code, 0) << one.err;
    // The newline directly after "frame" rules out a plural.
    EXPECT_TRUE(has(one.out, "showed 1 frame\n")) << one.out;
    EXPECT_EQ(read_trace(trace).size(), 1u);
    EXPECT_EQ(read_inits(trace), kOneInitAtTheStart);
}

// The file-backed driver captures from a raw file: half a second of silence, then a tone.
TEST(KvizPlay, CaptureDrawsWhatTheDeviceHears) {
    const fs::path folder = scratch_folder("capture");
    const fs::path raw = folder / "heard.raw";
    constexpr int kRate = 48000;
    {
        // The inner block closes the stream, so the whole file is on disk before kviz opens it.
        std::ofstream out(raw, std::ios::binary);
        for (int i = 0; i < kRate; ++i) {
            const float v = i < kRate / 2 ? 0.0f : 0.8f * std::sin(float(i) * 0.05f);
            // A raw file has no header to state its format, so these bytes have to be laid out as
            // the capture reads them: 32-bit floats, left then right, 48000 pairs a second.
            const float frame[2] = {v, v};
            out.write(reinterpret_cast<const char*>(frame), sizeof frame);
        }
    }
    const fs::path trace = folder / "trace.txt";
    // The disk driver reads its recording from the file named in SDL_DISKAUDIOFILEIN, which makes
    // what the device hears the same on every run.
    std::map<std::string, std::string> env = {
        {"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILEIN", raw.string()}};
    // 50 frames of 800 samples use 40,000 of the 48,000 recorded, so the run ends before the
    // recording does.
    const RunResult run =
        run_kviz({"play", "column_meter", "--capture", "--frames", "50", "--size", "64x48", "--trace", trace.string()}, env);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<TracedFrame> traced = read_trace(trace);
    ASSERT_EQ(traced.size(), 50u);
    constexpr int64_t kBlock = kRate / 60;
    // 48000 / 60 = 800 divides 24,000 exactly, so no block holds both silence and tone, and each
    // frame falls clearly on one side of frame 30.
    const int64_t first_loud = kRate / 2 / kBlock;  // frame 30
    for (size_t i = 0; i < traced.size(); ++i) {
        ASSERT_EQ(traced[i].frame, int64_t(i));
        EXPECT_EQ(traced[i].first, int64_t(i) * kBlock);
        EXPECT_EQ(traced[i].count, kBlock);
        if (int64_t(i) < first_loud) {
            EXPECT_EQ(traced[i].checksum, traced[0].checksum) << "silence drew something at frame " << i;
        } else {
            EXPECT_NE(traced[i].checksum, traced[0].checksum) << "the tone drew nothing at frame " << i;
        }
    }
    EXPECT_EQ(read_inits(trace), kOneInitAtTheStart);
}

// The disk driver is named so that the sound system line is known whatever hardware the machine
// has. The two spaces after the playback heading ask for at least one entry under it.
TEST(KvizDevices, ListsPlaybackAndCaptureDevices) {
    const RunResult run = run_kviz({"devices"}, {{"SDL_AUDIODRIVER", "disk"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(has(run.out, "sound system: disk")) << run.out;
    EXPECT_TRUE(has(run.out, "playback:\n  ")) << run.out;
    EXPECT_TRUE(has(run.out, "capture")) << run.out;
}

// message must follow "kviz: " directly, while hint may stand anywhere in the error output.
struct FailCase {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    const char* message;
    const char* hint;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const FailCase& c, std::ostream* os) {
    *os << c.what << ":";
    for (const auto& [name, value] : c.env) *os << " " << name << "=" << value;
    *os << " kviz " << command_line(c.args);
}

class KvizPlayFails : public ::testing::TestWithParam<FailCase> {};

// No display, no sound, no capture device: one line of kviz's own with what to do, status 1.
TEST_P(KvizPlayFails, InOneLineWithWhatToDo) {
    const FailCase& c = GetParam();
    const RunResult run = run_kviz(c.args, c.env);
    // Status 1 is for a run that could not be carried out; a mistake in the arguments gives 2, as
    // the table of conventions further down shows.
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(line_count(run.err), 1) << run.err;
    EXPECT_TRUE(has(run.err, std::string("kviz: ") + c.message)) << run.err;
    EXPECT_TRUE(has(run.err, c.hint)) << run.err;
    // A run that never started must not report any frames on standard output.
    EXPECT_FALSE(has(run.out, "showed")) << run.out;
}

// The first two rows break either the picture or the sound and leave the other on a dummy driver,
// so the message has just one cause to name. --frames 5 bounds a run that starts after all. The
// lambda turns what into the test's name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, KvizPlayFails,
    ::testing::Values(
        FailCase{"no_display", {"play", "--frames", "5"},
                 {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"SDL_VIDEODRIVER", ""}, {"SDL_AUDIODRIVER", "dummy"}},
                 "cannot open a window", "SDL_VIDEODRIVER=dummy"},
        FailCase{"no_sound_system", {"play", "--frames", "5"},
                 {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "no_such_driver"}},
                 "cannot start the sound system", "SDL_AUDIODRIVER=dummy"},
        FailCase{"no_capture_device", {"play", "--capture", "no such microphone", "--frames", "5"},
                 {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}},
                 "cannot open capture device 'no such microphone'", "kviz devices"}),
    [](const auto& info) { return std::string(info.param.what); });

// message is looked for in standard output when status is 0 and in standard error otherwise.
struct UsageCase {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* message;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.what << ": kviz " << command_line(c.args); }

// Plain tests further down use this suite name too. They do not clash, because the parameterised
// ones are registered as Table/KvizConventions.
class KvizConventions : public ::testing::TestWithParam<UsageCase> {};

TEST_P(KvizConventions, ExitStatusAndMessage) {
    const UsageCase& c = GetParam();
    const RunResult run = run_kviz(c.args, kHeadless);
    EXPECT_EQ(run.exit_code, c.status) << run.out << run.err;
    EXPECT_TRUE(has(c.status == 0 ? run.out : run.err, c.message)) << run.out << run.err;
    // Help and version text may run to many lines; an error has to fit in one.
    if (c.status != 0) {
        EXPECT_EQ(line_count(run.err), 1) << run.err;
    }
}

// Status 2 marks a command line that is wrong as typed, 1 a well-formed one whose plug-in or file
// is not there. A near miss such as rendr gets a suggestion, while zzzzzzzz resembles no command
// and gets pointed to the list. KVIZ_VERSION is joined to its neighbours at compile time, so it
// has to be a string literal.
INSTANTIATE_TEST_SUITE_P(
    Table, KvizConventions,
    ::testing::Values(
        UsageCase{"version", {"--version"}, 0, "kviz " KVIZ_VERSION "\nkivo-viz pack " KVIZ_VERSION},
        UsageCase{"version_short", {"-V"}, 0, "plug-ins: halo_trace"},
        UsageCase{"help", {"render", "--help"}, 0, "Exit status: 0 on success"},
        UsageCase{"misspelt_command", {"rendr", "x"}, 2, "unknown command 'rendr' (did you mean 'render'?)"},
        UsageCase{"unlike_any_command", {"zzzzzzzz"}, 2, "unknown command 'zzzzzzzz' (the commands are list"},
        UsageCase{"no_command", {}, 2, "no command given"},
        UsageCase{"unknown_option", {"render", "column_meter", "--colour"}, 2, "render: "},
        UsageCase{"value_not_a_number", {"play", "--fps", "fast"}, 2, "--fps"},
        UsageCase{"value_out_of_range", {"play", "--size", "0x0"}, 2, "invalid --size '0x0'"},
        UsageCase{"frames_zero", {"play", "--frames", "0"}, 2, "invalid --frames 0"},
        UsageCase{"empty_plugin_name", {"render", "", "-o", "x"}, 2, "render: the plug-in name is empty ('')"},
        UsageCase{"empty_input", {"play", "-i", ""}, 2, "play: empty value for --input"},
        UsageCase{"empty_output", {"render", "column_meter", "-o", ""}, 2, "render: empty value for --output"},
        UsageCase{"missing_plugin", {"info", "no_such_plugin"}, 1, "no plug-in named 'no_such_plugin'"},
        UsageCase{"missing_audio", {"play", "-i", "/no/such/song.wav"}, 1, "no such file"},
        // --frames bounds the run, should the refusal ever be missing.
        UsageCase{"input_and_capture", {"play", "-i", "a.wav", "--frames", "1", "--capture"}, 2, "excludes"},
        UsageCase{"loop_a_capture", {"play", "--frames", "1", "--loop", "--capture"}, 2, "excludes"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(KvizConventions, OneFrameIsAFrame) {
    const fs::path out = scratch_folder("one") / "frames";
    const RunResult run = run_kviz({"render", "column_meter", "--frames", "1", "--size", "16x16", "-o", out.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The " of" after "frame" makes the singular part of the check.
    EXPECT_TRUE(has(run.out, "wrote 1 frame of")) << run.out;
}

// Ctrl-C in the live window ends kviz with 130, as in a render, not as a closed window.
TEST(KvizConventions, CtrlCInPlayEndsWith130) {
    const fs::path trace = scratch_folder("interrupt") / "trace.txt";
    // The run has no --frames limit, so the interrupt is what has to end it. The function passed
    // in tells when kviz is far enough along: once the trace holds some bytes.
    const RunResult play = run_kviz_interrupted(
        {"play", "--size", "32x24", "--trace", trace.string()},
        [&] {
            // At first the trace may not exist, and the overload without an error code would
            // throw. On failure file_size returns the largest value its type holds, so size > 0
            // alone would be true for a missing file; ec has to be checked as well.
            std::error_code ec;
            const auto size = fs::file_size(trace, ec);
            return !ec && size > 0;
        },
        kHeadless);
    // 130 is the shell convention of 128 plus the signal's number, and SIGINT is 2.
    EXPECT_EQ(play.exit_code, 130) << play.err;
    EXPECT_TRUE(has(play.err, "kviz: interrupted")) << play.err;
    EXPECT_FALSE(has(play.out, "showed")) << play.out;
}

TEST(KvizDocs, ManualPageNamesEveryCommandAndOption) {
    const RunResult man = run_kviz({"generate", "man"});
    ASSERT_EQ(man.exit_code, 0) << man.err;
    // rfind searching at position 0 gives 0 only if the page begins with this title line.
    EXPECT_EQ(man.out.rfind(".TH KVIZ 1", 0), 0u) << man.out.substr(0, 80);
    // In the page's roff source a literal hyphen is written as a backslash and a hyphen, so the
    // options are looked for in that form.
    for (const char* part : {"kviz render", "kviz play", "kviz devices", "kviz check", "\\-\\-capture", "\\-\\-trace FILE",
                             "\\-\\-plugin\\-dir DIR", "Keys in the window", "130 after Ctrl\\-C"}) {
        EXPECT_TRUE(has(man.out, part)) << part;
    }
    // The word may not appear anywhere in the page, not even in an ordinary sentence.
    EXPECT_FALSE(has(man.out, "generate")) << "the build's own command is not for people";
}

// The completion script, sourced into bash as it is at a prompt: commands,
// options, plug-in names, each option's own values, and file names whole
// however many spaces they hold.
TEST(KvizDocs, BashCompletionCompletesCommandsOptionsValuesAndFiles) {
    const fs::path folder = scratch_folder("completion");
    const RunResult script = run_kviz({"generate", "bash-completion"});
    ASSERT_EQ(script.exit_code, 0) << script.err;
    std::ofstream(folder / "kviz.bash") << script.out;
    // The names are chosen to compete: the sound file and the folder share the prefix "my" and
    // both hold a space, while mine.txt is a plain file that parts from them at the second letter.
    std::ofstream(folder / "my song.flac") << "";
    std::ofstream(folder / "mine.txt") << "";
    fs::create_directory(folder / "my frames");
    struct Case {
        std::string line;  // the words as typed, the last one being completed
        std::vector<std::string> offered;  // in full, sorted; or, with `some`, a few of those offered
        bool some = false;
        std::vector<std::string> not_offered = {};
    };
    // The same prefix gives different answers by option: -i my offers the folder and the sound
    // file, but render -o my and --plugin-dir my offer the folder only. In the quoted words the
    // single quotes are for the array that bash builds, so the backslash or the unclosed double
    // quote reaches the completion as someone would have typed it.
    const Case cases[] = {
        {"kviz ren", {"render"}},
        {"kviz play --full", {"--fullscreen"}},
        {"kviz render colu", {"column_meter"}},
        {"kviz --plugin-dir x play --cap", {"--capture"}},
        {"kviz render glow_line -i my", {"my frames", "my song.flac"}},
        {"kviz render glow_line -i 'my\\ so'", {"my song.flac"}},
        {"kviz render glow_line -i '\"my s'", {"my song.flac"}},
        {"kviz render glow_line -o my", {"my frames"}},
        {"kviz sheet -o mi", {"mine.txt"}},
        {"kviz --plugin-dir my", {"my frames"}},
        {"kviz render glow_line --codec ''", {"av1", "gif", "h264", "hevc", "png", "prores", "vp9"}},
        {"kviz render glow_line --codec h", {"h264", "hevc"}},
        {"kviz render glow_line --preset ultra", {"ultrafast"}},
        {"kviz render glow_line --pix-fmt yuv4", {"yuv420p", "yuv444p"}, true, {"rgb24"}},
        {"kviz sheet --plugin ''", {"all", "column_meter", "glow_line"}, true, {"--force"}},
        {"kviz check all --only ''", {"info"}, true, {"all"}},
        {"kviz render glow_line --fps ''", {}},
    };
    // COMP_WORDS and COMP_CWORD are what bash sets before it calls a completion function, and
    // COMPREPLY is where the answers come back. The index is the number of words less one: "kviz
    // ren" has two words, so word 1 is completed.
    for (const Case& c : cases) {
        // kviz itself is on PATH for the plug-in names.
        const std::string command = "cd '" + folder.string() + "'; PATH=\"" + fs::path(KVIZ_BINARY).parent_path().string() +
                                    ":$PATH\"; source kviz.bash; COMP_WORDS=(" + c.line +
                                    "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _kviz; printf '%s\\n' \"${COMPREPLY[@]}\"";
        // The command holds single and double quotes, so it goes through a file rather than being
        // quoted once more for the shell that std::system starts.
        std::ofstream(folder / "run.sh") << command;
        // bash is named because std::system runs sh on POSIX systems, which need not have arrays
        // or source.
        const std::string shell = "bash '" + (folder / "run.sh").string() + "' > '" + (folder / "out.txt").string() + "'";
        ASSERT_EQ(std::system(shell.c_str()), 0) << c.line;
        std::ifstream in(folder / "out.txt");
        std::vector<std::string> reply;
        // Each answer is printed on a line of its own, which keeps names with spaces whole. For an
        // empty COMPREPLY printf still prints one blank line; dropping it lets the --fps case
        // compare equal to no answers.
        for (std::string word; std::getline(in, word);)
            if (!word.empty()) reply.push_back(word);
        // The order bash got the answers in is not tested. The full lists in the table have to be
        // sorted the same way to compare equal, and a duplicate answer still fails.
        std::sort(reply.begin(), reply.end());
        std::string shown;
        for (const std::string& word : reply) shown += "[" + word + "] ";
        // A partial case asks only that each listed word comes exactly once, so new codecs,
        // plug-ins or pixel formats do not break it.
        if (c.some) {
            for (const std::string& word : c.offered)
                EXPECT_TRUE(std::count(reply.begin(), reply.end(), word) == 1) << c.line << " gave " << shown;
        } else {
            EXPECT_EQ(reply, c.offered) << c.line << " gave " << shown;
        }
        // Runs for full and partial cases alike, though only a partial one can gain from it: a
        // full comparison already leaves no room for extra words.
        for (const std::string& word : c.not_offered)
            EXPECT_EQ(std::count(reply.begin(), reply.end(), word), 0) << c.line << " gave " << shown;
    }
}

}  // namespace
}  // namespace kivo::test
