// The pack in OBS Studio: one input source, "kivo-viz Visualiser", that draws
// any plug-in found on kviz's search path over the sound of any other source
// (or the main mix). OBS's audio thread only copies the sound in
// (audio_stream.h); a worker thread per source loads a private copy of the
// plug-in, drives it through the host library's call order one block per
// frame, and hands each frame to OBS as asynchronous video with the time of
// its block. OBS's graphics thread never runs plug-in code. A source that no
// view shows draws nothing; shown again, its plug-in starts afresh on the
// sound of that moment. With KIVO_VIZ_TRACE set, every source writes a line
// to that file for each init of its plug-in and each frame it draws, with a
// checksum of its pixels.
#include <obs-module.h>
#include <util/platform.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio_stream.h"
#include "kivo/frame_size.h"
#include "kivo/host.h"
#include "kivo/message_frame.h"
#include "kivo/plugin_search.h"
#include "kivo/plugin_select.h"
#include "kivo/trace_log.h"

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("kivo-viz", "en-US")

namespace {

namespace fs = std::filesystem;
namespace host = kivo::host;
using kivo::obs::AudioStream;

constexpr const char* kSourceId = "kivo_viz_source";
constexpr const char* kKeyPlugin = "plugin";
constexpr const char* kKeyAudioSource = "audio_source";
constexpr const char* kKeyWidth = "width";
constexpr const char* kKeyHeight = "height";
constexpr const char* kKeyFps = "fps";
constexpr double kLowestFps = 1.0;
constexpr double kHighestFps = 240.0;
// How often a source looks again for the audio source it follows, when it is missing or gone.
constexpr uint64_t kFindAgainNs = 500'000'000;
// OBS's first mix, the one that goes to the stream and the recording.
constexpr size_t kMainMix = 0;

#ifndef KIVO_OBS_PLUGIN_DIR_FROM_MODULE
#define KIVO_OBS_PLUGIN_DIR_FROM_MODULE ""
#endif

// The plug-ins are looked for from where this module lies (a module linked into
// a user's plug-in folder, where the link leads): the pack installed beside it,
// or the build tree it was built in, or KIVO_VIZ_PLUGIN_PATH.
host::SearchPath search_path() {
    return host::module_search_path(reinterpret_cast<const void*>(&search_path), KIVO_OBS_PLUGIN_DIR_FROM_MODULE,
                                    [](const std::string& line) { blog(LOG_WARNING, "[kivo-viz] %s", line.c_str()); });
}

// Every plug-in on the search path, listed again on each call for the
// properties and for choosing a plug-in by name; only what is new or changed
// since the last list is loaded, so a source that retries a plug-in that
// fails does not load the whole pack each time.
std::vector<host::ListedPlugin> listed_plugins(const host::SearchPath& search) {
    static std::mutex mutex;
    static std::vector<host::ListedPlugin> last;
    std::lock_guard lock(mutex);
    last = host::list_plugins(search, last, host::PluginLibrary::open_private);
    return last;
}

struct Settings {
    std::string plugin;
    std::string audio_source;  // empty: the main mix
    host::FrameSize size;
    double fps = 0;

    bool operator==(const Settings&) const = default;
};

Settings read_settings(obs_data_t* data) {
    Settings s;
    s.plugin = obs_data_get_string(data, kKeyPlugin);
    s.audio_source = obs_data_get_string(data, kKeyAudioSource);
    s.size.width = int32_t(std::clamp<long long>(obs_data_get_int(data, kKeyWidth), 1, host::kLargestFrameSide));
    s.size.height = int32_t(std::clamp<long long>(obs_data_get_int(data, kKeyHeight), 1, host::kLargestFrameSide));
    const double fps = obs_data_get_double(data, kKeyFps);
    s.fps = std::isfinite(fps) ? std::clamp(fps, kLowestFps, kHighestFps) : kLowestFps;
    return s;
}

int32_t audio_rate() {
    obs_audio_info info{};
    return obs_get_audio_info(&info) && info.samples_per_sec > 0 ? int32_t(info.samples_per_sec) : 48000;
}

// The sound this source follows: another source's, or the main mix. Attached
// and detached by the worker alone; the callbacks run on OBS's audio thread.
class AudioFollower {
public:
    explicit AudioFollower(AudioStream& stream) : stream_(stream) {}
    AudioFollower(const AudioFollower&) = delete;
    AudioFollower& operator=(const AudioFollower&) = delete;
    ~AudioFollower() { detach(); }

