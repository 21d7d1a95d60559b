/*
 * Turns the build's comma-separated plug-in list into names, and names into library paths and open
 * handles. load and lane_builds both resolve a name through plugin_path, so they start from the
 * same file. render draws one sound block into a fresh image, which Image::at and all_opaque then
 * inspect.
 */
#include "harness.h"

#include <sstream>

namespace kivo::test {

std::vector<std::string> built_plugins() {
    std::vector<std::string> names;
    std::stringstream list(KIVO_TEST_PLUGINS);
    for (std::string name; std::getline(list, name, ',');)
        if (!name.empty()) names.push_back(name);
    return names;
}

std::filesystem::path plugin_path(const std::string& name) {
    return host::resolve_plugin(name, host::default_search_path());
}

host::PluginLibrary load(const std::string& name) { return host::PluginLibrary::open(plugin_path(name)); }

std::vector<LaneBuild> lane_builds(const std::string& name) {
    const std::filesystem::path file = plugin_path(name);
    return {{"widest", file},
            {"baseline", std::filesystem::path(KIVO_BASELINE_LANES_DIR) / file.filename()},
            {"portable", std::filesystem::path(KIVO_PORTABLE_LANES_DIR) / file.filename()}};
}

StereoBlock silence(int32_t n) { return constant(n, 0.0f, 0.0f); }

StereoBlock constant(int32_t n, float left, float right) {
    StereoBlock b;
    b.left.assign(size_t(n), left);
    b.right.assign(size_t(n), right);
    return b;
}

Pixel Image::at(int32_t x, int32_t y) const {
    // Rows follow each other, four bytes a pixel: at width 10, pixel (3, 2) starts at byte 92. x
    // and y must lie inside the image.
    const size_t offset = (size_t(y) * size_t(width) + size_t(x)) * 4;
    return {bytes[offset], bytes[offset + 1], bytes[offset + 2], bytes[offset + 3]};
}

Image render(const host::PluginLibrary& plugin, const StereoBlock& block, int32_t width, int32_t height, uint8_t fill) {
    // Clamped because a negative size cast to size_t becomes a huge count; the plug-in still gets
    // the size as passed.
    Image image(width > 0 ? width : 0, height > 0 ? height : 0, fill);
    plugin.render(block.left.data(), block.right.data(), block.count(), image.data(), width, height);
    return image;
}

bool all_opaque(const Image& image) {
    for (size_t i = 3; i < image.bytes.size(); i += 4)
        if (image.bytes[i] != 255) return false;
    return true;
}

}  // namespace kivo::test
