// kviz render --video end to end: every codec and container, read back
// through the same FFmpeg libraries; and what a failed or interrupted render
// leaves behind (nothing).
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <sndfile.h>

#include "harness.h"
#include "kviz/png_io.h"
#include "kviz/video_sink.h"
#include "kviz_support.h"
#include "video_probe.h"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr int64_t kFrames = 10;
constexpr double kFps = 25.0;
constexpr double kSeconds = kFrames / kFps;

struct CodecCase {
    const char* what;
    const char* file;
    std::vector<std::string> options;
    const char* video_codec;
    const char* pix_fmt;
    const char* audio_codec;  // "" for a silent video
    const char* colour;  // the matrix, primaries and transfer tagged: "bt709 bt709 bt709"
    const char* size = "96x64";
};

void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.what << ": " << c.file << " " << command_line(c.options); }

class KvizVideoCodecs : public ::testing::TestWithParam<CodecCase> {};

// The demo signal (48 kHz) into each kind of file: one frame a block, the
// sound as long as the frames, the colour tagged for the frame size.
TEST_P(KvizVideoCodecs, WriteTheFramesTheSoundAndTheColourTags) {
    const CodecCase& c = GetParam();
    const fs::path folder = scratch_folder(c.what);
    const fs::path video = folder / c.file;
    std::vector<std::string> args = {"render", "column_meter", "--video", video.string(), "--size", c.size,
                                     "--fps", "25", "--frames", std::to_string(kFrames)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult run = run_kviz(args);
    if (run.exit_code != 0 && has(run.err, "has no")) GTEST_SKIP() << "this FFmpeg lacks the encoder: " << run.err;
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(files_in(folder), std::vector<std::string>{c.file}) << "no partial file is left";
    EXPECT_EQ(run.err, "");

    const VideoFacts facts = probe_video(video);
    EXPECT_EQ(facts.video_codec, c.video_codec);
    EXPECT_EQ(facts.pix_fmt, c.pix_fmt);
    EXPECT_EQ(facts.video_frames, kFrames);
    EXPECT_NEAR(facts.video_seconds, kSeconds, 0.5 / kFps);
    EXPECT_EQ(facts.colour_space + " " + facts.colour_primaries + " " + facts.colour_transfer, c.colour);
    if (std::string(c.pix_fmt).rfind("yuv", 0) == 0) {
        EXPECT_EQ(facts.colour_range, "tv");
    }
    EXPECT_EQ(facts.audio_codec, c.audio_codec);
    // Encoders round the sound up to whole packets of at most ~40 ms.
    if (*c.audio_codec != '\0') {
        EXPECT_NEAR(facts.audio_seconds, kSeconds, 0.05);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, KvizVideoCodecs,
    ::testing::Values(
        CodecCase{"mp4_default", "v.mp4", {}, "h264", "yuv420p", "aac", "smpte170m smpte170m smpte170m"},
        CodecCase{"mp4_hd_is_bt709", "v.mp4", {"--preset", "ultrafast"}, "h264", "yuv420p", "aac", "bt709 bt709 bt709", "1280x720"},
        CodecCase{"mp4_silent", "v.mp4", {"--no-audio"}, "h264", "yuv420p", "", "smpte170m smpte170m smpte170m"},
        CodecCase{"mp4_crf_preset", "v.mp4", {"--crf", "30", "--preset", "veryfast"}, "h264", "yuv420p", "aac", "smpte170m smpte170m smpte170m"},
        CodecCase{"mp4_bitrate_444", "v.mp4", {"--bitrate", "500k", "--pix-fmt", "yuv444p"}, "h264", "yuv444p", "aac", "smpte170m smpte170m smpte170m"},
        CodecCase{"mkv_hevc", "v.mkv", {"--codec", "hevc"}, "hevc", "yuv420p", "vorbis", "smpte170m smpte170m smpte170m"},
        CodecCase{"webm_default_vp9", "v.webm", {}, "vp9", "yuv420p", "opus", "smpte170m smpte170m smpte170m"},
        CodecCase{"mkv_av1", "v.mkv", {"--codec", "av1"}, "av1", "yuv420p", "vorbis", "smpte170m smpte170m smpte170m"},
        CodecCase{"mov_prores", "v.mov", {"--codec", "prores"}, "prores", "yuv422p10le", "aac", "smpte170m smpte170m smpte170m"},
        CodecCase{"mov_png", "v.mov", {"--codec", "png"}, "png", "rgb24", "aac", "gbr bt709 iec61966-2-1"},
        // Its sRGB chunk says what the tags of .mov say, but FFmpeg reads no tags from an APNG.
        CodecCase{"apng_has_no_sound", "v.apng", {"--codec", "png"}, "apng", "rgb24", "", "unknown unknown unknown"},
        CodecCase{"gif_has_no_sound", "v.gif", {}, "gif", "bgra", "", "unknown unknown unknown"}),
    [](const auto& info) { return std::string(info.param.what); });

// Decoded as the tags say, the video gives back the plug-in's colours within
// the rounding of 4:2:0; with the other matrix the meter's green would be off by ~37.
TEST(KvizVideoColour, DecodesToThePluginsColoursWithTheTaggedMatrix) {
    for (const char* size : {"640x360", "1280x720"}) {
        const fs::path folder = scratch_folder(std::string("colour_") + size);
        // Half a second in, the demo's chord lifts the meter's bars well into the green.
        const std::vector<std::string> common = {"render", "column_meter", "--size", size, "--fps", "25", "--frames", "13"};
        std::vector<std::string> video_args = common, frame_args = common;
        video_args.insert(video_args.end(), {"--video", (folder / "v.mp4").string(), "--crf", "4", "--no-audio"});
        frame_args.insert(frame_args.end(), {"-o", (folder / "frames").string()});
        ASSERT_EQ(run_kviz(video_args).exit_code, 0);
        ASSERT_EQ(run_kviz(frame_args).exit_code, 0);
        const kviz::RgbaImage want = kviz::read_png(folder / "frames" / "frame_000012.png");
        const std::vector<uint8_t> got = decode_rgba(folder / "v.mp4", 12);
        ASSERT_EQ(got.size(), want.pixels.size()) << size;
        // Vivid pixels inside flat areas, where 4:2:0 has no say: mean error per channel.
        double error = 0.0;
        int64_t counted = 0;
        const int32_t w = want.width;
        for (int32_t y = 1; y + 1 < want.height; ++y) {
            for (int32_t x = 2; x + 2 < w; ++x) {
                const size_t at = (size_t(y) * size_t(w) + size_t(x)) * 4;
                bool flat = true;
                // The bars' colour ramps from row to row, so flat means along the row.
                for (const size_t n : {at - 8, at - 4, at + 4, at + 8})
                    for (int k = 0; k < 3; ++k) flat = flat && want.pixels[n + k] == want.pixels[at + k];
                const auto [low, high] = std::minmax({want.pixels[at], want.pixels[at + 1], want.pixels[at + 2]});
                if (!flat || high - low < 150) continue;
                for (int k = 0; k < 3; ++k) error += std::abs(int(got[at + k]) - int(want.pixels[at + k]));
                counted += 3;
            }
        }
        ASSERT_GT(counted, 1000) << size;
        EXPECT_LT(error / double(counted), 3.0) << size;
    }
}

// The input's sound goes into the video packet for packet where the format
// takes its codec, up to the packet that holds the last frame's last sample;
// elsewhere, after --start, or with --reencode-audio it is encoded.
TEST(KvizVideoSound, IsCopiedFromTheInputWhereTheFormatTakesIt) {
    const fs::path folder = scratch_folder("sound_copy");
    constexpr int32_t kRate = 44100;
    const std::vector<float> mono = pcm16_signal(3 * kRate, 9);
    std::vector<float> stereo;
    for (const float s : mono) stereo.insert(stereo.end(), {s, -s});
    write_audio(folder / "song.wav", kRate, 2, stereo, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    write_audio(folder / "song.ogg", kRate, 2, stereo, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    std::vector<std::string> inputs = {"song.ogg"};
    if (on_path("ffmpeg")) {
        const RunResult made = run_program("ffmpeg", {"-v", "error", "-i", (folder / "song.wav").string(), "-c:a", "aac",
                                                      (folder / "song.m4a").string()});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        inputs.push_back("song.m4a");
    }
    struct Case {
        const char* input;
        const char* output;
        std::vector<std::string> options;
        const char* audio_codec;
        bool copied;
    };
    const Case cases[] = {
        {"song.ogg", "v.mkv", {}, "vorbis", true},
        {"song.ogg", "v.webm", {}, "vorbis", true},
        {"song.ogg", "v.mp4", {}, "aac", false},
        {"song.ogg", "v.mkv", {"--reencode-audio"}, "vorbis", false},
        {"song.ogg", "v.mkv", {"--start", "1"}, "vorbis", false},
        {"song.m4a", "v.mp4", {}, "aac", true},
        {"song.m4a", "v.mkv", {}, "aac", true},
        {"song.m4a", "v.webm", {}, "opus", false},
    };
    constexpr int64_t kCopyFrames = 40;  // 1.6 s, inside the 3 s song
    for (const Case& c : cases) {
        if (std::find(inputs.begin(), inputs.end(), c.input) == inputs.end()) continue;
        const std::string what = std::string(c.input) + " into " + c.output + (c.options.empty() ? "" : " " + c.options[0]);
        const fs::path video = folder / c.output;
        std::vector<std::string> args = {"render", "glow_line", "-i", (folder / c.input).string(), "--video", video.string(),
                                         "--size", "96x64", "--fps", "25", "--frames", std::to_string(kCopyFrames), "--force"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult run = run_kviz(args);
        ASSERT_EQ(run.exit_code, 0) << what << ": " << run.err;
        EXPECT_EQ(has(run.out, ", copied]"), c.copied) << what << ": " << run.out;
        const VideoFacts facts = probe_video(video);
        EXPECT_EQ(facts.audio_codec, c.audio_codec) << what;
        EXPECT_NEAR(facts.audio_seconds, kCopyFrames / kFps, 0.05) << what;
        const std::vector<std::string> source = audio_packets(folder / c.input);
        const std::vector<std::string> written = audio_packets(video);
        const bool same = written.size() <= source.size() && std::equal(written.begin(), written.end(), source.begin());
        EXPECT_EQ(same, c.copied) << what << ": the first " << written.size() << " packets";
    }
}

// Encoded sound ends with the picture: a last packet shorter than the
// encoder's frame says so (at 8 kHz an AAC frame is 128 ms, so padding shows).
TEST(KvizVideoSound, EncodedSoundEndsWithThePicture) {
    const fs::path folder = scratch_folder("sound_end");
    constexpr int32_t kRate = 8000;
    write_audio(folder / "mono8k.wav", kRate, 1, pcm16_signal(3 * kRate, 5), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    for (const char* file : {"v.mp4", "v.mov"}) {
        const fs::path video = folder / file;
        const RunResult run = run_kviz({"render", "column_meter", "-i", (folder / "mono8k.wav").string(), "--video",
                                        video.string(), "--size", "64x48", "--fps", "25", "--start", "1", "--duration", "1.6"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const VideoFacts facts = probe_video(video);
        EXPECT_NEAR(facts.video_seconds, 1.6, 1e-6) << file;
        EXPECT_NEAR(facts.audio_end_seconds, 1.6, 1.0 / kRate) << file;
    }
}

// Frames straight into the sink: each differs from every other of the run in
// every pixel, so a frame encoded twice, dropped, torn or out of its place
// shows wherever it is compared.
host::Frame numbered_frame(int32_t width, int32_t height, int64_t index) {
    host::Frame frame;
    frame.set_size(host::FrameSize{width, height});
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = &frame.pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
            p[0] = uint8_t(x * 5 + index * 7);
            p[1] = uint8_t(y * 3 + index * 11);
            p[2] = uint8_t((x ^ y) + index * 13);
            p[3] = 255;
        }
    }
    return frame;
}

constexpr int32_t kSinkWidth = 320;
constexpr int32_t kSinkHeight = 180;
constexpr int32_t kSinkRate = 48000;
constexpr int32_t kSinkBlock = kSinkRate / 25;
constexpr int64_t kSinkFrames = 200;

// Writes kSinkFrames numbered frames with a tone into `file` through `converters` converter threads.
std::vector<std::vector<uint8_t>> write_numbered_video(const fs::path& file, const kviz::EncoderOptions& encoder,
                                                       int converters) {
    kviz::VideoSettings settings;
    settings.output = file;
    settings.width = kSinkWidth;
    settings.height = kSinkHeight;
    settings.fps = 25.0;
    settings.sample_rate = kSinkRate;
    settings.force = true;
    settings.encoder = encoder;
    std::vector<float> left(size_t(kSinkBlock) * kSinkFrames), right(left.size());
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = 0.5f * std::sin(float(i) * 0.05f);
        right[i] = -left[i];
    }
    std::vector<std::vector<uint8_t>> written;
    kviz::VideoSink sink(settings, converters);
    for (int64_t i = 0; i < kSinkFrames; ++i) {
        host::Frame frame = numbered_frame(kSinkWidth, kSinkHeight, i);
        written.push_back(frame.pixels);
        const size_t at = size_t(i) * size_t(kSinkBlock);
        sink.write(frame, kviz::BlockSamples{&left[at], &right[at], kSinkBlock, int64_t(at)});
    }
    sink.finish();
    return written;
}

std::string file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// However many threads convert frames at once, and with the sound on a thread
// of its own, a lossless video gives back every frame in its place, and an
// h264 video with its AAC sound is the same file, byte for byte, as with one.
class KvizVideoPipeline : public ::testing::TestWithParam<int> {};

TEST_P(KvizVideoPipeline, EveryFrameInItsPlaceAndTheSameFileWhateverTheConverters) {
    const int converters = GetParam();
    const fs::path folder = scratch_folder("pipeline_" + std::to_string(converters));
    kviz::EncoderOptions lossless;
    lossless.codec = "png";
    const std::vector<std::vector<uint8_t>> written = write_numbered_video(folder / "v.mov", lossless, converters);
    const std::vector<std::vector<uint8_t>> read = decode_all_rgba(folder / "v.mov");
    ASSERT_EQ(read.size(), written.size());
    for (size_t i = 0; i < read.size(); ++i) ASSERT_TRUE(read[i] == written[i]) << "frame " << i << " of " << converters << " converters";

    kviz::EncoderOptions h264;
    h264.codec = "h264";
    h264.preset = "ultrafast";
    write_numbered_video(folder / "one.mp4", h264, 1);
    write_numbered_video(folder / "many.mp4", h264, converters);
    const std::string one = file_bytes(folder / "one.mp4");
    ASSERT_GT(one.size(), 1000u);
    EXPECT_TRUE(file_bytes(folder / "many.mp4") == one) << converters << " converters";
}

INSTANTIATE_TEST_SUITE_P(Converters, KvizVideoPipeline, ::testing::Values(1, 2, 5),
                         [](const auto& info) { return std::to_string(info.param); });

// A sink given up on with frames in every stage (a failed render, Ctrl-C)
// stops its threads and leaves no file.
TEST(KvizVideoPipeline, GivenUpMidwayStopsAndLeavesNothing) {
    const fs::path folder = scratch_folder("pipeline_given_up");
    kviz::VideoSettings settings;
    settings.output = folder / "v.mp4";
    settings.width = kSinkWidth;
    settings.height = kSinkHeight;
    settings.sample_rate = kSinkRate;
    const std::vector<float> silence(kSinkBlock, 0.0f);
    {
        kviz::VideoSink sink(settings, 3);
        for (int64_t i = 0; i < 20; ++i) {
            host::Frame frame = numbered_frame(kSinkWidth, kSinkHeight, i);
            sink.write(frame, kviz::BlockSamples{silence.data(), silence.data(), kSinkBlock, i * kSinkBlock});
        }
    }
    EXPECT_TRUE(files_in(folder).empty());
}

// A full disk mid-video: one line that says so, nothing left in the folder.
TEST(KvizVideoFailure, AFullDiskSaysSoAndLeavesNothing) {
    const fs::path folder = scratch_folder("full_disk");
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root with CAP_SYS_ADMIN): " << std::strerror(errno);
    }
    for (const char* output : {"--video", "-o"}) {
        const fs::path target = folder / (std::string(output) == "-o" ? "frames" : "v.mov");
        std::vector<std::string> args = {"render", "glow_line", output, target.string(), "--size", "320x240", "--frames", "60"};
        if (std::string(output) == "--video") args.insert(args.end(), {"--codec", "png"});
        const RunResult run = run_kviz(args);
        EXPECT_EQ(run.exit_code, 1) << output;
        EXPECT_TRUE(has(run.err, "disk is full") || has(run.err, "No space left on device")) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << run.err;
        EXPECT_TRUE(files_in(folder).empty()) << output;
    }
    umount(folder.c_str());
}

// Ctrl-C in the middle: status 130, a line saying so, nothing left behind
// (neither the partial video nor the folders a frame render made).
TEST(KvizVideoFailure, CtrlCLeavesNothingBehind) {
    const fs::path folder = scratch_folder("interrupt");
    const auto anything_in = [&] {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it)
            if (it->is_regular_file(ec)) return true;
        return false;
    };
    const std::vector<std::vector<std::string>> runs = {
        {"render", "halo_trace", "--video", (folder / "v.mp4").string(), "--size", "640x360"},
        {"render", "halo_trace", "-o", (folder / "a" / "b" / "c").string(), "--size", "640x360"}};
    for (const auto& args : runs) {
        const RunResult run = run_kviz_interrupted(args, anything_in);
        EXPECT_EQ(run.exit_code, 130) << run.err;
        EXPECT_TRUE(has(run.err, "interrupted")) << run.err;
        EXPECT_TRUE(files_in(folder).empty()) << args[2];
    }
}

}  // namespace
}  // namespace kivo::test