    // Follows `name` (empty: the main mix) if it can; true when it is followed now.
    bool follow(const std::string& name) {
        if (name.empty()) {
            if (!on_mix_) {
                detach();
                on_mix_ = audio_output_connect(obs_get_audio(), kMainMix, nullptr, on_mix, this);
                stream_.restart(os_gettime_ns());
            }
            return on_mix_;
        }
        obs_source_t* source = obs_get_source_by_name(name.c_str());
        // A removed source may linger under its name until its last reference goes.
        if (source != nullptr && ((obs_source_get_output_flags(source) & OBS_SOURCE_AUDIO) == 0 || obs_source_removed(source))) {
            obs_source_release(source);
            source = nullptr;
        }
        if (source != nullptr && followed_ != nullptr && obs_weak_source_references_source(followed_, source)) {
            obs_source_release(source);
            return true;  // the same source, perhaps renamed: the stream goes on
        }
        detach();
        if (source == nullptr) return false;
        obs_source_add_audio_capture_callback(source, on_source, this);
        followed_ = obs_source_get_weak_source(source);
        obs_source_release(source);
        stream_.restart(os_gettime_ns());
        return true;
    }

    // Whether a followed source has been removed or destroyed since it was found.
    bool lost() const {
        if (followed_ == nullptr) return !on_mix_;
        obs_source_t* source = obs_weak_source_get_source(followed_);
        const bool gone = source == nullptr || obs_source_removed(source);
        obs_source_release(source);
        return gone;
    }

    void detach() {
        if (on_mix_) audio_output_disconnect(obs_get_audio(), kMainMix, on_mix, this);
        on_mix_ = false;
        if (followed_ == nullptr) return;
        if (obs_source_t* source = obs_weak_source_get_source(followed_)) {
            obs_source_remove_audio_capture_callback(source, on_source, this);
            obs_source_release(source);
        }
        obs_weak_source_release(std::exchange(followed_, nullptr));
    }

private:
    void take(const audio_data* data) {
        if (data == nullptr || data->frames == 0 || data->data[0] == nullptr) return;
        const auto* left = reinterpret_cast<const float*>(data->data[0]);
        // Mono sound is both channels.
        const auto* right = data->data[1] != nullptr ? reinterpret_cast<const float*>(data->data[1]) : left;
        stream_.push(left, right, data->frames, data->timestamp, os_gettime_ns());
    }
    // The sound is drawn whether or not the source is muted in the mix, so a
    // visualiser can follow a source that is kept off the stream.
    static void on_source(void* self, obs_source_t*, const audio_data* data, bool) {
        static_cast<AudioFollower*>(self)->take(data);
    }
    static void on_mix(void* self, size_t, audio_data* data) { static_cast<AudioFollower*>(self)->take(data); }

