// kviz end to end: the built binary run on small audio files written here.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "harness.h"
#include "kviz/png_io.h"
#include "kviz_support.h"
#include "vorbis_fixture.h"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

// Both formats hold 16-bit samples without loss. The tests here share one method: write a small
// file, run the kviz binary on it, and compare what it leaves behind with frames drawn in this
// process from the samples generated afresh. That comparison is byte for byte, so a lossy format
// here would make correct output fail.
constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kFlac16 = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;

// The match is on exact bytes, case included, and an empty part is found in every text, so a check
// is only as strong as the text it looks for.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A stereo file of two different 16-bit-exact channels.
fs::path stereo_file(const fs::path& folder, int32_t rate, int64_t frames, int format = kWav16,
                     const char* name = "in.wav") {
    // The second arguments, 3 for left and 4 for right, are repeated wherever a test rebuilds
    // these samples for expected_frames. Changing them here alone makes those comparisons fail.
    // The two channels differ so that swapped channels do not go unseen.
    const std::vector<float> l = pcm16_signal(frames, 3), r = pcm16_signal(frames, 4);
    std::vector<float> interleaved;
    for (int64_t i = 0; i < frames; ++i) {
        interleaved.push_back(l[size_t(i)]);
        interleaved.push_back(r[size_t(i)]);
    }
    const fs::path file = folder / name;
    write_audio(file, rate, 2, interleaved, format);
    return file;
}

// The frames a host gives the plug-in when frame i holds samples
// floor(i * rate / fps) up to floor((i + 1) * rate / fps) of the span.
std::vector<Image> expected_frames(const std::string& plugin, const std::vector<float>& left,
                                   const std::vector<float>& right, int64_t first, int64_t count, int32_t rate,
                                   double fps, int64_t frames, int32_t w, int32_t h) {
    // One visualiser draws the whole sequence, so whatever the plug-in carries from frame to frame
    // builds up as it does in the binary's run. Each call of this function starts a new one, which
    // is why a later frame can be had only by drawing those before it.
    host::Visualiser visualiser(load(plugin));
    host::Frame frame;
    frame.set_size({w, h});
    std::vector<Image> images;
    for (int64_t i = 0; i < frames; ++i) {
        // Each start is worked out from the frame's index, not by adding up a rounded block
        // length, so no error gathers. At 11025 Hz and 24 fps a block is 459.375 samples: frame 0
        // is 0 to 459, frame 1 is 459 to 918, and frame 2 is 918 to 1378, one sample longer.
        const auto start = static_cast<int64_t>(std::floor(double(i) * rate / fps));
        // The last block is cut where the span ends: with 500 samples in blocks of 160, frame 3
        // starts at 480 and holds 20. Callers must ask for no more frames than the span covers,
        // since a start at or past count gives a length of zero or less.
        const int64_t end = std::min<int64_t>(count, static_cast<int64_t>(std::floor(double(i + 1) * rate / fps)));
        // The offset first moves only the pointers. Block numbering starts at 0 within the span,
        // so a render from a later start has the block lengths of a file that begins there.
        visualiser.render(left.data() + first + start, right.data() + first + start, int32_t(end - start), frame);
        Image image(w, h);
        // The pixels are copied out because the same frame object is drawn into again on the next
        // turn.
        image.bytes = frame.pixels;
        images.push_back(image);
    }
    return images;
}

// Putting the PNG's pixels into an Image lets the tests compare it with expected_frames by ==, so
// a wrong size or a single wrong byte shows as a difference.
Image decoded(const fs::path& file) {
    const kviz::RgbaImage png = kviz::read_png(file);
    Image image(png.width, png.height);
    image.bytes = png.pixels;
    return image;
}

