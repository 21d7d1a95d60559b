// What every plug-in of the pack keeps: the info record, the exported
// interface, the lifecycle results and the frame-buffer rules.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "harness.h"
#include "kivo/library_interface.h"

namespace kivo::test {
namespace {

const std::map<std::string, std::string> kDisplayNames = {
    {"halo_trace", "Halo Trace"},     {"glow_line", "Glow Line"}, {"column_meter", "Column Meter"},
    {"platter_turn", "Platter Turn"}, {"silk_flow", "Silk Flow"},
};

class EveryPlugin : public ::testing::TestWithParam<std::string> {};

std::vector<uint8_t> expected_record(const std::string& display_name) {
    std::vector<uint8_t> bytes(148, 0);
    std::memcpy(bytes.data(), display_name.data(), display_name.size());
    std::memcpy(bytes.data() + 64, "Kivo Zelmora", 12);
    std::memcpy(bytes.data() + 128, "1.0", 3);
    bytes[144] = 1;
    return bytes;
}

std::vector<uint8_t> info_bytes(const host::PluginLibrary& plugin) {
    std::vector<uint8_t> buffer(160, 0xAA);
    plugin.get_info(reinterpret_cast<kivo_viz_info*>(buffer.data()));
    return buffer;
}

TEST_P(EveryPlugin, InfoRecordFillsExactly148BytesAtAnyTime) {
    const auto plugin = load(GetParam());
    const std::vector<uint8_t> expected = expected_record(kDisplayNames.at(GetParam()));
    auto check = [&](const char* when) {
        const std::vector<uint8_t> got = info_bytes(plugin);
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 148), expected) << when;
        EXPECT_EQ(std::vector<uint8_t>(got.begin() + 148, got.end()), std::vector<uint8_t>(12, 0xAA)) << when;
    };
    check("before init");
    EXPECT_EQ(plugin.init(64, 48), 1);
    check("after init");
    plugin.shutdown();
    check("after shutdown");
}

TEST_P(EveryPlugin, InitReturnsOneForAnySize) {
    const auto plugin = load(GetParam());
    EXPECT_EQ(plugin.init(0, 0), 1);
    EXPECT_EQ(plugin.init(640, 480), 1);
    EXPECT_EQ(plugin.init(-3, 7), 1);
}

TEST_P(EveryPlugin, ExportsExactlyTheFiveEntryPointsAndNeedsOnlyTheCLibrary) {
    const host::DynamicInterface elf = host::inspect_dynamic_interface(plugin_path(GetParam()));
    EXPECT_EQ(elf.format, host::BinaryFormat::elf);
    EXPECT_EQ(elf.exports.size(), 5u);
    // Instrumented builds link the sanitizer runtimes' own needs; the shipped build must not.
    EXPECT_EQ(host::pack_interface_faults(elf, KIVO_SANITIZED), std::vector<std::string>{});
}

// A refused render writes nothing and changes nothing: the frame after it is the
// frame a run without it would give.
TEST_P(EveryPlugin, RenderBelowOnePixelWritesNothingAndChangesNoState) {
    const StereoBlock block = music(800, 3);
    auto run = [&](bool with_refused_calls) {
        const auto plugin = load(GetParam());
        plugin.init(48, 32);
        render(plugin, block, 48, 32);
        if (with_refused_calls) {
            for (auto [w, h] : {std::pair{0, 32}, {48, 0}, {-5, 32}, {48, -1}, {0, 0}}) {
                std::vector<uint8_t> guard(256, 0x5C);
                plugin.render(block.left.data(), block.right.data(), block.count(), guard.data() + 64, w, h);
                EXPECT_EQ(guard, std::vector<uint8_t>(256, 0x5C)) << w << " x " << h;
            }
        }
        return render(plugin, block, 48, 32);
    };
    // The trail plug-ins record the refused size and start the next frame from a
    // cleared canvas; the others carry straight on.
    const bool trail = GetParam() == "halo_trace" || GetParam() == "glow_line";
    if (!trail) EXPECT_EQ(run(true), run(false));
    else EXPECT_TRUE(all_opaque(run(true)));
}

TEST_P(EveryPlugin, EveryDrawnFrameIsOpaqueWhateverTheSampleCount) {
    const auto plugin = load(GetParam());
    plugin.init(37, 23);
    for (int32_t n : {0, -4, 1, 2, 1024}) {
        const StereoBlock block = music(n > 0 ? n : 0, 9);
        Image image(37, 23, 0x11);
        plugin.render(block.left.data(), block.right.data(), n, image.data(), 37, 23);
        EXPECT_TRUE(all_opaque(image)) << "sample_count " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Pack, EveryPlugin, ::testing::ValuesIn(built_plugins()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace kivo::test
