// Shared test helpers: loading plug-ins freshly by name, sample blocks and frames.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "kivo/host.h"
#include "kivo/music_signal.h"
#include "kivo/stereo_block.h"

namespace kivo::test {

// The plug-ins this build made, in the pack's order.
std::vector<std::string> built_plugins();

std::filesystem::path plugin_path(const std::string& name);

// Loads a plug-in; when no other handle to it is open, its globals are in their load state.
host::PluginLibrary load(const std::string& name);

// The plug-in, its copy built to take the baseline vector lanes on every
// processor, and its copy on the portable lanes (no SSE2 intrinsics): the same
// bytes are due from all three, whatever lanes the machine has.
struct LaneBuild {
    std::string lanes;  // "widest", "baseline" or "portable", for messages
    std::filesystem::path file;
};
std::vector<LaneBuild> lane_builds(const std::string& name);
inline void PrintTo(const LaneBuild& build, std::ostream* out) { *out << build.lanes << " lanes"; }
// Names a test instantiated over lane_builds by the lanes.
template <class Info>
std::string lanes_name(const Info& info) {
    return info.param.lanes;
}

using host::StereoBlock;

StereoBlock silence(int32_t n);
StereoBlock constant(int32_t n, float left, float right);
// `n` samples of the host's music signal with the tests' settings for `seed`.
inline StereoBlock music(int32_t n, uint32_t seed) { return host::music(host::test_music(seed), n); }
// The same, every sample of both channels multiplied by `gain`.
inline StereoBlock scaled_music(int32_t n, uint32_t seed, float gain) {
    StereoBlock block = music(n, seed);
    for (size_t i = 0; i < block.left.size(); ++i) {
        block.left[i] *= gain;
        block.right[i] *= gain;
    }
    return block;
}

using Pixel = std::array<uint8_t, 4>;

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bytes;

    Image() = default;
    Image(int32_t w, int32_t h, uint8_t fill = 0) : width(w), height(h), bytes(size_t(w) * size_t(h) * 4, fill) {}
    Pixel at(int32_t x, int32_t y) const;
    uint8_t* data() { return bytes.data(); }
    bool operator==(const Image&) const = default;
};

// One render call into a fresh image (prefilled with `fill`).
Image render(const host::PluginLibrary& plugin, const StereoBlock& block, int32_t width, int32_t height,
             uint8_t fill = 0);

// True when every pixel has A = 255.
bool all_opaque(const Image& image);

}  // namespace kivo::test
