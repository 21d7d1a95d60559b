// kviz on audio files that are empty, truncated, corrupt or full of hostile
// sample values. Each run must end cleanly: either frames are written, or one
// plain message and a non-zero exit leave nothing behind; never a crash or a
// sanitizer report.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>

#include "kviz_support.h"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::string;

constexpr int32_t kRate = 8000;
constexpr int kFrames = 3;

void put_u16(Bytes& b, uint32_t v) { b.append({char(v & 0xFF), char(v >> 8 & 0xFF)}); }
void put_u32(Bytes& b, uint32_t v) {
    put_u16(b, v & 0xFFFF);
    put_u16(b, v >> 16);
}

struct WavHeader {
    uint16_t format = 1;  // 1 PCM, 3 float
    uint16_t channels = 2;
    uint32_t rate = kRate;
    uint16_t bits = 16;
    std::optional<uint32_t> data_size = std::nullopt;  // as declared; default the payload's length
};

// A RIFF/WAVE file written byte by byte, so its header can lie.
Bytes wav(const Bytes& payload, const WavHeader& h = {}) {
    const uint32_t block = uint32_t(h.channels) * h.bits / 8;
    Bytes body = "WAVEfmt ";
    put_u32(body, 16);
    put_u16(body, h.format);
    put_u16(body, h.channels);
    put_u32(body, h.rate);
    put_u32(body, h.rate * block);
    put_u16(body, uint16_t(block));
    put_u16(body, h.bits);
    body += "data";
    put_u32(body, h.data_size.value_or(uint32_t(payload.size())));
    body += payload;
    Bytes file = "RIFF";
    put_u32(file, uint32_t(body.size()));
    return file + body;
}

Bytes pcm16(int frames) {
    Bytes b;
    for (int i = 0; i < frames; ++i) {
        put_u16(b, uint16_t(int16_t(8000 * std::sin(i * 0.05))));
        put_u16(b, uint16_t(int16_t(8000 * std::cos(i * 0.03))));
    }
    return b;
}

Bytes floats(int frames, std::initializer_list<float> values) {
    Bytes b;
    for (int i = 0; i < frames * 2; ++i) {
        const float v = values.begin()[size_t(i) % values.size()];
        char raw[4];
        std::memcpy(raw, &v, 4);
        b.append(raw, 4);
    }
    return b;
}

// Deterministic noise over every byte after the header (or over `from`..`to`).
Bytes scramble(Bytes b, size_t from, size_t to, size_t stride) {
    uint32_t state = 12345;
    for (size_t i = from; i < to && i < b.size(); i += stride) {
        state = state * 1664525u + 1013904223u;
        b[i] = char(state >> 24);
    }
    return b;
}

