// Every DLL of the Windows build, loaded under Wine by a plain Windows host
// (windows/frame_loader.c: LoadLibraryW, GetProcAddress), renders the same
// blocks as this build's plug-in; the frames must be the same bytes, but for
// a stated few pixels one level off where mingw's maths functions round the
// last bit otherwise than glibc's (see docs/windows.md).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "harness.h"
#include "kivo/hostile_inputs.h"
#include "kivo/music_signal.h"
#include "kivo/trace_log.h"
#include "wine_run.h"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

const fs::path kWindowsDir = KIVO_WINDOWS_DIR;
// 15 s of the tune at 60 frames a second of 48 kHz sound.
constexpr int32_t kFrames = 900;
constexpr int32_t kSamplesPerFrame = 800;
// Every so many frames, a block of non-finite and extreme samples in place of the tune's.
constexpr int32_t kHostileEvery = 37;
constexpr host::SamplePattern kHostilePatterns[] = {
    host::SamplePattern::nan_among_music, host::SamplePattern::infinity_on_the_left,
    host::SamplePattern::every_special_value, host::SamplePattern::flt_max_among_music,
    host::SamplePattern::all_nan, host::SamplePattern::infinities_of_both_signs};

std::vector<StereoBlock> block_sequence() {
    std::vector<StereoBlock> blocks = host::tune_blocks(kFrames, kSamplesPerFrame);
    int next = 0;
    for (int32_t i = kHostileEvery - 1; i < kFrames; i += kHostileEvery)
        blocks[size_t(i)] = host::make_samples(kHostilePatterns[next++ % std::size(kHostilePatterns)], kSamplesPerFrame);
    return blocks;
}

void write_blocks(const std::vector<StereoBlock>& blocks, const fs::path& file) {
    std::ofstream out(file, std::ios::binary);
    const uint32_t count = uint32_t(blocks.size());
    out.write(reinterpret_cast<const char*>(&count), sizeof count);
    for (const StereoBlock& block : blocks) {
        const int32_t n = block.count();
        out.write(reinterpret_cast<const char*>(&n), sizeof n);
        out.write(reinterpret_cast<const char*>(block.left.data()), std::streamsize(n * sizeof(float)));
        out.write(reinterpret_cast<const char*>(block.right.data()), std::streamsize(n * sizeof(float)));
    }
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::vector<uint64_t> parse_digests(const std::string& output) {
    std::vector<uint64_t> digests;
    std::istringstream lines(output);
    uint32_t index = 0;
    std::string hex;
    while (lines >> index >> hex) {
        if (index != digests.size()) throw std::runtime_error("the loader's frames came out of order");
        digests.push_back(std::stoull(hex, nullptr, 16));
    }
    return digests;
}

struct Case {
    std::string plugin;
    int32_t width;
    int32_t height;
    // The most frames and pixels allowed to differ, each by one level at most.
    int32_t most_frames;
    int32_t most_pixels;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.plugin << " at " << c.width << " x " << c.height; }

// The allowances: platter_turn draws its sheen and label straight from
// atan2f and sinf, whose last bit mingw's runtime and glibc round apart on
// some inputs; the others' frames do not depend on those bits.
const std::vector<Case> kCases = {
    {"halo_trace", 1920, 1080, 0, 0},   {"glow_line", 1920, 1080, 0, 0},  {"column_meter", 1920, 1080, 0, 0},
    {"platter_turn", 1920, 1080, 400, 800}, {"silk_flow", 1920, 1080, 0, 0},
    {"halo_trace", 641, 359, 0, 0},     {"glow_line", 641, 359, 0, 0},    {"column_meter", 641, 359, 0, 0},
    {"platter_turn", 641, 359, 60, 100},  {"silk_flow", 641, 359, 0, 0},
};

class WindowsFrames : public ::testing::TestWithParam<Case> {};

TEST_P(WindowsFrames, EqualTheLinuxBuildsButForStatedOneLevelDifferences) {
    const Case& c = GetParam();
    const fs::path work = scratch_folder("frames_" + c.plugin + "_" + std::to_string(c.width));
    const std::vector<StereoBlock> blocks = block_sequence();
    write_blocks(blocks, work / "blocks");

    const fs::path loader = kWindowsDir / "programs" / "frame_loader.exe";
    const std::string dll = windows_path(kWindowsDir / "plugins" / (c.plugin + ".dll"));
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    const WineRun run = run_under_wine(loader, {dll, windows_path(work / "blocks"), size}, work / "digests");
    ASSERT_EQ(run.status, 0) << "the frame loader failed under Wine: " << run.errors;
    const std::vector<uint64_t> windows = parse_digests(run.output);
    ASSERT_EQ(windows.size(), blocks.size());

    // This build's frames, kept only where the digests differ.
    const auto plugin = load(c.plugin);
    plugin.init(c.width, c.height);
    std::map<uint32_t, std::vector<uint8_t>> differing;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Image frame = render(plugin, blocks[i], c.width, c.height);
        if (host::frame_checksum(frame.bytes.data(), frame.bytes.size()) != windows[i]) differing[uint32_t(i)] = frame.bytes;
    }
    plugin.shutdown();

    int64_t pixels = 0;
    int largest = 0;
    if (!differing.empty()) {
        std::vector<std::string> arguments = {dll, windows_path(work / "blocks"), size, windows_path(work / "kept")};
        for (const auto& [index, frame] : differing) arguments.push_back(std::to_string(index));
        ASSERT_EQ(run_under_wine(loader, arguments, work / "digests_again").status, 0);
        std::ifstream kept(work / "kept", std::ios::binary);
        for (const auto& [index, linux_frame] : differing) {
            std::vector<uint8_t> windows_frame(linux_frame.size());
            kept.read(reinterpret_cast<char*>(windows_frame.data()), std::streamsize(windows_frame.size()));
            ASSERT_TRUE(kept) << "the kept frames end early";
            for (size_t p = 0; p < linux_frame.size(); p += 4) {
                int worst = 0;
                for (size_t k = 0; k < 4; ++k) worst = std::max(worst, std::abs(int(linux_frame[p + k]) - int(windows_frame[p + k])));
                if (worst > 0) ++pixels;
                largest = std::max(largest, worst);
            }
        }
    }
    std::printf("frames %s %d x %d: %zu of %zu frames differ, %lld pixels, largest difference %d\n", c.plugin.c_str(),
                c.width, c.height, differing.size(), blocks.size(), static_cast<long long>(pixels), largest);
    EXPECT_LE(largest, 1);
    EXPECT_LE(int64_t(differing.size()), c.most_frames);
    EXPECT_LE(pixels, c.most_pixels);
    fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(Pack, WindowsFrames, ::testing::ValuesIn(kCases), [](const auto& info) {
    return info.param.plugin + "_" + std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
});

}  // namespace
}  // namespace kivo::test
