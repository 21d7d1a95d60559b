#include "harness.h"

#include <cmath>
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

Block silence(int32_t n) { return constant(n, 0.0f, 0.0f); }

Block constant(int32_t n, float left, float right) {
    Block b;
    b.left.assign(size_t(n), left);
    b.right.assign(size_t(n), right);
    return b;
}

Block music(int32_t n, uint32_t seed) {
    Block b;
    b.left.resize(size_t(n));
    b.right.resize(size_t(n));
    uint32_t state = seed * 2654435761u + 1;
    const float f1 = 0.01f + float(seed % 7) * 0.013f;
    const float f2 = 0.003f + float(seed % 5) * 0.002f;
    for (int32_t i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        const float noise = float(state >> 8) / float(1u << 24) - 0.5f;
        const float t = float(i);
        b.left[size_t(i)] = 0.6f * std::sin(t * f1) + 0.25f * noise;
        b.right[size_t(i)] = 0.5f * std::sin(t * f2 + 1.0f) - 0.2f * noise;
    }
    return b;
}

Pixel Image::at(int32_t x, int32_t y) const {
    const size_t offset = (size_t(y) * size_t(width) + size_t(x)) * 4;
    return {bytes[offset], bytes[offset + 1], bytes[offset + 2], bytes[offset + 3]};
}

Image render(const host::PluginLibrary& plugin, const Block& block, int32_t width, int32_t height, uint8_t fill) {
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