// A FLAC file written with libsndfile, so a cut one is a real truncated stream.
Bytes flac(const fs::path& folder, int frames) {
    const fs::path file = folder / "whole.flac";
    std::vector<float> samples;
    for (int i = 0; i < frames * 2; ++i) samples.push_back(0.5f * std::sin(float(i) * 0.01f));
    write_audio(file, kRate, 2, samples, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    std::ifstream in(file, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(file);
    return bytes;
}

enum class Outcome { refused, rendered, either };

struct AudioCase {
    const char* name;
    std::function<Bytes(const fs::path&)> file;
    Outcome outcome;
    const char* message;  // part of the refusal, when refused
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

const AudioCase kCases[] = {
    {"Empty", [](const fs::path&) { return Bytes(); }, Outcome::refused, "cannot read audio file"},
    {"OnlyRiff", [](const fs::path&) { return Bytes("RIFF"); }, Outcome::refused, "cannot read audio file"},
    {"HeaderCutShort", [](const fs::path&) { return wav(pcm16(800)).substr(0, 30); }, Outcome::refused,
     "cannot read audio file"},
    {"HeaderWithoutSamples", [](const fs::path&) { return wav(""); }, Outcome::refused, "holds no samples"},
    {"NoChannels", [](const fs::path&) { return wav(pcm16(800), {.channels = 0}); }, Outcome::refused,
     "cannot read audio file"},
    {"NoSampleRate", [](const fs::path&) { return wav(pcm16(800), {.rate = 0}); }, Outcome::refused,
     "cannot read audio file"},
    {"UnknownSampleWidth", [](const fs::path&) { return wav(pcm16(800), {.bits = 99}); }, Outcome::refused,
     "cannot read audio file"},
    {"ScrambledFormatChunk", [](const fs::path&) { return scramble(wav(pcm16(800)), 20, 36, 1); },
     Outcome::refused, "cannot read audio file"},
    {"RandomBytes", [](const fs::path&) { return scramble(Bytes(5000, '\0'), 0, 5000, 1); }, Outcome::refused,
     "cannot read audio file"},
    {"CutInsideASampleFrame", [](const fs::path&) { return wav(pcm16(800)).substr(0, 44 + 400 * 4 + 2); },
     Outcome::rendered, ""},
    {"DeclaresFarMoreThanItHolds",
     [](const fs::path&) { return wav(pcm16(800), {.data_size = 0xFFFFFFF0u}); }, Outcome::rendered, ""},
    {"NoiseInTheSamples", [](const fs::path&) { return scramble(wav(pcm16(800)), 44, 44 + 3200, 7); },
     Outcome::rendered, ""},
    {"NonFiniteAndExtremeFloats",
     [](const fs::path&) {
         return wav(floats(800, {kNaN, kInf, -kInf, 3.4e38f, -3.4e38f, 1e-45f, 0.0f, 1.0f}), {.format = 3, .bits = 32});
     },
     Outcome::rendered, ""},
    {"FlacCutInHalf", [](const fs::path& f) { const Bytes b = flac(f, 8000); return b.substr(0, b.size() / 2); },
     Outcome::either, "cannot read audio file"},
    {"FlacWithScrambledFrames", [](const fs::path& f) { const Bytes b = flac(f, 8000); return scramble(b, 200, b.size(), 13); },
     Outcome::either, "cannot read audio file"},
};

void PrintTo(const AudioCase& c, std::ostream* os) { *os << c.name; }

// A run ends in frames or in one line that names the file; every line on
// stderr is kviz's own (the decoders' messages show only with --verbose),
// and nothing crashed or tripped a sanitizer.
void expect_only_kviz_lines(const RunResult& run, const fs::path& audio) {
    EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
    ASSERT_TRUE(run.exit_code == 0 || run.exit_code == 1) << "exit " << run.exit_code << "\n" << run.err;
    size_t lines = 0;
    for (size_t at = 0; at < run.err.size(); at = run.err.find('\n', at) + 1) {
        EXPECT_EQ(run.err.compare(at, 6, "kviz: "), 0) << "not kviz's own line in:\n" << run.err;
        ++lines;
        if (run.err.find('\n', at) == std::string::npos) break;
    }
    if (run.exit_code != 0) {
        EXPECT_EQ(lines, 1u) << run.err;
        EXPECT_NE(run.err.find(audio.string()), std::string::npos) << "the message names the file: " << run.err;
        EXPECT_EQ(run.err.find("std::"), std::string::npos) << run.err;
    }
}

class HostileAudio : public ::testing::TestWithParam<AudioCase> {};

// Every plug-in gets the file's samples, so a hostile value reaches them all.
TEST_P(HostileAudio, EndsCleanlyWithFramesOrOneMessage) {
    const AudioCase& c = GetParam();
    const fs::path folder = scratch_folder(c.name);
    const fs::path audio = folder / (std::string(c.name) + (std::string(c.name).starts_with("Flac") ? ".flac" : ".wav"));
    std::ofstream(audio, std::ios::binary) << c.file(folder);
    const fs::path out = folder / "frames";

    const RunResult run = run_kviz({"render", "all", "-i", audio.string(), "-o", out.string(), "--size", "64x48",
                                    "--frames", std::to_string(kFrames)});
    expect_only_kviz_lines(run, audio);

    if (run.exit_code == 0) {
        EXPECT_NE(c.outcome, Outcome::refused) << "rendered a file it should refuse";
        const std::vector<std::string> plugins = files_in(out);
        EXPECT_FALSE(plugins.empty());
        for (const std::string& plugin : plugins) EXPECT_FALSE(files_in(out / plugin).empty()) << plugin;
    } else {
        EXPECT_NE(c.outcome, Outcome::rendered) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(out)) << "a refused run left output behind";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, HostileAudio, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<std::string> audio_corpus() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(KIVO_AUDIO_CORPUS)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class AudioCorpus : public ::testing::TestWithParam<std::string> {};

// The audio fuzzer's seeds, one of each format and header that needs care,
// and the inputs it once failed on: each as a file given to kviz.
TEST_P(AudioCorpus, EndsInFramesOrInOneLineNamingTheFile) {
    const fs::path folder = scratch_folder(GetParam());
    std::ifstream in(fs::path(KIVO_AUDIO_CORPUS) / GetParam(), std::ios::binary);
    in.get();  // the fuzzer's choice byte; the file follows
    const fs::path audio = folder / "input";
    std::ofstream(audio, std::ios::binary) << in.rdbuf();
    const fs::path out = folder / "frames";
    const RunResult run = run_kviz({"render", "column_meter", "-i", audio.string(), "-o", out.string(), "--size",
                                    "16x16", "--frames", "20"});
    expect_only_kviz_lines(run, audio);
    if (run.exit_code == 0) {
        EXPECT_FALSE(files_in(out).empty());
    } else {
        EXPECT_FALSE(fs::exists(out)) << "a refused run left output behind";
    }
}

INSTANTIATE_TEST_SUITE_P(Fuzzer, AudioCorpus, ::testing::ValuesIn(audio_corpus()),
                         [](const auto& info) { return info.param; });

// The contact sheet reads the audio by the same path; one empty and one
// hostile file are enough to show it refuses and survives alike.
TEST(HostileAudioSheet, RefusesAnEmptyFileAndDrawsNonFiniteSamples) {
    const fs::path folder = scratch_folder("sheet");
    std::ofstream(folder / "empty.wav", std::ios::binary) << "";
    std::ofstream(folder / "hostile.wav", std::ios::binary)
        << wav(floats(2000, {kNaN, kInf, -3.4e38f, 1e-45f}), {.format = 3, .bits = 32});

    const RunResult refused = run_kviz({"sheet", "-i", (folder / "empty.wav").string(), "-o",
                                        (folder / "empty.png").string(), "--cell", "32x24", "--columns", "2"});
    EXPECT_EQ(refused.exit_code, 1) << refused.err;
    EXPECT_NE(refused.err.find("cannot read audio file"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(folder / "empty.png"));

    const RunResult drawn = run_kviz({"sheet", "-i", (folder / "hostile.wav").string(), "-o",
                                      (folder / "hostile.png").string(), "--cell", "32x24", "--columns", "2"});
    EXPECT_EQ(drawn.exit_code, 0) << drawn.err;
    EXPECT_TRUE(fs::exists(folder / "hostile.png"));
}

}  // namespace
}  // namespace kivo::test