    AudioStream& stream_;
    obs_weak_source_t* followed_ = nullptr;
    bool on_mix_ = false;
};

// What the worker tells the log once a plug-in is let go.
struct RenderStats {
    int64_t frames = 0;
    int64_t skipped = 0;
    uint64_t total_ns = 0;
    uint64_t longest_ns = 0;
};

class VisualiserSource {
public:
    VisualiserSource(obs_data_t* settings, obs_source_t* self)
        : self_(self), stream_(audio_rate(), read_settings(settings).fps, os_gettime_ns()), follower_(stream_) {
        pending_ = read_settings(settings);
        if (const fs::path file = host::trace_file_from_environment(); !file.empty()) {
            try {
                trace_.emplace(file);
            } catch (const std::exception& e) {
                blog(LOG_WARNING, "[kivo-viz] '%s': no trace: %s", obs_source_get_name(self), e.what());
            }
        }
        signal_handler_connect(obs_get_signal_handler(), "source_rename", on_rename, this);
        worker_ = std::thread([this] { run(); });
    }
    VisualiserSource(const VisualiserSource&) = delete;
    VisualiserSource& operator=(const VisualiserSource&) = delete;
    ~VisualiserSource() {
        signal_handler_disconnect(obs_get_signal_handler(), "source_rename", on_rename, this);
        stopping_ = true;
        stream_.interrupt();
        worker_.join();
    }

    void update(obs_data_t* settings) {
        {
            std::lock_guard lock(settings_mutex_);
            pending_ = read_settings(settings);
            changed_ = true;
        }
        stream_.interrupt();
    }

    // OBS's show and hide: the worker looks at obs_source_showing itself; this wakes it to.
    void showing_changed() { stream_.interrupt(); }

    std::string chosen_plugin() const {
        std::lock_guard lock(settings_mutex_);
        return pending_.plugin;
    }

private:
    const char* name() const { return obs_source_get_name(self_); }

    // The followed source renamed: the setting follows it, so it is found again under its new name.
    static void on_rename(void* param, calldata_t* data) {
        auto* self = static_cast<VisualiserSource*>(param);
        const char* new_name = calldata_string(data, "new_name");
        const char* prev_name = calldata_string(data, "prev_name");
        if (new_name == nullptr || prev_name == nullptr) return;
        obs_data_t* settings = obs_source_get_settings(self->self_);
        if (std::strcmp(obs_data_get_string(settings, kKeyAudioSource), prev_name) == 0) {
            obs_data_set_string(settings, kKeyAudioSource, new_name);
            self->update(settings);
        }
        obs_data_release(settings);
    }

    void run() {
        std::vector<float> left, right;
        uint64_t find_at = 0;
        bool following = false;
        bool drawing = false;  // shown in some view as of the last look
        while (!stopping_) {
            if (take_settings()) {
                apply(left, right);
                following = follow(std::nullopt);
                find_at = os_gettime_ns() + kFindAgainNs;
            }
            uint64_t now = os_gettime_ns();
            if (now >= find_at) {
                if (following && follower_.lost()) {
                    blog(LOG_WARNING, "[kivo-viz] '%s': '%s' is gone; waiting for a source of that name", name(),
                         current_.audio_source.c_str());
                    follower_.detach();
                    following = false;
                }
                // A source that appears late, or comes back, is found by its name.
                if (!following) following = follow(false);
                find_at = now + kFindAgainNs;
            }
            // Nobody sees it, so nothing is drawn: no view, a hidden scene item, a scene not on air.
            if (!obs_source_showing(self_)) {
                if (drawing) hide();
                drawing = false;
                stream_.sleep_until(find_at, os_gettime_ns());
                continue;
            }
            if (!drawing) resume();
            drawing = true;
            const AudioStream::Next next = stream_.next(now, left.data(), right.data());
            if (!next.block) {
                stream_.wait_until(std::min(next.wake_ns, find_at), os_gettime_ns());
                continue;
            }
            stats_.skipped += next.block->skipped;
            if (visualiser_) draw(*next.block, left.data(), right.data());
            // The message stays as a frame per block, so that OBS's clock for the source runs on.
            else if (failure_) output(next.block->timestamp_ns);
        }
        follower_.detach();
        let_go();
    }

    // OBS forgets the last frame, and the time it kept by the frames: shown
    // again, the source shows its new frames as they come, not one stale one
    // and then the new ones held back for as long as it was hidden.
    void hide() {
        trace("hidden");
        obs_source_output_video(self_, nullptr);
    }

