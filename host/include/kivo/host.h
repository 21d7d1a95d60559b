// The stand-in host: finds (plugin_search.h), loads and binds plug-in
// libraries, and drives one through the call order every plug-in is built for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kivo/frame_size.h"
#include "kivo/platform.h"
#include "kivo/plugin_search.h"
#include "kivo_viz.h"

namespace kivo::host {

// The info record as the host keeps it, copied out of the library.
struct PluginInfo {
    std::string name;
    std::string author;
    std::string version;
    int32_t tail_value = 0;
};

// Parses the 148 bytes a plug-in wrote; throws LoadError when a text field
// lacks its terminating zero.
PluginInfo parse_info(const kivo_viz_info& record);

// A loaded library with its five entry points bound. Move-only; unloading
// happens in the destructor, and no entry point is reachable after it.
class PluginLibrary {
public:
    static PluginLibrary open(const std::filesystem::path& library);
    // Loads a private copy of the library, so that each PluginLibrary has its own globals and two
    // of the same plug-in can draw side by side. The file is opened once, its trust checked on that
    // descriptor (a file in doubt, see platform::ownership_doubt, is refused), and the copy made
    // from it, so nothing can swap the file between check and load.
    static PluginLibrary open_private(const std::filesystem::path& library);
    PluginLibrary(PluginLibrary&& other) noexcept;
    PluginLibrary& operator=(PluginLibrary&& other) noexcept;
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;
    ~PluginLibrary();

    // The file it was loaded from, also for a private copy.
    const std::filesystem::path& path() const { return path_; }
    const PluginInfo& info() const { return info_; }

    // The raw entry points, for hosts and tests that drive the calls themselves.
    void get_info(kivo_viz_info* record) const { get_info_(record); }
    int32_t init(int32_t width, int32_t height) const { return init_(width, height); }
    void resize(int32_t width, int32_t height) const { resize_(width, height); }
    void render(const float* left, const float* right, int32_t sample_count, uint8_t* pixels, int32_t width,
                int32_t height) const {
        render_(left, right, sample_count, pixels, width, height);
    }
    void shutdown() const { shutdown_(); }

private:
    PluginLibrary() = default;
    static PluginLibrary bind_loaded(void* handle, platform::PrivateCopy copy, const std::filesystem::path& library);
    void close() noexcept;

    void* handle_ = nullptr;
    platform::PrivateCopy copy_;  // kept while the private copy is loaded
    std::filesystem::path path_;
    PluginInfo info_;
    kivo_viz_get_info_fn get_info_ = nullptr;
    kivo_viz_init_fn init_ = nullptr;
    kivo_viz_resize_fn resize_ = nullptr;
    kivo_viz_render_fn render_ = nullptr;
    kivo_viz_shutdown_fn shutdown_ = nullptr;
};

// One RGBA frame, top row first.
struct Frame {
    FrameSize size;
    std::vector<uint8_t> pixels;

    // Sets the size and clears the pixels (none when a side is below 1).
    void set_size(FrameSize new_size);
    size_t byte_count() const { return pixels.size(); }
};

// Drives one plug-in in the order the contract fixes: init with the frame size
// before the first render, resize before a render at a new size, shutdown at
// the end (the destructor does it if the caller did not).
class Visualiser {
public:
    explicit Visualiser(PluginLibrary library);
    Visualiser(Visualiser&& other) noexcept;
    Visualiser& operator=(Visualiser&&) = delete;
    ~Visualiser();

    const PluginLibrary& library() const { return library_; }
    const PluginInfo& info() const { return library_.info(); }

    void start(FrameSize size);
    // Renders one frame at frame.size, resizing first when the size changed.
    void render(const float* left, const float* right, int32_t sample_count, Frame& frame);
    // The same into a caller's buffer of size.width x size.height RGBA pixels, rows of width * 4 bytes.
    void render(const float* left, const float* right, int32_t sample_count, uint8_t* pixels, FrameSize size);
    void stop();
    bool running() const { return running_; }

private:
    PluginLibrary library_;
    bool running_ = false;
    FrameSize size_;
};

}  // namespace kivo::host
