// The pack in Kodi: one music visualisation, visualization.kivo-viz, whose
// presets are the kivo-viz plug-ins found by the host library's search rule
// from where this add-on lies. Kodi's audio thread only copies the sound into
// a ring (paced_blocks.h). On the GUI thread, each Render draws every block
// that is due, in order, with a private copy of the chosen plug-in, and shows
// the last; fallen too far behind, the plug-in starts afresh near the sound.
// IsDirty asks Kodi for a picture only when a block is due, so the picture
// keeps the sound's pace without Kodi drawing flat out.
#include <kodi/AddonBase.h>
#include <kodi/addon-instance/Visualization.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gl_picture.h"
#include "kivo/frame_size.h"
#include "kivo/frame_timing.h"
#include "kivo/host.h"
#include "kivo/message_frame.h"
#include "kivo/plugin_search.h"
#include "kivo/plugin_select.h"
#include "kivo/trace_log.h"
#include "paced_blocks.h"
#include "trace_seam.h"

#ifndef KIVO_KODI_PLUGIN_DIR_FROM_ADDON
#define KIVO_KODI_PLUGIN_DIR_FROM_ADDON ""
#endif

namespace {

namespace fs = std::filesystem;
namespace host = kivo::host;
using kivo::kodi_viz::GlPicture;
using kivo::kodi_viz::PacedBlocks;
using kivo::kodi_viz::TraceSeam;

constexpr const char* kSettingPlugin = "plugin";
constexpr const char* kSettingFps = "fps";
constexpr const char* kSettingSize = "size";
constexpr const char* kSizeOfScreen = "screen";
constexpr int kDefaultFps = 60;
constexpr int kMostFps = 240;

void log_warning(const std::string& line) { kodi::Log(ADDON_LOG_WARNING, "kivo-viz: %s", line.c_str()); }

uint64_t now_ns() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// The plug-ins are looked for from where this add-on lies (an add-on folder
// linked into a user's Kodi home, where the link leads): the pack installed
// under the same prefix, or the build tree it was built in, or KIVO_VIZ_PLUGIN_PATH.
host::SearchPath search_path() {
    return host::module_search_path(reinterpret_cast<const void*>(&search_path), KIVO_KODI_PLUGIN_DIR_FROM_ADDON,
                                    log_warning);
}

// Every plug-in found, in the search rule's order; one that does not load is
// listed all the same, so choosing it shows why.
std::vector<host::ListedPlugin> find_presets(const host::SearchPath& search) {
    std::vector<host::ListedPlugin> presets;
    try {
        presets = host::list_plugins(search, {}, host::PluginLibrary::open_private);
    } catch (const std::exception& e) {
        kodi::Log(ADDON_LOG_ERROR, "kivo-viz: cannot look for plug-ins: %s", e.what());
    }
    for (const host::ListedPlugin& preset : presets) {
        if (!preset.info)
            kodi::Log(ADDON_LOG_WARNING, "kivo-viz: %s does not load: %s", preset.library.c_str(), preset.error.c_str());
    }
    return presets;
}

// The preset list's text: the info record's name, or the library's for one that does not load.
std::string display_of(const host::ListedPlugin& preset) {
    return preset.info ? preset.info->name : preset.name + " (does not load)";
}

// What one Render's drawing cost, for the log when the plug-in is let go.
struct RenderStats {
    int64_t frames = 0;
    uint64_t total_ns = 0;
    uint64_t longest_ns = 0;
};

class KivoVisualization : public kodi::addon::CInstanceVisualization {
public:
    explicit KivoVisualization(const kodi::addon::IInstanceInfo& instance)
        : CInstanceVisualization(instance), search_(search_path()), presets_(find_presets(search_)) {
        // The preset last chosen, or the first found; one no longer found is kept, to say so.
        const std::string remembered = kodi::addon::GetSettingString(kSettingPlugin);
        if (const auto index = index_of(remembered)) chosen_ = *index;
        else if (!remembered.empty()) missing_ = remembered;
    }
    ~KivoVisualization() override { Stop(); }

    bool Start(int channels, int rate, int, const std::string& song) override {
        Stop();
        const int fps = std::clamp(kodi::addon::GetSettingInt(kSettingFps, kDefaultFps), 1, kMostFps);
        size_ = frame_size();
        try {
            std::lock_guard lock(stream_mutex_);
            channels_ = channels;
            stream_.emplace(rate, double(fps));
            seam_ = TraceSeam::from_environment(log_warning);
            instance_sample_ = seam_.samples_held();
        } catch (const std::exception& e) {
            kodi::Log(ADDON_LOG_ERROR, "kivo-viz: cannot start at %d Hz, %d fps: %s", rate, fps, e.what());
            return false;
        }
        rate_ = rate;
        fps_ = fps;
        left_.assign(stream_->max_block(), 0.0f);
        right_.assign(stream_->max_block(), 0.0f);
        frame_.set_size(size_);
        kodi::Log(ADDON_LOG_INFO, "kivo-viz: starting on '%s': %d channels at %d Hz, %dx%d at %d fps", song.c_str(),
                  channels, rate, size_.width, size_.height, fps);
        // Kodi asks for the presets before it starts the instance only in some windows; told here, every
        // window's preset list has them.
        std::vector<std::string> names;
        GetPresets(names);
        TransferPresets(names);
        load(0);
        return true;
    }