    // Shown again after a time unseen: the sound from now on, and a plug-in that
    // starts afresh as it would after a seek, since the sound it drew last is long gone.
    void resume() {
        trace("shown");
        stream_.restart(os_gettime_ns());
        if (visualiser_ && drawn_since_init_) start_plugin("shown again");
    }

    // Follows the chosen sound, saying so when that changes from `was`.
    bool follow(std::optional<bool> was) {
        const bool now = follower_.follow(current_.audio_source);
        if (was != now) {
            const std::string what =
                current_.audio_source.empty() ? std::string("the main mix") : "'" + current_.audio_source + "'";
            blog(now ? LOG_INFO : LOG_WARNING, "[kivo-viz] '%s': %s %s", name(), now ? "following" : "waiting for",
                 what.c_str());
        }
        return now;
    }

    // Whether there are settings the worker has not applied: the first ones, or
    // any that differ from those it runs with. Settings given again unchanged (a
    // properties dialog cancelled) change nothing, save a retry of a plug-in
    // that could not be loaded, as it may have been installed since.
    bool take_settings() {
        std::lock_guard lock(settings_mutex_);
        if (!changed_) return false;
        changed_ = false;
        if (applied_ && pending_ == current_ && !failure_) return false;
        next_ = pending_;
        return true;
    }

    // Takes the new settings between two frames.
    void apply(std::vector<float>& left, std::vector<float>& right) {
        const Settings old = std::exchange(current_, next_);
        const bool first = !std::exchange(applied_, true);
        stream_.retime(audio_rate(), current_.fps, os_gettime_ns());
        left.assign(stream_.max_block(), 0.0f);
        right.assign(stream_.max_block(), 0.0f);
        pixels_.assign(size_t(current_.size.width) * size_t(current_.size.height) * 4, 0);
        if (first || !visualiser_ || current_.plugin != old.plugin) load();
        else if (current_.size != old.size && failure_) show_failure();
        blog(LOG_INFO, "[kivo-viz] '%s': %s at %dx%d, %.3f fps", name(), current_.plugin.c_str(), current_.size.width,
             current_.size.height, current_.fps);
    }

    void load() {
        let_go();
        failure_.reset();
        fs::path library;
        try {
            if (current_.plugin.empty()) throw host::LoadError("no kivo-viz plug-in was found (set KIVO_VIZ_PLUGIN_PATH)");
            const host::SearchPath search = search_path();
            library = host::select_plugin(current_.plugin, listed_plugins(search), search);
            // Each source its own copy: one loaded library is one visualiser.
            visualiser_.emplace(host::PluginLibrary::open_private(library));
            start_plugin("loaded");
        } catch (const std::exception& e) {
            visualiser_.reset();
            failure_ = e.what();
            blog(LOG_WARNING, "[kivo-viz] '%s': cannot load the plug-in '%s' (%s): %s", name(), current_.plugin.c_str(),
                 library.empty() ? "no file" : library.c_str(), e.what());
            show_failure();
        }
    }

    // Every init of the plug-in goes through here, so the log and the trace show each one.
    void start_plugin(const char* why) {
        visualiser_->start(current_.size);
        drawn_since_init_ = false;
        blog(LOG_INFO, "[kivo-viz] '%s': %s starts at %dx%d (%s)", name(), current_.plugin.c_str(), current_.size.width,
             current_.size.height, why);
        trace("init %s %dx%d (%s)", current_.plugin.c_str(), current_.size.width, current_.size.height, why);
    }

    void show_failure() {
        const std::string title = "kivo-viz cannot show " + (current_.plugin.empty() ? std::string("a plug-in") : current_.plugin);
        host::draw_message_frame(pixels_.data(), current_.size.width, current_.size.height, title, *failure_);
        // Dated on the blocks' timeline, so that the frames of a plug-in chosen next follow it at once.
        const uint64_t date = stream_.timeline_time(os_gettime_ns());
        trace("message %dx%d at %llu", current_.size.width, current_.size.height, static_cast<unsigned long long>(date));
        output(date);
    }

