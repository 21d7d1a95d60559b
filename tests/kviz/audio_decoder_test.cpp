// Audio input through the decoder: every container gives the samples it
// holds, 16-bit samples arrive exactly as s / 32768, a skip that seeks gives
// the samples decoding from the top gives, and frame blocks cut from the
// stream are the blocks FrameTiming cuts from the whole clip.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "kviz/audio_decoder.h"
#include "kviz/audio_source.h"
#include "kviz/error.h"
#include "kviz/frame_blocks.h"
#include "kivo/frame_timing.h"
#include "kviz_support.h"
#include "vorbis_fixture.h"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;
using kviz::AudioDecoder;

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

Stereo read_all(kviz::SampleSource& source) {
    Stereo all;
    constexpr int64_t kPiece = 5000;  // not a multiple of any codec's frame
    for (;;) {
        const size_t held = all.left.size();
        all.left.resize(held + kPiece);
        all.right.resize(held + kPiece);
        const int64_t got = source.read(all.left.data() + held, all.right.data() + held, kPiece);
        all.left.resize(held + size_t(got));
        all.right.resize(held + size_t(got));
        if (got < kPiece) return all;
    }
}

std::vector<float> interleave(const std::vector<float>& left, const std::vector<float>& right) {
    std::vector<float> both;
    for (size_t i = 0; i < left.size(); ++i) both.insert(both.end(), {left[i], right[i]});
    return both;
}