    void Stop() override {
        let_go();
        std::lock_guard lock(stream_mutex_);
        stream_.reset();
        seam_ = TraceSeam();
        picture_.release();
    }

    void AudioData(const float* samples, size_t count) override {
        std::lock_guard lock(stream_mutex_);
        if (!stream_ || channels_ < 1) return;
        const size_t frames = count / size_t(channels_);
        stream_->push(samples, frames, channels_, now_ns());
        seam_.samples(samples, frames, channels_);
    }

    bool IsDirty() override {
        if (repaint_) return true;
        std::lock_guard lock(stream_mutex_);
        return stream_ && stream_->due(now_ns());
    }

    void Render() override {
        const bool drew = stream_ && draw_due_blocks();
        if (!drew) seam_.repeat();
        repaint_ = false;
        picture_.draw();
    }

    bool GetPresets(std::vector<std::string>& names) override {
        for (const host::ListedPlugin& preset : presets_) names.push_back(display_of(preset));
        return !names.empty();
    }
    int GetActivePreset() override { return presets_.empty() ? -1 : int(chosen_); }
    bool PrevPreset() override { return choose(chosen_ + presets_.size() - 1); }
    bool NextPreset() override { return choose(chosen_ + 1); }
    bool LoadPreset(int select) override { return select >= 0 && choose(size_t(select)); }
    bool RandomPreset() override {
        if (presets_.size() < 2) return choose(chosen_);
        std::minstd_rand pick{uint32_t(now_ns())};
        return choose(chosen_ + 1 + size_t(pick() % (presets_.size() - 1)));
    }

private:
    // The preset a remembered name chooses, by the rule every host uses.
    std::optional<size_t> index_of(const std::string& name) const {
        if (name.empty()) return std::nullopt;
        try {
            const fs::path library = host::select_plugin(name, presets_, search_);
            for (size_t i = 0; i < presets_.size(); ++i)
                if (presets_[i].library == library) return i;
        } catch (const host::LoadError&) {
            // not among the presets: kept as missing, and load() says why
        }
        return std::nullopt;
    }

    host::FrameSize frame_size() {
        const std::string setting = kodi::addon::GetSettingString(kSettingSize, kSizeOfScreen);
        if (setting != kSizeOfScreen) {
            if (const auto size = host::parse_frame_size(setting); size && host::within_frame_limits(*size)) return *size;
            kodi::Log(ADDON_LOG_WARNING, "kivo-viz: the frame size '%s' is not WIDTHxHEIGHT; drawing at the screen's",
                      setting.c_str());
        }
        if (Width() > 0 && Height() > 0)
            return {std::min(Width(), host::kLargestFrameSide), std::min(Height(), host::kLargestFrameSide)};
        return host::kDefaultFrameSize;
    }

    bool choose(size_t index) {
        if (presets_.empty()) return false;
        chosen_ = index % presets_.size();
        missing_.reset();
        kodi::addon::SetSettingString(kSettingPlugin, presets_[chosen_].name);
        if (!stream_) return true;
        int64_t run_start = 0;
        {
            std::lock_guard lock(stream_mutex_);
            run_start = stream_->start_run_at_next();
        }
        load(run_start);
        return true;
    }

    // Loads a fresh private copy of the chosen plug-in, its frames counted from `run_start`.
    void load(int64_t run_start) {
        let_go();
        failure_.reset();
        const std::string wanted = missing_ ? *missing_ : presets_.empty() ? std::string() : presets_[chosen_].name;
        plugin_ = wanted;
        fs::path library;
        try {
            if (wanted.empty()) throw host::LoadError("no kivo-viz plug-in was found (install kivo-viz-plugins, or set KIVO_VIZ_PLUGIN_PATH)");
            // A remembered plug-in that is not among the presets is chosen again, so the reason names where.
            library = missing_ ? host::select_plugin(wanted, presets_, search_) : presets_[chosen_].library;
            // Each start its own copy: nothing of an earlier instance's state survives.
            visualiser_.emplace(host::PluginLibrary::open_private(library));
            visualiser_->start(size_);
            seam_.start(rate_, double(fps_), instance_sample_ + run_start);
        } catch (const std::exception& e) {
            visualiser_.reset();
            failure_ = e.what();
            kodi::Log(ADDON_LOG_ERROR, "kivo-viz: cannot load the plug-in '%s' (%s): %s", wanted.c_str(),
                      library.empty() ? "no file" : library.c_str(), e.what());
            show_failure();
        }
    }