    void draw(const AudioStream::Block& block, const float* left, const float* right) {
        const uint64_t began = os_gettime_ns();
        visualiser_->render(left, right, block.count, pixels_.data(), current_.size);
        const uint64_t took = os_gettime_ns() - began;
        drawn_since_init_ = true;
        ++stats_.frames;
        stats_.total_ns += took;
        stats_.longest_ns = std::max(stats_.longest_ns, took);
        // The checksum lets a test hold every frame drawn to kviz's, whichever of them OBS shows.
        if (trace_)
            trace("frame %lld block %lld+%d%s at %llu checksum %016llx", static_cast<long long>(block.frame),
                  static_cast<long long>(block.first), block.count, block.silent ? " silent" : "",
                  static_cast<unsigned long long>(block.timestamp_ns),
                  static_cast<unsigned long long>(host::frame_checksum(pixels_.data(), pixels_.size())));
        output(block.timestamp_ns);
    }

    // A line of this source's in the trace, if there is one.
    void trace(const char* format, ...) const __attribute__((format(printf, 2, 3))) {
        if (!trace_) return;
        char what[host::TraceLog::kLongestLine];
        va_list args;
        va_start(args, format);
        std::vsnprintf(what, sizeof what, format, args);
        va_end(args);
        trace_->line("'%s' %s", name(), what);
    }

    void output(uint64_t timestamp_ns) {
        obs_source_frame frame{};
        frame.data[0] = pixels_.data();
        frame.linesize[0] = uint32_t(current_.size.width) * 4;
        frame.width = uint32_t(current_.size.width);
        frame.height = uint32_t(current_.size.height);
        frame.format = VIDEO_FORMAT_RGBA;
        frame.full_range = true;
        frame.timestamp = timestamp_ns;
        obs_source_output_video(self_, &frame);
    }

    // Shuts the plug-in down and unloads its copy, saying what it cost.
    void let_go() {
        if (!visualiser_) return;
        const RenderStats s = std::exchange(stats_, RenderStats{});
        blog(LOG_INFO, "[kivo-viz] '%s': %s drew %lld frames, %.3f ms each on average, %.3f ms at most; %lld skipped",
             name(), visualiser_->library().path().c_str(), static_cast<long long>(s.frames),
             s.frames > 0 ? double(s.total_ns) / double(s.frames) / 1e6 : 0.0, double(s.longest_ns) / 1e6,
             static_cast<long long>(s.skipped));
        visualiser_.reset();
    }

    obs_source_t* self_;
    mutable std::mutex settings_mutex_;
    Settings pending_;  // from update(), under settings_mutex_
    bool changed_ = true;
    std::atomic<bool> stopping_{false};
    std::optional<host::TraceLog> trace_;