// Every 16-bit value once on the left, its mirror on the right.
TEST(AudioDecoder, SixteenBitSamplesArriveAsTheirValueOver32768) {
    const fs::path folder = scratch_folder("pcm16");
    std::vector<float> left, right;
    for (int32_t v = -32768; v <= 32767; ++v) {
        left.push_back(float(v) / 32768.0f);
        right.push_back(float(-1 - v) / 32768.0f);
    }
    for (const auto& [name, format] : {std::pair{"all.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                       std::pair{"all.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                                       std::pair{"all.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16}}) {
        SCOPED_TRACE(name);
        write_audio(folder / name, 44100, 2, interleave(left, right), format);
        AudioDecoder decoder((folder / name).string());
        const Stereo got = read_all(decoder);
        ASSERT_EQ(got.left.size(), left.size());
        for (size_t i = 0; i < left.size(); ++i) {
            ASSERT_EQ(got.left[i], left[i]) << "sample " << i;
            ASSERT_EQ(got.right[i], right[i]) << "sample " << i;
        }
        EXPECT_FALSE(decoder.damage()) << *decoder.damage();
    }
}

constexpr int32_t kRate = 44100;
constexpr int64_t kLength = 6 * kRate;

struct Container {
    const char* file;
    bool lossless;
    // AAC fills noisy bands from a random generator that runs from the
    // decoder's start, so after a seek those bands differ, below hearing.
    bool seeks_exactly;
    // Whether a copy cut in half still states the whole length (an Ogg's
    // length is read from its last page; an MP4 cut before its index is refused).
    bool states_its_length_when_cut;
    // How the file is made from the 16-bit WAV: by libsndfile's format, or by ffmpeg's arguments.
    int sndfile_format;
    std::vector<std::string> ffmpeg;
};

const Container kContainers[] = {
    {"song.wav", true, true, true, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {}},
    {"song.flac", true, true, true, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, {}},
    {"song.aiff", true, true, true, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, {}},
    {"song.ogg", false, true, false, SF_FORMAT_OGG | SF_FORMAT_VORBIS, {}},
    {"song.mp3", false, true, true, 0, {"-c:a", "libmp3lame", "-b:a", "192k"}},
    {"song.m4a", false, false, false, 0, {"-c:a", "aac", "-b:a", "192k"}},
    {"film.mp4", false, false, false, 0, {"-f", "lavfi", "-i", "color=c=blue:s=32x24:r=10:d=6", "-map", "1:v", "-map", "0:a",
                            "-c:v", "mpeg4", "-c:a", "aac"}},
};

void PrintTo(const Container& c, std::ostream* os) { *os << c.file; }

class DecodedContainers : public ::testing::TestWithParam<Container> {
protected:
    static void SetUpTestSuite() {
        // Made once for the suite, outside any one test's scratch folder.
        folder_ = new fs::path(fs::path(::testing::TempDir()) / ("kviz_containers_" + std::to_string(getpid())));
        fs::create_directories(*folder_);
        signal_ = new Stereo{pcm16_signal(kLength, 5), pcm16_signal(kLength, 6)};
        write_audio(*folder_ / "source.wav", kRate, 2, interleave(signal_->left, signal_->right),
                    SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(*folder_, ec);
        delete folder_;
        delete signal_;
    }

    fs::path make(const Container& c) {
        const fs::path file = *folder_ / c.file;
        if (fs::exists(file)) return file;
        if (c.sndfile_format != 0) {
            write_audio(file, kRate, 2, interleave(signal_->left, signal_->right), c.sndfile_format);
            return file;
        }
        if (!on_path("ffmpeg")) return {};
        std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-i", (*folder_ / "source.wav").string()};
        args.insert(args.end(), c.ffmpeg.begin(), c.ffmpeg.end());
        args.push_back(file.string());
        const RunResult made = run_program("ffmpeg", args);
        if (made.exit_code != 0) throw std::runtime_error("ffmpeg could not make " + file.string() + ": " + made.err);
        return file;
    }

    static fs::path* folder_;
    static Stereo* signal_;
};
fs::path* DecodedContainers::folder_ = nullptr;
Stereo* DecodedContainers::signal_ = nullptr;

TEST_P(DecodedContainers, GiveTheSamplesTheFileHolds) {
    const fs::path file = make(GetParam());
    if (file.empty()) GTEST_SKIP() << "ffmpeg is not installed to make the file";
    AudioDecoder decoder(file.string());
    EXPECT_EQ(decoder.sample_rate(), kRate);
    const Stereo got = read_all(decoder);
    EXPECT_FALSE(decoder.damage()) << *decoder.damage();
    if (GetParam().lossless) {
        EXPECT_TRUE(got.left == signal_->left && got.right == signal_->right);
        return;
    }
    // A lossy codec keeps the length to within its framing and the sound to within its loss.
    ASSERT_NEAR(double(got.left.size()), double(kLength), 0.05 * kRate);
    double error = 0.0, energy = 0.0;
    for (size_t i = 0; i < std::min(got.left.size(), size_t(kLength)); ++i) {
        error += std::pow(got.left[i] - signal_->left[i], 2) + std::pow(got.right[i] - signal_->right[i], 2);
        energy += std::pow(signal_->left[i], 2) + std::pow(signal_->right[i], 2);
    }
    EXPECT_LT(error, 0.05 * energy) << "the decoded sound is not the file's (or is shifted)";
}

// A skip of more than a moment seeks; what follows must be what reading from
// the top gives at that point, to the sample, in every container.
TEST_P(DecodedContainers, ASkipGivesTheSamplesReadingFromTheTopGives) {
    const fs::path file = make(GetParam());
    if (file.empty()) GTEST_SKIP() << "ffmpeg is not installed to make the file";
    AudioDecoder whole(file.string());
    const Stereo all = read_all(whole);
    const auto length = static_cast<int64_t>(all.left.size());
    for (const int64_t position : {int64_t(1), int64_t(3 * kRate + 17), int64_t(5 * kRate), length - 100}) {
        SCOPED_TRACE("position " + std::to_string(position));
        AudioDecoder decoder(file.string());
        ASSERT_TRUE(decoder.skip_to(position));
        EXPECT_EQ(decoder.position(), position);
        const Stereo rest = read_all(decoder);
        ASSERT_EQ(int64_t(rest.left.size()), length - position);
        if (GetParam().seeks_exactly) {
            EXPECT_TRUE(std::equal(rest.left.begin(), rest.left.end(), all.left.begin() + position));
            EXPECT_TRUE(std::equal(rest.right.begin(), rest.right.end(), all.right.begin() + position));
            continue;
        }
        // Placed right, the difference is the codec's noise; one sample off, it is the signal's own change.
        const auto mismatch = [&](int64_t shift) {
            double sum = 0.0;
            for (int64_t i = 2; i + 2 < int64_t(rest.left.size()); ++i) {
                sum += std::pow(rest.left[size_t(i)] - all.left[size_t(position + i + shift)], 2);
            }
            return sum;
        };
        EXPECT_LE(mismatch(0), 0.5 * std::min(mismatch(-1), mismatch(1)))
            << mismatch(0) << " " << mismatch(-1) << " " << mismatch(1);
    }
    AudioDecoder past(file.string());
    EXPECT_FALSE(past.skip_to(length + 1));
    EXPECT_EQ(past.position(), length) << "a skip past the end stops there and tells the length";
}

// Half the file is drawn, and said to be half: a cut download is not taken for a short song.
TEST_P(DecodedContainers, ACopyCutInHalfIsReadToItsEndAndSaidToEndEarly) {
    const fs::path file = make(GetParam());
    if (file.empty()) GTEST_SKIP() << "ffmpeg is not installed to make the file";
    if (!GetParam().states_its_length_when_cut) GTEST_SKIP() << "a cut copy does not state the whole length";
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string half = bytes.substr(0, bytes.size() / 2);
    AudioDecoder decoder(reinterpret_cast<const uint8_t*>(half.data()), half.size(), "half");
    const Stereo got = read_all(decoder);
    EXPECT_NEAR(double(got.left.size()), kLength / 2.0, 0.1 * kLength);
    ASSERT_TRUE(decoder.damage());
    EXPECT_TRUE(decoder.damage()->starts_with("it ends early: ")) << *decoder.damage();
    // The packet the cut tore is that early end, not a damaged part besides.
    EXPECT_EQ(decoder.damage()->find("damaged"), std::string::npos) << *decoder.damage();
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodedContainers, ::testing::ValuesIn(kContainers), [](const auto& info) {
    std::string name = info.param.file;
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
});

struct Cutting {
    const char* what;
    int32_t rate;
    double fps;
    int64_t length;
    int64_t limit;
};

void PrintTo(const Cutting& c, std::ostream* os) {
    *os << c.what << ": " << c.length << " samples at " << c.rate << " Hz and " << c.fps << " fps, limit " << c.limit;
}

class FrameBlocksTable : public ::testing::TestWithParam<Cutting> {};

// Samples numbered by their place, so each block shows where it was cut.
TEST_P(FrameBlocksTable, CutTheStreamAsFrameTimingCutsTheClip) {
    const Cutting& c = GetParam();
    kviz::AudioClip clip;
    clip.sample_rate = c.rate;
    for (int64_t i = 0; i < c.length; ++i) {
        clip.left.push_back(float(i));
        clip.right.push_back(-float(i));
    }
    kviz::ClipSource source(clip);
    kviz::FrameBlocks blocks(source, c.fps, c.limit);
    const host::FrameTiming timing(c.rate, c.fps, {0, std::min(c.length, c.limit)});
    int64_t index = 0;
    while (const std::optional<kviz::BlockSamples> block = blocks.next()) {
        ASSERT_LT(index, timing.frame_count());
        const host::SampleRange want = timing.block(index);
        ASSERT_EQ(block->first, want.first) << "frame " << index;
        ASSERT_EQ(block->count, want.count) << "frame " << index;
        for (int32_t k = 0; k < block->count; ++k) {
            ASSERT_EQ(block->left[k], float(want.first + k));
            ASSERT_EQ(block->right[k], -float(want.first + k));
        }
        ++index;
    }
    EXPECT_EQ(index, timing.frame_count());
    EXPECT_EQ(blocks.covered(), std::min(c.length, c.limit));
}

INSTANTIATE_TEST_SUITE_P(
    Rates, FrameBlocksTable,
    ::testing::Values(Cutting{"whole_blocks", 8000, 50.0, 4000, kviz::kToTheEnd},
                      Cutting{"fractional_blocks", 44100, 29.97, 100000, kviz::kToTheEnd},
                      Cutting{"longer_than_a_read", 200000, 1.0, 700001, kviz::kToTheEnd},
                      Cutting{"more_frames_than_samples", 10, 60.0, 25, kviz::kToTheEnd},
                      Cutting{"limit_inside", 8000, 60.0, 8000, 3001},
                      Cutting{"limit_past_the_end", 8000, 60.0, 8000, 9000}),
    [](const auto& info) { return std::string(info.param.what); });

// The warning names how much was found against what the header promised; a
// streamed WAV, which promises nothing, reads without one.
TEST(AudioDecoder, SaysWhenAFileEndsBeforeTheLengthItsHeaderDeclares) {
    const fs::path folder = scratch_folder("cut");
    write_audio(folder / "whole.wav", 8000, 1, pcm16_signal(16000, 1), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::ifstream in(folder / "whole.wav", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string cut = bytes.substr(0, 44 + 8000 * 2 / 2);  // 0.5 s of the 2 s

    AudioDecoder decoder(reinterpret_cast<const uint8_t*>(cut.data()), cut.size(), "cut.wav");
    EXPECT_EQ(read_all(decoder).left.size(), 4000u);
    ASSERT_TRUE(decoder.damage());
    EXPECT_EQ(*decoder.damage(), "it ends early: 0.50 s of the 2.00 s it declares were found");

    std::string streamed = cut;
    for (const size_t size_field : {size_t(4), size_t(40)}) streamed.replace(size_field, 4, "\xff\xff\xff\xff");
    AudioDecoder unknown(reinterpret_cast<const uint8_t*>(streamed.data()), streamed.size(), "streamed.wav");
    EXPECT_EQ(read_all(unknown).left.size(), 4000u);
    EXPECT_FALSE(unknown.damage()) << *unknown.damage();
}

TEST(AudioDecoder, RefusesWhatIsNotSoundWithTheFileAndTheReason) {
    const fs::path folder = scratch_folder("refused");
    std::ofstream(folder / "notes.txt") << "not a sound at all\n";
    const struct {
        fs::path input;
        std::string message;
    } cases[] = {
        {folder / "missing.wav", "cannot read audio file '" + (folder / "missing.wav").string() + "': no such file"},
        {folder, "cannot read audio file '" + folder.string() + "': it is a folder"},
        {folder / "notes.txt", "cannot read audio file '" + (folder / "notes.txt").string() +
                                   "': not a sound or video format FFmpeg reads"},
    };
    for (const auto& c : cases) {
        try {
            AudioDecoder decoder(c.input.string());
            ADD_FAILURE() << c.input << " was opened";
        } catch (const kviz::Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace
}  // namespace kivo::test

namespace kivo::test {
namespace {

// Some Ogg Vorbis files carry their three headers twice; FFmpeg's demuxer
// refuses them, players play them. kviz reads them with libvorbisfile: the
// samples of the same stream with its headers once, from memory or a file,
// from the top or after a seek.
TEST(AudioDecoder, AnOggVorbisStreamWhoseHeadersComeAgainIsReadAllTheSame) {
    constexpr int32_t kRate = 22050;
    constexpr int64_t kLength = 4 * kRate;
    const std::vector<float> l = pcm16_signal(kLength, 3), r = pcm16_signal(kLength, 4);
    const VorbisStreams streams = encode_vorbis(l, r, kRate);
    ASSERT_TRUE(ffmpeg_opens(streams.plain));
    ASSERT_FALSE(ffmpeg_opens(streams.repeated_headers)) << "the fixture no longer shows the refusal it stands for";
    const DecodedVorbis want = decode_vorbis(streams.plain);
    ASSERT_EQ(int64_t(want.left.size()), kLength);

    const fs::path file = scratch_folder("repeated_headers") / "repeated.ogg";
    std::ofstream(file, std::ios::binary) << streams.repeated_headers;
    const auto* bytes = reinterpret_cast<const uint8_t*>(streams.repeated_headers.data());
    constexpr int64_t kSkip = 25 * kRate / 10;  // far enough in that it seeks
    for (const bool from_file : {false, true}) {
        for (const int64_t start : {int64_t{0}, kSkip, int64_t{100}}) {
            const std::string what = std::string(from_file ? "file" : "memory") + " from sample " + std::to_string(start);
            std::unique_ptr<AudioDecoder> decoder =
                from_file ? std::make_unique<AudioDecoder>(file.string())
                          : std::make_unique<AudioDecoder>(bytes, streams.repeated_headers.size(), "repeated.ogg");
            EXPECT_EQ(decoder->sample_rate(), kRate) << what;
            EXPECT_EQ(decoder->declared_length(), kLength) << what;
            EXPECT_FALSE(decoder->has_packets()) << what;
            ASSERT_TRUE(decoder->skip_to(start)) << what;
            const Stereo got = read_all(*decoder);
            EXPECT_EQ(got.left, std::vector<float>(want.left.begin() + start, want.left.end())) << what;
            EXPECT_EQ(got.right, std::vector<float>(want.right.begin() + start, want.right.end())) << what;
            EXPECT_EQ(decoder->position(), kLength) << what;
            EXPECT_EQ(decoder->damage(), std::nullopt) << what;
        }
    }
    const AudioDecoder plain(reinterpret_cast<const uint8_t*>(streams.plain.data()), streams.plain.size(), "plain.ogg");
    EXPECT_TRUE(plain.has_packets()) << "a stream FFmpeg reads is FFmpeg's";
}

// Where neither library reads an Ogg stream, FFmpeg's refusal is the message.
TEST(AudioDecoder, AnOggStreamNeitherLibraryReadsIsRefusedAsDamaged) {
    constexpr int32_t kRate = 22050;
    const std::vector<float> l = pcm16_signal(kRate, 3), r = pcm16_signal(kRate, 4);
    std::string broken = encode_vorbis(l, r, kRate).repeated_headers;
    const size_t setup = broken.find("\x05vorbis");
    ASSERT_NE(setup, std::string::npos);
    for (size_t i = setup + 7; i < setup + 200; ++i) broken[i] = char(0xA5);  // the setup header's codebooks
    try {
        AudioDecoder decoder(reinterpret_cast<const uint8_t*>(broken.data()), broken.size(), "broken.ogg");
        FAIL() << "read a stream with a ruined setup header";
    } catch (const kviz::Error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read audio file 'broken.ogg': its header is damaged (Ogg)");
    }
}

}  // namespace
}  // namespace kivo::test