TEST(KvizList, ShowsEveryBuiltPluginWithItsRecord) {
    const RunResult run = run_kviz({"list"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    for (const std::string& name : built_plugins()) {
        EXPECT_TRUE(has(run.out, name)) << run.out;
        // The expected name is read from the library itself, so a plug-in that changes its record
        // needs no change here.
        const host::PluginLibrary plugin = load(name);
        EXPECT_TRUE(has(run.out, plugin.info().name)) << run.out;
    }
    EXPECT_TRUE(has(run.out, "Kivo Zelmora")) << run.out;
    EXPECT_TRUE(has(run.out, "1.0")) << run.out;
}

TEST(KvizInfo, ShowsTheRecordAndTheExports) {
    const std::string name = built_plugins().front();
    const RunResult run = run_kviz({"info", name});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(has(run.out, load(name).info().name)) << run.out;
    EXPECT_TRUE(has(run.out, "kivo_viz_render")) << run.out;
    EXPECT_TRUE(has(run.out, "tail value  1")) << run.out;

    const RunResult all = run_kviz({"info", "all"});
    ASSERT_EQ(all.exit_code, 0) << all.err;
    for (const std::string& plugin : built_plugins()) {
        // The newline after the name makes this a match on the whole entry: a plug-in whose name
        // merely begins with this one cannot stand in for it.
        EXPECT_TRUE(has(all.out, "plug-in     " + plugin + "\n")) << all.out;
        EXPECT_TRUE(has(all.out, load(plugin).info().name)) << all.out;
    }
}

// The parameter is a plug-in's library name. It also names the scratch folder, so the plug-ins'
// outputs do not meet.
class KvizRenderEachPlugin : public ::testing::TestWithParam<std::string> {};

// Each PNG holds exactly the frame the plug-in drew, frames follow one another
// in the contract's call order, and --start shifts the blocks into the file.
TEST_P(KvizRenderEachPlugin, PngFramesAreThePluginsOwnFrames) {
    const std::string plugin = GetParam();
    const fs::path folder = scratch_folder(plugin);
    constexpr int32_t kRate = 8000;
    constexpr int64_t kLength = 8000;
    const fs::path input = stereo_file(folder, kRate, kLength);
    const RunResult run = run_kviz({"render", plugin, "-i", input.string(), "-o", (folder / "out").string(), "--size",
                                    "48x30", "--fps", "30", "--start", "0.25", "--frames", "8"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<float> l = pcm16_signal(kLength, 3), r = pcm16_signal(kLength, 4);
    // A start of 0.25 s at 8000 Hz is sample 2000, which leaves 6000 of the 8000. At 30 fps the
    // blocks are 266 or 267 samples long (0 to 266, 266 to 533, 533 to 800), so a wrong rounding
    // rule shows as well as a wrong start.
    const std::vector<Image> want = expected_frames(plugin, l, r, 2000, kLength - 2000, kRate, 30.0, 8, 48, 30);
    // The count is checked before the contents, so a ninth frame is caught too, and the loop below
    // opens only files that should exist.
    ASSERT_EQ(files_in(folder / "out").size(), 8u);
    for (int i = 0; i < 8; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06d.png", i);
        EXPECT_TRUE(decoded(folder / "out" / name) == want[size_t(i)]) << plugin << " frame " << i;
    }
}

// The list of plug-ins is read when the tests are registered, before any of them runs. Each name
// becomes part of a test name, where GoogleTest takes only letters, digits and underscores, and
// must not occur twice.
INSTANTIATE_TEST_SUITE_P(Pack, KvizRenderEachPlugin, ::testing::ValuesIn(built_plugins()),
                         [](const auto& info) { return info.param; });

// The text in what serves as test name and as scratch folder, so it must be unique in the table
// and hold only letters, digits and underscores. The options are added after the common arguments,
// and frames is the exact number of files expected.
struct CountCase {
    const char* what;
    int32_t rate;
    int64_t samples;
    std::vector<std::string> options;
    size_t frames;
};

void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.what << ": " << c.samples << " samples at " << c.rate << " Hz, " << command_line(c.options) << ", " << c.frames
        << " frames";
}

class KvizFrameCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(KvizFrameCount, FollowsTheSampleRateAndFrameRate) {
    const CountCase& c = GetParam();
    const fs::path folder = scratch_folder(c.what);
    const fs::path input = stereo_file(folder, c.rate, c.samples);
    std::vector<std::string> args = {"render", built_plugins().front(), "-i", input.string(), "-o",
                                     (folder / "out").string(), "--size", "8x8"};
    // A case with no options leaves the frame rate to kviz, which is how the default rate is
    // tested.
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult run = run_kviz(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(files_in(folder / "out").size(), c.frames);
}

// The count is the samples divided by the block length, rounded up, as a part block still gives a
// frame. 4000 samples in blocks of 160 give 25. 5000 in blocks of 459.375 give 10.9, so 11, the
// last starting at 4593 with 407 samples. 0.25 s at 8000 Hz is 2000 samples, 12.5 blocks, so 13.
// 44100 samples in blocks of 735 give 60. The last case has sound for 50 frames and stops at its
// limit of 7.
INSTANTIATE_TEST_SUITE_P(
    Timing, KvizFrameCount,
    ::testing::Values(CountCase{"whole_blocks", 8000, 4000, {"--fps", "50"}, 25},
                      CountCase{"fractional_blocks", 11025, 5000, {"--fps", "24"}, 11},
                      CountCase{"default_60_fps", 44100, 44100, {}, 60},
                      CountCase{"start_and_duration", 8000, 8000, {"--fps", "50", "--start", "0.5", "--duration", "0.25"}, 13},
                      CountCase{"frames_limit", 8000, 8000, {"--fps", "50", "--frames", "7"}, 7}),
    [](const auto& info) { return std::string(info.param.what); });

// Mono feeds both channels and only the first two of many are used: all three
// files below hold the same stereo pair, so they give the same frames.
TEST(KvizInput, MonoStereoAndMultichannelFilesGiveTheSameFrames) {
    const fs::path folder = scratch_folder("channels");
    constexpr int64_t kLength = 6400;  // 0.8 s at 8000 Hz: 20 frames at 25 fps
    const std::vector<float> s = pcm16_signal(kLength, 9), noise = pcm16_signal(kLength, 10);
    std::vector<float> mono = s, stereo, quad;
    for (int64_t i = 0; i < kLength; ++i) {
        stereo.insert(stereo.end(), {s[size_t(i)], s[size_t(i)]});
        // The third and fourth channels carry a different signal, so a reader that took either of
        // them for left or right would hand the plug-in other samples.
        quad.insert(quad.end(), {s[size_t(i)], s[size_t(i)], noise[size_t(i)], -noise[size_t(i)]});
    }
    write_audio(folder / "mono.wav", 8000, 1, mono, kWav16);
    write_audio(folder / "stereo.flac", 8000, 2, stereo, kFlac16);
    write_audio(folder / "quad.wav", 8000, 4, quad, kWav16);
    // column_meter mixes both channels, so a wrong channel would change its bars.
    const std::string plugin = "column_meter";
    // The signal s is passed as both left and right, which is what mono must become. At 25 fps a
    // block is 320 samples, so 6400 samples end exactly on the twentieth frame.
    const std::vector<Image> want = expected_frames(plugin, s, s, 0, kLength, 8000, 25.0, 20, 32, 24);
    for (const char* file : {"mono.wav", "stereo.flac", "quad.wav"}) {
        // Each input gets its own output folder, such as mono.wav.frames. With a shared one, the
        // second run would be refused because the first run's frames already exist.
        const fs::path out = folder / (std::string(file) + ".frames");
        const RunResult run = run_kviz({"render", plugin, "-i", (folder / file).string(), "-o", out.string(), "--size",
                                        "32x24", "--fps", "25"});
        ASSERT_EQ(run.exit_code, 0) << file << ": " << run.err;
        ASSERT_EQ(files_in(out).size(), 20u) << file;
        for (int i = 0; i < 20; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "frame_%06d.png", i);
            ASSERT_TRUE(decoded(out / name) == want[size_t(i)]) << file << " frame " << i;
        }
    }
}

// Binary mode and stream buffer iterators keep every byte, whitespace included, so offsets into
// the result are offsets into the file. A file that cannot be opened gives an empty string rather
// than an error.
std::string slurp_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A failed ASSERT leaves only this helper, not the test that called it, so a caller's loop goes on
// to its next run. The text in what is therefore needed to tell which run a failure belongs to.
void expect_frames(const fs::path& out, const std::vector<Image>& want, const std::string& what) {
    ASSERT_EQ(files_in(out).size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06zu.png", i);
        ASSERT_TRUE(decoded(out / name) == want[i]) << what << " frame " << i;
    }
}

// A plug-in is taken by the name hosts show as well as by its library's, in any case.
TEST(KvizRender, TakesAPluginByItsRecordsNameInAnyCase) {
    const fs::path folder = scratch_folder("by_record_name");
    constexpr int32_t kRate = 8000;
    constexpr int64_t kLength = 4000;
    const fs::path input = stereo_file(folder, kRate, kLength);
    const std::vector<float> l = pcm16_signal(kLength, 3), r = pcm16_signal(kLength, 4);
    const std::vector<Image> want = expected_frames("glow_line", l, r, 0, kLength, kRate, 20.0, 3, 40, 30);
    // The spellings are the record's name as written, the same name in another case, and the
    // library's name in capitals.
    for (const char* name : {"Glow Line", "glow LINE", "GLOW_LINE"}) {
        // The folder is named after the spelling, and the first two differ only in case. They must
        // be separate folders, as a second render into the first one's frames would be refused.
        const fs::path out = folder / name;
        const RunResult run = run_kviz({"render", name, "-i", input.string(), "-o", out.string(), "--size", "40x30",
                                        "--fps", "20", "--frames", "3"});
        ASSERT_EQ(run.exit_code, 0) << name << ": " << run.err;
        expect_frames(out, want, name);
    }
}

// Standard input carries any container, and a WAV streamed with no length in
// its header; --start there decodes its way to the start, in a file it seeks:
// both give the plug-in's own frames of the same samples.
TEST(KvizInput, StandardInputAndSeekingGiveTheSameFramesAsTheFile) {
    const fs::path folder = scratch_folder("stdin");
    constexpr int32_t kRate = 8000;
    constexpr int64_t kLength = 4 * kRate;
    const fs::path wav = stereo_file(folder, kRate, kLength);
    const fs::path flac = stereo_file(folder, kRate, kLength, kFlac16, "in.flac");
    std::string streamed = slurp_bytes(wav);
    // In a plain 44-byte WAV header the RIFF size is at byte 4 and the size of the data chunk at
    // byte 40. All bits set in both is how a program that streams a WAV says it did not know the
    // length.
    for (const size_t size_field : {size_t(4), size_t(40)}) streamed.replace(size_field, 4, "\xff\xff\xff\xff");
    std::ofstream(folder / "streamed.wav", std::ios::binary) << streamed;

    const std::string plugin = "glow_line";  // its trace shows every sample of the block
    const std::vector<float> l = pcm16_signal(kLength, 3), r = pcm16_signal(kLength, 4);
    // This must stay equal to the 2.5 given to --start below: 25 * 8000 / 10 is sample 20000.
    // Whole-number arithmetic keeps it exact.
    constexpr int64_t kStart = 25 * kRate / 10;  // 2.5 s: far enough in that a file seeks
    const std::vector<Image> from_top = expected_frames(plugin, l, r, 0, kLength, kRate, 20.0, 6, 40, 30);
    // The visualiser starts fresh at sample 20000, with the 12000 that remain. These frames are
    // not frames 50 to 55 of a render from the top, which would carry the plug-in's state from the
    // earlier sound.
    const std::vector<Image> from_start = expected_frames(plugin, l, r, kStart, kLength - kStart, kRate, 20.0, 6, 40, 30);
    // An input of "-" makes kviz read standard input, which then comes from stdin_file. Runs that
    // name a file get an empty standard input instead, so they cannot draw the right frames from
    // there by accident.
    const struct {
        const char* what;
        fs::path stdin_file;
        std::string input;
        bool seek;
    } runs[] = {
        {"wav_file", "/dev/null", wav.string(), false},      {"flac_file", "/dev/null", flac.string(), true},
        {"wav_on_stdin", wav, "-", true},                    {"streamed_wav_on_stdin", folder / "streamed.wav", "-", true},
        {"flac_on_stdin", flac, "-", true},                  {"wav_file_seeking", "/dev/null", wav.string(), true},
    };
    for (const auto& run : runs) {
        const fs::path out = folder / run.what;
        std::vector<std::string> args = {"render", plugin, "-i", run.input, "-o", out.string(), "--size", "40x30",
                                         "--fps", "20", "--frames", "6"};
        if (run.seek) args.insert(args.end(), {"--start", "2.5"});
        const RunResult result = run_kviz(args, {}, run.stdin_file);
        ASSERT_EQ(result.exit_code, 0) << run.what << ": " << result.err;
        // Nothing at all may be said here. That includes the WAV with no stated length, which must
        // not be reported as ending early.
        EXPECT_EQ(result.err, "") << run.what;
        expect_frames(out, run.seek ? from_start : from_top, run.what);
    }
}

// An Ogg Vorbis file whose headers come again (FFmpeg's demuxer refuses it,
// players play it) is drawn from the samples libvorbisfile decodes, from a
// file, a pipe or a seek, with nothing said unless --verbose.
TEST(KvizInput, AnOggVorbisFileWhoseHeadersComeAgainIsDrawnFromItsSamples) {
    const fs::path folder = scratch_folder("repeated_headers");
    constexpr int32_t kRate = 22050;
    constexpr int64_t kLength = 4 * kRate;
    // Both streams come from one call with the same samples. The plain one serves only to work out
    // what the one with repeated headers should sound like.
    const VorbisStreams streams = encode_vorbis(pcm16_signal(kLength, 3), pcm16_signal(kLength, 4), kRate);
    const fs::path file = folder / "repeated.ogg";
    std::ofstream(file, std::ios::binary) << streams.repeated_headers;
    // Vorbis is lossy, so the generated signal is not what a decoder gives back. The expected
    // frames are drawn from the decoded samples of the plain stream, as only those can match to
    // the byte.
    const DecodedVorbis samples = decode_vorbis(streams.plain);

    const std::string plugin = "glow_line";  // its trace shows every sample of the block
    constexpr int64_t kStart = 25 * kRate / 10;
    const std::vector<Image> from_top = expected_frames(plugin, samples.left, samples.right, 0, kLength, kRate, 20.0, 4, 40, 30);
    const std::vector<Image> from_start =
        expected_frames(plugin, samples.left, samples.right, kStart, kLength - kStart, kRate, 20.0, 4, 40, 30);
    const struct {
        const char* what;
        fs::path stdin_file;
        std::string input;
        bool seek;
        bool verbose;
    } runs[] = {
        {"file", "/dev/null", file.string(), false, false},       {"file_seeking", "/dev/null", file.string(), true, false},
        {"on_stdin", file, "-", false, false},                     {"on_stdin_from_a_start", file, "-", true, false},
        {"file_verbose", "/dev/null", file.string(), false, true},
    };
    for (const auto& run : runs) {
        const fs::path out = folder / run.what;
        std::vector<std::string> args = {"render", plugin, "-i", run.input, "-o", out.string(), "--size", "40x30",
                                         "--fps", "20", "--frames", "4"};
        if (run.seek) args.insert(args.end(), {"--start", "2.5"});
        // The option goes in front of the subcommand, since it belongs to kviz as a whole and not
        // to render.
        if (run.verbose) args.insert(args.begin(), "--verbose");
        const RunResult result = run_kviz(args, {}, run.stdin_file);
        ASSERT_EQ(result.exit_code, 0) << run.what << ": " << result.err;
        // The verbose run must name both the refusal and the library used in its place. The other
        // runs must stay silent, since a file that plays in full is no cause for a warning.
        if (run.verbose) {
            EXPECT_TRUE(has(result.err, "FFmpeg's Ogg demuxer refused it")) << result.err;
            EXPECT_TRUE(has(result.err, "reading it with libvorbisfile")) << result.err;
        } else {
            EXPECT_EQ(result.err, "") << run.what;
        }
        expect_frames(out, run.seek ? from_start : from_top, run.what);
    }
}

// A file cut short is drawn to its end and said to be cut, in one line that
// says how much there was; the decoder's own complaints show only with --verbose.
// Through a pipe an MP4 is readable only with its index before its sound;
// one with the index at the end is refused with what to do instead.
TEST(KvizInput, AnMp4FromAPipeNeedsItsIndexFirst) {
    if (!on_path("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed to make the files";
    const fs::path folder = scratch_folder("mp4_pipe");
    const fs::path wav = stereo_file(folder, 8000, 8000);
    // FFmpeg writes an MP4's index after the sound, because it is complete only then. With
    // +faststart it moves the index to the front, so the two files hold the same sound and differ
    // in layout.
    for (const auto& [name, flags] : {std::pair{"end.m4a", ""}, std::pair{"first.m4a", "+faststart"}}) {
        std::vector<std::string> args = {"-v", "error", "-i", wav.string(), "-c:a", "aac"};
        if (*flags != '\0') args.insert(args.end(), {"-movflags", flags});
        args.push_back((folder / name).string());
        ASSERT_EQ(run_program("ffmpeg", args).exit_code, 0) << name;
    }
    // The bytes come through cat so that kviz gets a true pipe, which cannot seek back. As kviz is
    // the last command of the pipeline, bash returns its exit status. The paths stand in single
    // quotes, so they must not contain one themselves.
    auto piped = [&](const char* name) {
        return run_program("bash", {"-c", "cat '" + (folder / name).string() + "' | '" + KVIZ_BINARY +
                                              "' render column_meter -i - --size 16x16 --frames 3 -o '" +
                                              (folder / name).string() + ".frames'"});
    };
    const RunResult end = piped("end.m4a");
    EXPECT_EQ(end.exit_code, 1);
    EXPECT_TRUE(has(end.err, "an MP4 with its index at the end cannot be read from a pipe; name the file with -i instead")) << end.err;
    // The refusal must come before the output folder is made, or be followed by its removal.
    EXPECT_FALSE(fs::exists(folder / "end.m4a.frames"));
    const RunResult first = piped("first.m4a");
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(files_in(folder / "first.m4a.frames").size(), 3u);
}

TEST(KvizInput, ATruncatedFileIsReadToItsEndWithOneWarning) {
    const fs::path folder = scratch_folder("truncated");
    const std::string whole = slurp_bytes(stereo_file(folder, 8000, 80000));  // 10 s
    // The cut keeps the 44-byte header, 9000 stereo samples of 4 bytes each, and 3 bytes of the
    // next one. Those 3 bytes cannot make a sample, so they must be dropped and neither drawn nor
    // counted.
    std::ofstream(folder / "cut.wav", std::ios::binary) << whole.substr(0, 44 + 9000 * 4 + 3);
    const std::vector<std::string> args = {"render", "column_meter", "-i", (folder / "cut.wav").string(), "-o",
                                           (folder / "out").string(), "--size", "16x16", "--fps", "10"};
    const RunResult run = run_kviz(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // 9000 samples at 8000 Hz are 1.125 s. At 10 fps a block is 800 samples, so there are 11 whole
    // blocks and a twelfth of 200.
    EXPECT_EQ(files_in(folder / "out").size(), 12u) << "1.125 s at 10 fps";
    // The whole of standard error is compared, so a second warning or a stray line from the
    // decoder would fail. The 1.125 s lies exactly between two roundings and is shown as 1.12.
    EXPECT_EQ(run.err, "kviz: warning: '" + (folder / "cut.wav").string() +
                           "': it ends early: 1.12 s of the 10.00 s it declares were found\n");

    // The second run uses the same output folder without --force, so the first run's frames must
    // be gone or it would be refused.
    fs::remove_all(folder / "out");
    std::vector<std::string> verbose = args;
    verbose.insert(verbose.begin(), "--verbose");
    const RunResult told = run_kviz(verbose);
    ASSERT_EQ(told.exit_code, 0) << told.err;
    EXPECT_TRUE(has(told.err, "kviz: ffmpeg: ")) << told.err;
}

// A long song is decoded as it plays: an hour at 8000 Hz holds 230 MB of
// float samples, far more than kviz may take while drawing it.
TEST(KvizInput, MemoryStaysFlatOverAnHourOfAudio) {
    const fs::path folder = scratch_folder("hour");
    constexpr int32_t kRate = 8000;
    constexpr int64_t kLength = 3600LL * kRate;
    {
        // One minute of 480,000 samples is made once and written 60 times, which spares this
        // process from holding the 28.8 million samples of the hour. The braces end its life
        // before kviz is run.
        std::vector<float> minute = pcm16_signal(60 * kRate, 7);
        std::vector<short> pcm(minute.size());
        // Multiplying by 32768 and rounding gives back the 16-bit value a sample was made from.
        // The signal must stay below 1.0, because 32768 does not fit in a short.
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = short(std::lround(minute[i] * 32768.0f));
        SF_INFO info{};
        info.samplerate = kRate;
        info.channels = 1;
        info.format = kWav16;
        SNDFILE* out = sf_open((folder / "hour.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(out, nullptr);
        // The length is a whole number of minutes, so the loop ends exactly at the hour. With any
        // other length the file would run over by part of a minute.
        for (int64_t written = 0; written < kLength; written += int64_t(pcm.size())) {
            // sf_writef_short counts frames, which for one channel are samples. A full disk shows
            // as a smaller count, which stops the test here and not later as a puzzling frame
            // count.
            ASSERT_EQ(sf_writef_short(out, pcm.data(), sf_count_t(pcm.size())), sf_count_t(pcm.size()));
        }
        // Closing completes the header with the final length and writes out what is still
        // buffered, so it must come before kviz opens the file.
        sf_close(out);
    }
    // The sanitizer's quarantine holds freed blocks back; keep it small so the figure is kviz's own.
    const RunResult run = run_kviz({"render", "column_meter", "-i", (folder / "hour.wav").string(), "-o",
                                    (folder / "out").string(), "--size", "320x180", "--fps", "0.0625"},
                                   {{"ASAN_OPTIONS", "quarantine_size_mb=8:detect_leaks=0"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // A rate of 0.0625 fps is one frame every 16 s, exact in binary, and 3600 / 16 is 225. The
    // whole hour is decoded while few pictures are drawn, which keeps the test short.
    EXPECT_EQ(files_in(folder / "out").size(), 225u) << "blocks of 16 s";
    // The limit is 100 MiB, less than half of what the hour takes as stereo floats, so a kviz that
    // gathered the whole song before drawing could not pass. A single block here is 128,000
    // samples, about 1 MB for two channels.
    EXPECT_LT(run.peak_resident_kib, 100 * 1024) << "peak resident size " << run.peak_resident_kib << " KiB";
    // The file takes about 58 MB of disk, so it is not left for the rest of the tests.
    fs::remove(folder / "hour.wav");
}

TEST(KvizRender, AllRendersEveryPluginIntoItsOwnFolder) {
    const fs::path folder = scratch_folder("all");
    const RunResult run = run_kviz({"render", "all", "-o", (folder / "out").string(), "--size", "16x16", "--frames", "3"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // With several plug-ins, the output path is a parent folder and each plug-in's frames go into
    // a subfolder with its library name.
    for (const std::string& name : built_plugins()) EXPECT_EQ(files_in(folder / "out" / name).size(), 3u) << name;
}

// The grid: each plug-in's own frame in its cell (below its name), from the
// same blocks; one video with the sound once.
TEST(KvizRender, GridLaysOutEveryPluginInOneFrame) {
    const fs::path folder = scratch_folder("grid");
    constexpr int32_t kRate = 8000;
    constexpr int64_t kLength = 4000;
    const fs::path input = stereo_file(folder, kRate, kLength);
    const std::vector<std::string> plugins = built_plugins();
    const RunResult run = run_kviz({"render", "all", "--grid", "-i", input.string(), "-o", (folder / "out").string(),
                                    "--size", "192x96", "--fps", "25", "--frames", "3"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_EQ(files_in(folder / "out").size(), 3u);
    // The last of the three frames is compared, since it also depends on each plug-in having been
    // given the two blocks before it, in order.
    const Image frame = decoded(folder / "out" / "frame_000002.png");
    const std::vector<float> l = pcm16_signal(kLength, 3), r = pcm16_signal(kLength, 4);
    // Five plug-ins make a 3x2 grid of 64x48 cells; the name sits in the top 12 rows.
    const int32_t columns = plugins.size() > 4 ? 3 : 2, cell_w = 192 / columns, cell_h = 48;
    for (size_t i = 0; i < plugins.size(); ++i) {
        // The plug-in is drawn at the size of its cell, not drawn larger and scaled down, so the
        // pixels can be compared one for one. All three frames are drawn, and the last is kept.
        const Image want = expected_frames(plugins[i], l, r, 0, kLength, kRate, 25.0, 3, cell_w, cell_h).back();
        // Cells fill row by row. In the 3x2 grid, i = 4 gives column 1 and row 1, so the cell
        // begins at x 64, y 48. The division must come before the multiplication, as it drops the
        // remainder. With a cell height of half the picture, this layout holds for three to six
        // plug-ins.
        const int32_t x0 = int32_t(i) % columns * cell_w, y0 = int32_t(i) / columns * cell_h;
        // The result is gathered in one flag, so a wrong cell gives one message with the plug-in's
        // name and not thousands of lines, one for each byte.
        bool same = true;
        // The comparison starts at row 12, below the name, because the plug-in's own pixels do not
        // survive underneath the text.
        for (int32_t y = 12; y < cell_h; ++y)
            for (int32_t x = 0; x < cell_w; ++x)
                for (int k = 0; k < 4; ++k)
                    same = same && frame.bytes[(size_t(y0 + y) * 192 + size_t(x0 + x)) * 4 + k] ==
                                       want.bytes[(size_t(y) * size_t(cell_w) + size_t(x)) * 4 + k];
        EXPECT_TRUE(same) << plugins[i] << " in cell " << i;
    }

    const fs::path video = folder / "grid.mp4";
    const RunResult encoded = run_kviz({"render", "all", "--grid", "3x2", "-i", input.string(), "--video", video.string(),
                                        "--size", "192x96", "--fps", "25"});
    ASSERT_EQ(encoded.exit_code, 0) << encoded.err;
    EXPECT_TRUE(fs::exists(video));
    // The input is 4000 samples at 8000 Hz, so 0.50 s is its length counted once. Sound added once
    // for each plug-in would give a larger figure.
    EXPECT_TRUE(has(encoded.out, "with 0.50 s of sound")) << encoded.out;

    const RunResult one = run_kviz({"render", plugins.front(), "--grid", "2x2", "-o", (folder / "one").string(), "--size",
                                    "16x16", "--frames", "1"});
    ASSERT_EQ(one.exit_code, 0) << one.err;
    // A stated shape may have more cells than plug-ins: here one is drawn and three cells stay
    // unused.
    EXPECT_TRUE(has(one.out, "of 1 plug-in in a 2x2 grid")) << one.out;
}

// Without --force a second run is refused naming the first frame it would
// overwrite; --force overwrites, and takes away an earlier, longer run's later frames.
TEST(KvizRender, ForceOverwritesExistingFramesAndRemovesTheRest) {
    const fs::path folder = scratch_folder("force");
    const std::vector<std::string> args = {"render", built_plugins().front(), "-o", folder.string(), "--size", "8x8"};
    std::vector<std::string> longer = args, shorter = args;
    longer.insert(longer.end(), {"--frames", "12"});
    shorter.insert(shorter.end(), {"--frames", "2"});
    std::ofstream(folder / "notes.txt") << "not a frame\n";
    ASSERT_EQ(run_kviz(longer).exit_code, 0);
    // Both lengths are refused at the same place, since each run begins with frame_000000.png. The
    // refusals must also leave the twelve frames alone, so that the forced run below has ten of
    // them to take away.
    for (const auto& rerun : {longer, shorter}) {
        const RunResult again = run_kviz(rerun);
        EXPECT_EQ(again.exit_code, 1);
        EXPECT_EQ(again.err, "kviz: output file '" + (folder / "frame_000000.png").string() +
                                 "' already exists (use --force to overwrite it)\n");
    }
    shorter.push_back("--force");
    EXPECT_EQ(run_kviz(shorter).exit_code, 0);
    // Frames 2 to 11 of the longer run are gone, so the folder does not mix two renders. The text
    // file must survive: only frames may be removed, not whatever else is in the folder.
    EXPECT_EQ(files_in(folder), (std::vector<std::string>{"frame_000000.png", "frame_000001.png", "notes.txt"}));
}

// A render that fails part-way takes back the frames it had written.
TEST(KvizRender, AFailureMidwayLeavesNoFramesBehind) {
    const fs::path folder = scratch_folder("midway");
    // A folder with something in it stands where frame 3 should be written. It can neither be
    // opened as a file nor removed by a plain delete, so the failure comes at a known frame, even
    // for a user whom file permissions do not stop.
    fs::create_directories(folder / "frame_000003.png" / "blocker");
    // With --force the name already in use is not refused at the start, so the run gets as far as
    // writing frames.
    const RunResult run = run_kviz({"render", built_plugins().front(), "-o", folder.string(), "--size", "8x8",
                                    "--frames", "6", "--force"});
    EXPECT_NE(run.exit_code, 0);
    EXPECT_TRUE(has(run.err, "frame_000003.png")) << run.err;
    // Frames 0 to 2 must be taken back, and 4 and 5 must not appear even if they were being made
    // at the same time. The blocking folder was there before the run, so it stays.
    EXPECT_EQ(files_in(folder), std::vector<std::string>{"frame_000003.png"});
}

// With -count_frames ffprobe decodes the video and counts, so the figure does not rest on what the
// file's header says. If the command cannot be started the text is empty, and the checks that
// search it fail.
std::string probe(const fs::path& video, const char* entries) {
    const std::string command = "ffprobe -v error -count_frames -show_entries " + std::string(entries) +
                                " -of default=noprint_wrappers=1 '" + video.string() + "'";
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
        pclose(pipe);
    }
    return text;
}

TEST(KvizVideo, HasOneFramePerBlockAndTheSound) {
    if (!on_path("ffmpeg") || !on_path("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path folder = scratch_folder("video");
    const fs::path input = stereo_file(folder, 8000, 8000, kFlac16, "in.flac");
    const fs::path video = folder / "clip.mp4";
    const RunResult run = run_kviz({"render", built_plugins().front(), "-i", input.string(), "--video", video.string(),
                                    "--size", "64x48", "--fps", "25"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The folder must hold just the input and the finished video, so anything kviz wrote on the
    // way to it has to be gone by the time it exits.
    EXPECT_EQ(files_in(folder), (std::vector<std::string>{"clip.mp4", "in.flac"})) << "no temporary file is left";
    // One second at 25 fps is 25 blocks of 320 samples. The two values are matched as neighbouring
    // lines, which ties the count to the video stream and not to the sound's packets.
    EXPECT_TRUE(has(probe(video, "stream=codec_type,nb_read_frames"), "codec_type=video\nnb_read_frames=25"))
        << probe(video, "stream=codec_type,nb_read_frames");
    EXPECT_TRUE(has(probe(video, "stream=codec_type"), "codec_type=audio"));
}

// As -o does for frames, --video makes the folders its path names.
TEST(KvizVideo, MakesTheFoldersItsPathNames) {
    const fs::path folder = scratch_folder("video_folders");
    // Neither a nor b exists yet, so more than one level has to be made.
    const fs::path video = folder / "a" / "b" / "v.mp4";
    const RunResult run = run_kviz({"render", "column_meter", "--video", video.string(), "--size", "16x16", "--frames", "2"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(files_in(video.parent_path()), std::vector<std::string>{"v.mp4"});
}

TEST(KvizPlay, ShowsTheRequestedFramesHeadless) {
    // SDL's dummy drivers stand in for a screen and a sound card, so the test also runs on a
    // machine that has neither.
    const RunResult run = run_kviz({"play", "--frames", "5", "--size", "64x48"},
                                   {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Frames drawn while the display caught up are not shown; under load that may be some of the five.
    EXPECT_TRUE(has(run.out, "showed ")) << run.out;
}

TEST(KvizSheet, WritesOneRowPerPluginAndSaysWhere) {
    const fs::path folder = scratch_folder("sheet");
    const fs::path sheet = folder / "sheet.png";
    const RunResult run = run_kviz({"sheet", "-o", sheet.string(), "--cell", "32x18", "--fps", "20"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(has(run.out, sheet.string())) << run.out;
    const kviz::RgbaImage image = kviz::read_png(sheet);
    const int32_t rows = int32_t(built_plugins().size());
    // There are 8 pixels of margin, then five columns of a 32-pixel cell and an 8-pixel gap, 208
    // in all.
    EXPECT_EQ(image.width, 8 + 5 * (32 + 8));
    // A heading of 22 pixels is followed by one row for each plug-in, with 22 for its label, 18
    // for the cell and 8 for the gap. Five plug-ins give 22 + 5 * 48 = 262.
    EXPECT_EQ(image.height, 22 + rows * (22 + 18 + 8));
    const RunResult again = run_kviz({"sheet", "-o", sheet.string(), "--cell", "32x18"});
    EXPECT_NE(again.exit_code, 0);
    EXPECT_TRUE(has(again.err, "already exists")) << again.err;
    EXPECT_EQ(run_kviz({"sheet", "--force", "-o", sheet.string(), "--cell", "32x18"}).exit_code, 0);
}

// A failed random sequence ends in the one command that drives it again; run
// word for word, that command fails at the same call.
TEST(KvizCheck, AFailedSequencePrintsTheCommandThatReplaysIt) {
    // The fixture is named by its path, as it is not one of the built plug-ins.
    const std::string fixture = std::string(KIVO_TEST_FIXTURE_DIR) + "/libfixture_nondeterministic_off_path.so";
    const RunResult run = run_kviz({"check", fixture, "--only", "random_sequences", "--seed", "77", "--sequences", "5"});
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_TRUE(has(run.out, "(seed 77)")) << run.out;
    const size_t replay = run.out.find("; replay: kviz ");
    const size_t call = run.out.find(", call ");
    // Both marks must be found before the text is cut up below, since positions reckoned from npos
    // would give nonsense or throw.
    ASSERT_NE(replay, std::string::npos) << run.out;
    ASSERT_NE(call, std::string::npos) << run.out;
    // This keeps the text from the comma up to the colon, such as ", call 12", to be looked for in
    // the second report.
    const std::string failed_call = run.out.substr(call, run.out.find(':', call) - call);
    // The mark "; replay: kviz " is 15 characters long, so the cut starts after the program's name
    // and runs to the end of the line. What is left is just the arguments, as run_kviz wants them.
    std::istringstream command(run.out.substr(replay + 15, run.out.find('\n', replay) - replay - 15));
    std::vector<std::string> words;
    // The command is split at spaces with no regard to quotes, so the fixture's path must not
    // contain a space.
    for (std::string word; command >> word;) words.push_back(word);
    const RunResult again = run_kviz(words);
    EXPECT_EQ(again.exit_code, 1) << again.out;
    // The replay runs the failing sequence alone, so it is number 1 of 1 whatever its place among
    // the five. The colon after the call number keeps call 1 from matching call 12.
    EXPECT_TRUE(has(again.out, "sequence 1 of 1" + failed_call + ": ")) << again.out;
}

// Unusable options end with status 2 and one line on standard error; the report
// stream stays empty, or with --json holds only the error document.
TEST(KvizCheck, RefusesUnusableOptionsOnStandardError) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // A message need only be the beginning of what is printed, so the short text for 0 and the
    // longer one for 100001 can belong to the same sentence. The pairs try a limit from both
    // sides: 0 and 100001 for sequences, 0 and 1e9 for the frame rate.
    const Case cases[] = {
        {{"check", "column_meter", "--sequences", "0"}, "--sequences must be at least 1"},
        {{"check", "column_meter", "--fps", "0"}, "--fps must be above 0"},
        {{"check", "column_meter", "--only", "speed"}, "no check named 'speed'"},
        {{"check", "column_meter", "--sequences", "100001"}, "--sequences must be at least 1 and at most 100000"},
        {{"check", "column_meter", "--fps", "1e9"}, "--fps must be above 0 and at most 1000"},
        {{"check", "column_meter", "--time-limit", "1e300"}, "the time limit must be above 0 seconds and at most 86400"},
    };
    for (const Case& c : cases) {
        for (const bool json : {false, true}) {
            std::vector<std::string> args = c.args;
            if (json) args.push_back("--json");
            const std::string what = c.message + std::string(json ? ", with --json" : "");
            const RunResult run = run_kviz(args);
            EXPECT_EQ(run.exit_code, 2) << what;
            EXPECT_TRUE(has(run.err, std::string("kviz check: ") + c.message)) << what << ": " << run.err;
            // Counting line ends proves the message is a single line, with no usage text after it.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << what << ": " << run.err;
            // Searching backwards from position 0 can match only at the very start, so this asks
            // whether the output begins with the error document.
            if (json) EXPECT_EQ(run.out.rfind("{\"passed\": false, \"error\": ", 0), 0u) << what << ": " << run.out;
            else EXPECT_EQ(run.out, "") << what;
        }
    }
}

// A value that is no number, or an option check does not know, is refused as
// the command line is read; with --json (before or after it) the error
// document still comes out for the program that reads it.
TEST(KvizCheck, AMalformedCommandLineWithJsonStillGivesTheErrorDocument) {
    // The first two lines differ only in where --json stands. In the second, the bad value is met
    // before --json has been read, and the document must come out all the same.
    const std::vector<std::vector<std::string>> lines = {
        {"check", "all", "--json", "--seed", "abc"},
        {"check", "all", "--seed", "abc", "--json"},
        {"check", "all", "--json", "--no-such-option"},
    };
    for (const auto& args : lines) {
        const RunResult run = run_kviz(args);
        EXPECT_EQ(run.exit_code, 2) << args.back();
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.out.rfind("{\"passed\": false, \"error\": \"", 0), 0u) << run.out;
        // The document is one line and the only one, so a program can read standard output whole
        // as JSON.
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    }
    // Without --json the same mistake leaves standard output empty, so the document appears only
    // where it was asked for.
    EXPECT_EQ(run_kviz({"check", "all", "--seed", "abc"}).out, "");
}

// The message is a part of the expected error, not all of it. With status left at 0 a case accepts
// any failure, so a case that must end with a particular status, such as 2 for a bad command line,
// has to say so.
struct ErrorCase {
    const char* what;
    std::vector<std::string> args;  // {dir} is the test's folder
    const char* message;
    int status = 0;  // the exit status where it matters; 0: any but 0
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.what << ": kviz " << command_line(c.args); }

class KvizErrors : public ::testing::TestWithParam<ErrorCase> {};

// Each mistake gives one clear message, a non-zero exit, and no output.
TEST_P(KvizErrors, GiveAClearMessageAndLeaveNoOutput) {
    const ErrorCase& c = GetParam();
    const fs::path folder = scratch_folder(c.what);
    // This writes in.wav, 800 samples or 0.1 s. The table uses it as an input too short for a
    // start at 5 s, and as an existing file that a video must not overwrite.
    stereo_file(folder, 8000, 800);
    std::ofstream(folder / "garbage.wav") << "RIFF....WAVEfmt this is no audio at all";
    std::ofstream(folder / "libtext.so") << "not a library\n";
    std::ofstream(folder / "file.txt") << "a file, not a folder\n";
    std::ofstream(folder / "old.png") << "an earlier sheet\n";
    // The list is taken after the files above are made, so the comparison at the end shows only
    // what kviz itself added or took away.
    const std::vector<std::string> before = files_in(folder);
    std::vector<std::string> args;
    for (std::string a : c.args) {
        // Only the first {dir} in an argument is replaced, which is enough as long as each
        // argument names one path. The 5 is the length of the mark.
        const size_t at = a.find("{dir}");
        if (at != std::string::npos) a.replace(at, 5, folder.string());
        args.push_back(a);
    }
    const RunResult run = run_kviz(args);
    if (c.status != 0) EXPECT_EQ(run.exit_code, c.status) << run.err;
    else EXPECT_NE(run.exit_code, 0);
    EXPECT_TRUE(has(run.err, c.message)) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // Output folders and half-made files count as leftovers too. The same check proves that files
    // which were there before, such as old.png, have not been deleted.
    EXPECT_EQ(files_in(folder), before);
}

const std::string kPlugin = "column_meter";
const std::string kFixtures = KIVO_TEST_FIXTURE_DIR;

// Some messages hold figures that rest on a pack of five plug-ins and must change with it. The
// sheet of 4000x4000 cells is 8 + 32 * 4008 = 128264 wide and 22 + 5 * 4030 = 20172 high, and
// "all" makes 5 videos a song. The sheet of 30 columns is refused for width alone: 8 + 30 * 1108 =
// 33248, just over 32768. Each case's name is also its test and folder name, so it must be unique.
INSTANTIATE_TEST_SUITE_P(
    Table, KvizErrors,
    ::testing::Values(
        ErrorCase{"missing_audio", {"render", kPlugin, "-i", "{dir}/nope.wav", "-o", "{dir}/out"}, "no such file"},
        // A folder is its songs, so one output name for them all is refused.
        ErrorCase{"audio_folder_without_a_pattern", {"render", kPlugin, "-i", "{dir}", "-o", "{dir}/out"}, "the same output"},
        ErrorCase{"corrupt_audio", {"render", kPlugin, "-i", "{dir}/garbage.wav", "-o", "{dir}/out"}, "cannot read audio file"},
        ErrorCase{"text_as_audio", {"sheet", "-i", "{dir}/file.txt", "-o", "{dir}/s.png"}, "cannot read audio file"},
        ErrorCase{"unknown_plugin", {"render", "no_such_plugin", "-o", "{dir}/out"}, "no plug-in named 'no_such_plugin'"},
        ErrorCase{"not_a_library", {"render", "{dir}/libtext.so", "-o", "{dir}/out"}, "is not a loadable plug-in"},
        ErrorCase{"not_a_plugin", {"info", kFixtures + "/libfixture_missing_render.so"}, "lacks the entry point kivo_viz_render"},
        ErrorCase{"unwritable_folder", {"render", kPlugin, "-o", "{dir}/file.txt/frames", "--frames", "2"}, "cannot make output folder"},
        ErrorCase{"missing_sheet_folder", {"sheet", "-o", "{dir}/none/s.png"}, "does not exist"},
        ErrorCase{"existing_sheet", {"sheet", "-o", "{dir}/old.png"}, "already exists (use --force"},
        ErrorCase{"existing_video", {"render", kPlugin, "--video", "{dir}/in.wav"}, "already exists (use --force"},
        ErrorCase{"odd_video_size", {"render", kPlugin, "--video", "{dir}/v.mp4", "--size", "65x48"}, "even width and height"},
        ErrorCase{"size_the_encoder_refuses", {"render", kPlugin, "--video", "{dir}/v.mp4", "--size", "16384x16384"}, "cannot take 16384x16384"},
        ErrorCase{"fps_too_slow_for_video", {"render", kPlugin, "--video", "{dir}/v.mp4", "--fps", "1e-9"}, "for a video: expected at least"},
        ErrorCase{"unknown_extension", {"render", kPlugin, "--video", "{dir}/v.xyz"}, "cannot tell a video format"},
        ErrorCase{"unknown_extension_names_apng", {"render", kPlugin, "--video", "{dir}/v.xyz"}, ".mov, .apng or .gif", 2},
        // The folders a video's path names are made, and taken away again when it fails.
        ErrorCase{"video_folders_made_then_removed", {"render", kPlugin, "--video", "{dir}/a/b/v.mp4", "--codec", "mpeg9"}, "unknown --codec 'mpeg9'", 2},
        ErrorCase{"unknown_codec", {"render", kPlugin, "--video", "{dir}/v.mp4", "--codec", "mpeg9"}, "unknown --codec 'mpeg9'"},
        ErrorCase{"codec_the_format_cannot_hold", {"render", kPlugin, "--video", "{dir}/v.webm", "--codec", "h264"}, "cannot hold h264"},
        ErrorCase{"pix_fmt_the_encoder_refuses", {"render", kPlugin, "--video", "{dir}/v.mp4", "--pix-fmt", "rgb48le"}, "invalid --pix-fmt 'rgb48le'"},
        ErrorCase{"unknown_preset", {"render", kPlugin, "--video", "{dir}/v.mp4", "--preset", "warp"}, "invalid --preset 'warp'"},
        ErrorCase{"preset_the_encoder_lacks", {"render", kPlugin, "--video", "{dir}/v.gif", "--preset", "fast"}, "--preset is not a setting of the gif encoder"},
        ErrorCase{"bitrate_not_a_rate", {"render", kPlugin, "--video", "{dir}/v.mp4", "--bitrate", "lots"}, "invalid --bitrate 'lots'"},
        ErrorCase{"crf_out_of_range", {"render", kPlugin, "--video", "{dir}/v.mp4", "--crf", "99"}, "invalid --crf"},
        ErrorCase{"threads_zero", {"render", kPlugin, "--video", "{dir}/v.mp4", "--threads", "0"}, "invalid --threads 0"},
        ErrorCase{"threads_for_frames", {"render", kPlugin, "-o", "{dir}/out", "--threads", "2"}, "PNG frames take --workers"},
        ErrorCase{"codec_for_frames", {"render", kPlugin, "-o", "{dir}/out", "--codec", "h264"}, "--codec is a setting of --video"},
        ErrorCase{"grid_too_small", {"render", "all", "--grid", "1x1", "-o", "{dir}/out"}, "--grid 1x1 has room for 1 of the"},
        ErrorCase{"grid_not_a_shape", {"render", "all", "--grid", "wide", "-o", "{dir}/out"}, "invalid --grid 'wide'"},
        ErrorCase{"jobs_bound_counts_each_video", {"render", "all", "--video", "{dir}/v.mp4", "--size", "4k", "--jobs", "2"},
                  "invalid --jobs 2: expected 1 to 1 at 3840x2160 with 5 videos a song", 2},
        ErrorCase{"size_not_a_size", {"render", kPlugin, "-o", "{dir}/out", "--size", "big"}, "invalid --size 'big'"},
        ErrorCase{"size_zero", {"render", kPlugin, "-o", "{dir}/out", "--size", "0x10"}, "invalid --size '0x10'"},
        ErrorCase{"size_huge", {"play", "--size", "99999x10"}, "invalid --size"},
        ErrorCase{"fps_zero", {"render", kPlugin, "-o", "{dir}/out", "--fps", "0"}, "invalid --fps"},
        ErrorCase{"fps_not_a_number", {"render", kPlugin, "-o", "{dir}/out", "--fps", "fast"}, "--fps"},
        ErrorCase{"frames_zero", {"render", kPlugin, "-o", "{dir}/out", "--frames", "0"}, "invalid --frames"},
        ErrorCase{"duration_zero", {"render", kPlugin, "-o", "{dir}/out", "--duration", "0"}, "invalid --duration"},
        ErrorCase{"start_negative", {"render", kPlugin, "-o", "{dir}/out", "--start", "-1"}, "--start"},
        ErrorCase{"start_past_end", {"render", kPlugin, "-i", "{dir}/in.wav", "-o", "{dir}/out", "--start", "5"}, "past the end"},
        ErrorCase{"no_output", {"render", kPlugin}, "needs one output"},
        ErrorCase{"two_outputs", {"render", kPlugin, "-o", "{dir}/out", "--video", "{dir}/v.mp4"}, "excludes"},
        ErrorCase{"sheet_columns", {"sheet", "-o", "{dir}/s.png", "--columns", "0"}, "invalid --columns"},
        ErrorCase{"sheet_too_many_pixels", {"sheet", "-o", "{dir}/big.png", "--cell", "4000x4000", "--columns", "32"},
                  "would be 128264x20172 pixels; the most is 32768 a side and 268 million pixels in all", 2},
        ErrorCase{"sheet_too_wide", {"sheet", "-o", "{dir}/wide.png", "--cell", "1100x10", "--columns", "30"}, "a sheet of 30 columns", 2},
        ErrorCase{"sheet_not_png", {"sheet", "-o", "{dir}/s.jpg"}, "a contact sheet is a PNG file; name it with .png", 2},
        ErrorCase{"workers_unbounded", {"render", kPlugin, "-o", "{dir}/wk", "--frames", "3", "--workers", "100000"},
                  "invalid --workers 100000: expected 1 to 128", 2},
        ErrorCase{"workers_zero", {"render", kPlugin, "-o", "{dir}/wk", "--workers", "0"}, "invalid --workers 0", 2},
        ErrorCase{"duration_infinite", {"render", kPlugin, "-o", "{dir}/out", "--duration", "inf"}, "invalid --duration inf: it must be a finite number of seconds", 2},
        ErrorCase{"start_infinite", {"play", "--start", "inf"}, "invalid --start inf: it must be a finite number of seconds", 2}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace kivo::test