    // The worker's own.
    AudioStream stream_;
    AudioFollower follower_;
    Settings next_;
    Settings current_;
    bool applied_ = false;
    std::optional<host::Visualiser> visualiser_;
    bool drawn_since_init_ = false;
    std::optional<std::string> failure_;
    std::vector<uint8_t> pixels_;
    RenderStats stats_;
    std::thread worker_;
};

bool add_audio_source(void* list, obs_source_t* source) {
    if ((obs_source_get_output_flags(source) & OBS_SOURCE_AUDIO) != 0) {
        const char* name = obs_source_get_name(source);
        obs_property_list_add_string(static_cast<obs_property_t*>(list), name, name);
    }
    return true;
}

// `source` is null when OBS asks for the properties of the type rather than of a source.
obs_properties_t* get_properties(const VisualiserSource* source) {
    obs_properties_t* props = obs_properties_create();
    obs_property_t* plugins = obs_properties_add_list(props, kKeyPlugin, obs_module_text("KivoViz.Plugin"),
                                                      OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
    bool chosen_listed = false;
    const std::string chosen = source != nullptr ? source->chosen_plugin() : std::string();
    for (const host::ListedPlugin& plugin : listed_plugins(search_path())) {
        if (!plugin.info) {
            blog(LOG_WARNING, "[kivo-viz] not listing %s: %s", plugin.library.c_str(), plugin.error.c_str());
            continue;
        }
        obs_property_list_add_string(plugins, plugin.info->name.c_str(), plugin.name.c_str());
        chosen_listed = chosen_listed || plugin.name == chosen;
    }
    if (!chosen.empty() && !chosen_listed) {
        // Kept in the list, greyed, so that opening the properties does not change the choice.
        const std::string label = chosen + " " + obs_module_text("KivoViz.NotFound");
        obs_property_list_item_disable(plugins, obs_property_list_add_string(plugins, label.c_str(), chosen.c_str()), true);
    }

    obs_property_t* audio = obs_properties_add_list(props, kKeyAudioSource, obs_module_text("KivoViz.AudioSource"),
                                                    OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
    obs_property_list_add_string(audio, obs_module_text("KivoViz.MainMix"), "");
    obs_enum_sources(add_audio_source, audio);

    obs_properties_add_int(props, kKeyWidth, obs_module_text("KivoViz.Width"), 1, host::kLargestFrameSide, 1);
    obs_properties_add_int(props, kKeyHeight, obs_module_text("KivoViz.Height"), 1, host::kLargestFrameSide, 1);
    obs_properties_add_float(props, kKeyFps, obs_module_text("KivoViz.Fps"), kLowestFps, kHighestFps, 0.01);
    return props;
}

// The first plug-in of the pack found, at the canvas's size and frame rate, over the main mix.
void get_defaults(obs_data_t* settings) {
    const std::vector<fs::path> found = host::find_plugins(search_path());
    obs_data_set_default_string(settings, kKeyPlugin, found.empty() ? "" : host::plugin_name_of(found.front()).c_str());
    obs_data_set_default_string(settings, kKeyAudioSource, "");
    obs_video_info video{};
    const bool have_video = obs_get_video_info(&video) && video.fps_den > 0;
    obs_data_set_default_int(settings, kKeyWidth, have_video ? video.base_width : host::kDefaultFrameSize.width);
    obs_data_set_default_int(settings, kKeyHeight, have_video ? video.base_height : host::kDefaultFrameSize.height);
    obs_data_set_default_double(settings, kKeyFps, have_video ? double(video.fps_num) / double(video.fps_den) : 30.0);
}

void* create(obs_data_t* settings, obs_source_t* source) {
    try {
        return new VisualiserSource(settings, source);
    } catch (const std::exception& e) {
        blog(LOG_ERROR, "[kivo-viz] cannot create '%s': %s", obs_source_get_name(source), e.what());
        return nullptr;
    }
}

obs_source_info source_info() {
    obs_source_info info{};
    info.id = kSourceId;
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_ASYNC_VIDEO | OBS_SOURCE_DO_NOT_DUPLICATE;
    info.get_name = [](void*) { return obs_module_text("KivoViz.Source"); };
    info.create = create;
    info.destroy = [](void* data) { delete static_cast<VisualiserSource*>(data); };
    info.update = [](void* data, obs_data_t* settings) { static_cast<VisualiserSource*>(data)->update(settings); };
    info.get_defaults = get_defaults;
    info.get_properties = [](void* data) { return get_properties(static_cast<const VisualiserSource*>(data)); };
    info.show = [](void* data) { static_cast<VisualiserSource*>(data)->showing_changed(); };
    info.hide = [](void* data) { static_cast<VisualiserSource*>(data)->showing_changed(); };
    info.icon_type = OBS_ICON_TYPE_AUDIO_OUTPUT;
    return info;
}

}  // namespace

MODULE_EXPORT const char* obs_module_description(void) { return "Draws any source's sound with the kivo-viz plug-ins"; }

bool obs_module_load(void) {
    static const obs_source_info info = source_info();
    obs_register_source(&info);
    return true;
}