    void show_failure() {
        const std::string title = "kivo-viz cannot show " + (plugin_.empty() ? std::string("a plug-in") : plugin_);
        host::draw_message_frame(frame_.pixels.data(), size_.width, size_.height, title, *failure_);
        seam_.message(plugin_, size_, host::frame_checksum(frame_.pixels.data(), frame_.byte_count()));
        picture_.upload(frame_.pixels.data(), size_);
        repaint_ = true;
    }

    // Every due block in order, so the plug-in's state is exact; the last one is shown.
    // Returns whether a new frame was drawn.
    bool draw_due_blocks() {
        struct Drawn {
            int64_t frame, first;
            int32_t count;
            uint64_t checksum;
        };
        std::optional<Drawn> pending;  // traced once it is known whether it is the one shown
        for (;;) {
            std::optional<PacedBlocks::Block> block;
            {
                std::lock_guard lock(stream_mutex_);
                block = stream_->take_due(now_ns(), left_.data(), right_.data());
            }
            if (!block) break;
            if (!visualiser_) continue;  // the message frame stays; the sound goes on
            if (block->new_run) {
                kodi::Log(ADDON_LOG_WARNING, "kivo-viz: the picture fell more than %g s behind the sound; %s starts again",
                          host::kCatchUpSeconds, plugin_.c_str());
                visualiser_->stop();
                seam_.start(rate_, double(fps_), instance_sample_ + block->run_start);
            }
            const uint64_t began = now_ns();
            visualiser_->render(left_.data(), right_.data(), block->count, frame_);
            const uint64_t took = now_ns() - began;
            ++stats_.frames;
            stats_.total_ns += took;
            stats_.longest_ns = std::max(stats_.longest_ns, took);
            if (pending) seam_.frame(pending->frame, pending->first, pending->count, false, plugin_, size_, pending->checksum);
            pending = Drawn{block->frame, block->first, block->count,
                            seam_.tracing() ? host::frame_checksum(frame_.pixels.data(), frame_.byte_count()) : 0};
        }
        if (!pending) return false;
        seam_.frame(pending->frame, pending->first, pending->count, true, plugin_, size_, pending->checksum);
        picture_.upload(frame_.pixels.data(), size_);
        return true;
    }

    // Shuts the plug-in down and unloads its copy, saying what it cost.
    void let_go() {
        if (!visualiser_) return;
        const RenderStats s = std::exchange(stats_, RenderStats{});
        kodi::Log(ADDON_LOG_INFO, "kivo-viz: %s drew %lld frames at %dx%d, %.3f ms each on average, %.3f ms at most",
                  visualiser_->library().path().c_str(), static_cast<long long>(s.frames), size_.width, size_.height,
                  s.frames > 0 ? double(s.total_ns) / double(s.frames) / 1e6 : 0.0, double(s.longest_ns) / 1e6);
        visualiser_.reset();
    }

    const host::SearchPath search_;
    const std::vector<host::ListedPlugin> presets_;
    size_t chosen_ = 0;
    std::optional<std::string> missing_;  // the remembered plug-in, when it is not found

    // Shared with the audio thread, under stream_mutex_.
    std::mutex stream_mutex_;
    std::optional<PacedBlocks> stream_;
    TraceSeam seam_;
    int channels_ = 0;

    // The GUI thread's own.
    int32_t rate_ = 0;
    int fps_ = kDefaultFps;
    host::FrameSize size_;
    int64_t instance_sample_ = 0;
    std::string plugin_;
    std::optional<host::Visualiser> visualiser_;
    std::optional<std::string> failure_;
    host::Frame frame_;
    std::vector<float> left_, right_;
    GlPicture picture_;
    bool repaint_ = false;
    RenderStats stats_;
};

class KivoAddon : public kodi::addon::CAddonBase {
public:
    // Every setting is read when an instance starts, so a change needs nothing more now.
    ADDON_STATUS SetSetting(const std::string&, const kodi::addon::CSettingValue&) override { return ADDON_STATUS_OK; }

    ADDON_STATUS CreateInstance(const kodi::addon::IInstanceInfo& instance, KODI_ADDON_INSTANCE_HDL& handle) override {
        if (!instance.IsType(ADDON_INSTANCE_VISUALIZATION)) return ADDON_STATUS_UNKNOWN;
        try {
            handle = new KivoVisualization(instance);
            return ADDON_STATUS_OK;
        } catch (const std::exception& e) {
            kodi::Log(ADDON_LOG_ERROR, "kivo-viz: cannot create the visualisation: %s", e.what());
            return ADDON_STATUS_PERMANENT_FAILURE;
        }
    }
};

}  // namespace

ADDONCREATOR(KivoAddon)
