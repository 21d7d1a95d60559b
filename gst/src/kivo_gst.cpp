// The pack as GStreamer elements: one element factory per plug-in library on
// kviz's search path, each a GstAudioVisualizer subclass that drives its
// plug-in through the host library's call order, one frame's block of samples
// per video frame.
#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gst/pbutils/gstaudiovisualizer.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kivo/frame_size.h"
#include "kivo/frame_timing.h"
#include "kivo/host.h"
#include "kivo/plugin_search.h"
#include "kivo/plugin_select.h"

#ifndef PACKAGE
#define PACKAGE "kivo-viz"
#endif
#ifndef KIVO_GST_VERSION
#define KIVO_GST_VERSION "1.0"
#endif

GST_DEBUG_CATEGORY_STATIC(kivo_debug);
#define GST_CAT_DEFAULT kivo_debug

namespace {

namespace fs = std::filesystem;
namespace host = kivo::host;

constexpr const char* kElementPrefix = "kivo-";
constexpr const char* kTypePrefix = "GstKivo-";
constexpr const char* kKlass = "Visualization";
// kviz feeds 16-bit audio as libsndfile reads it: s / 32768.
constexpr float kSixteenBitScale = 32768.0f;

// The base class works on interleaved native-endian 16-bit samples, one or two channels.
GstStaticPadTemplate gSinkTemplate = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) " GST_AUDIO_NE(S16) ", layout = (string) interleaved, "
                    "rate = (int) [ 1, MAX ], channels = (int) 2, channel-mask = (bitmask) 0x3; "
                    "audio/x-raw, format = (string) " GST_AUDIO_NE(S16) ", layout = (string) interleaved, "
                    "rate = (int) [ 1, MAX ], channels = (int) 1"));

// RGBA is the plug-ins' own pixel layout; every pixel they deliver is opaque,
// so the same bytes serve as RGBx. The first structure is the size taken when
// downstream leaves it open (a player's video sink, playbin): the base class
// keeps the first structure downstream accepts and would otherwise fixate a
// free size to 320 x 200. A size downstream asks for meets only the second.
GstPadTemplate* src_template() {
    const std::string formats = "video/x-raw, format = (string) { RGBA, RGBx }, ";
    const std::string any_framerate = ", framerate = (fraction) [ 1/2147483647, MAX ]";
    const std::string text = formats + "width = (int) " + std::to_string(host::kDefaultFrameSize.width) +
                             ", height = (int) " + std::to_string(host::kDefaultFrameSize.height) + any_framerate +
                             "; " + formats + "width = (int) [ 1, MAX ], height = (int) [ 1, MAX ]" + any_framerate;
    GstCaps* caps = gst_caps_from_string(text.c_str());
    GstPadTemplate* pad_template = gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps);
    gst_caps_unref(caps);
    return pad_template;
}

// What one factory stands for, fixed when the plug-in was found.
struct FactoryRecord {
    fs::path library;
    std::string element_name;
    host::PluginInfo info;
};

// Cuts the incoming audio into the frame blocks every tool uses (frame_timing.h),
// counted from the first sample after a (re)start.
struct BlockCutter {
    GstAdapter* pending = gst_adapter_new();
    bool have_origin = false;
    GstClockTime origin_pts = GST_CLOCK_TIME_NONE;
    uint64_t origin_sample = 0;   // where frame 0 starts
    uint64_t pending_first = 0;   // the sample number of the adapter's first sample
    uint64_t frame = 0;           // the next frame, counted from the origin
    int rate = 0;
    int fps_n = 0;
    int fps_d = 0;

    BlockCutter() = default;
    BlockCutter(const BlockCutter&) = delete;
    BlockCutter& operator=(const BlockCutter&) = delete;
    ~BlockCutter() { g_object_unref(pending); }

    void restart() {
        gst_adapter_clear(pending);
        have_origin = false;
        origin_pts = GST_CLOCK_TIME_NONE;
        origin_sample = 0;
        pending_first = 0;
        frame = 0;
    }

    // A new rate or frame rate starts the count again where the next frame would have begun.
    void retime(int new_rate, int new_fps_n, int new_fps_d) {
        if (new_rate == rate && new_fps_n == fps_n && new_fps_d == fps_d) return;
        if (rate > 0 && fps_n > 0) {
            origin_pts = time_of(frame);
            origin_sample = start_of(frame);
        }
        frame = 0;
        rate = new_rate;
        fps_n = new_fps_n;
        fps_d = new_fps_d;
    }

    uint64_t start_of(uint64_t index) const {
        const double fps = double(fps_n) / double(fps_d);
        return origin_sample + uint64_t(host::frame_block_start(int64_t(index), rate, fps));
    }

    GstClockTime time_of(uint64_t index) const {
        if (!GST_CLOCK_TIME_IS_VALID(origin_pts)) return GST_CLOCK_TIME_NONE;
        return origin_pts + gst_util_uint64_scale(index, uint64_t(fps_d) * GST_SECOND, uint64_t(fps_n));
    }
};

struct ElementState {
    // Loaded as a private copy, so two elements of one plug-in each have their own.
    std::optional<host::Visualiser> visualiser;
    BlockCutter cutter;
    GstPadChainFunction base_chain = nullptr;
    GstPadEventFunction base_event = nullptr;
    // One block converted to floats; sized when the caps are set, so render allocates nothing.
    std::vector<float> left;
    std::vector<float> right;
    // Only for frames whose rows are padded: the plug-in draws here, then the rows are copied.
    std::vector<uint8_t> staging;
};

struct KivoVisualiser {
    GstAudioVisualizer parent;
    ElementState* state;
};

struct KivoVisualiserClass {
    GstAudioVisualizerClass parent_class;
    const FactoryRecord* record;
};

// Every factory's type derives from GstAudioVisualizer directly.
gpointer gParentClass = nullptr;

KivoVisualiser* as_kivo(gpointer object) { return static_cast<KivoVisualiser*>(object); }

const FactoryRecord& record_of(gpointer object) {
    return *reinterpret_cast<KivoVisualiserClass*>(G_OBJECT_GET_CLASS(object))->record;
}

// Hands the base class one buffer per frame, each a block of its own. The
// DISCONT flag makes the base class drop what it kept of the previous block,
// so it renders exactly this block, once, with this timestamp.
GstFlowReturn push_blocks(KivoVisualiser* self, GstPad* pad, bool draining) {
    auto* scope = GST_AUDIO_VISUALIZER(self);
    ElementState& state = *self->state;
    BlockCutter& cutter = state.cutter;
    const int rate = GST_AUDIO_INFO_RATE(&scope->ainfo);
    const int bpf = GST_AUDIO_INFO_BPF(&scope->ainfo);
    const int fps_n = GST_VIDEO_INFO_FPS_N(&scope->vinfo);
    const int fps_d = GST_VIDEO_INFO_FPS_D(&scope->vinfo);
    if (rate <= 0 || bpf <= 0 || fps_n <= 0 || fps_d <= 0) return draining ? GST_FLOW_OK : GST_FLOW_NOT_NEGOTIATED;
    cutter.retime(rate, fps_n, fps_d);
    for (;;) {
        const uint64_t available_end = cutter.pending_first + gst_adapter_available(cutter.pending) / guint(bpf);
        const uint64_t start = cutter.start_of(cutter.frame);
        const uint64_t next = cutter.start_of(cutter.frame + 1);
        uint64_t end = std::max(next, start + 1);
        if (end > available_end) {
            // At the end of the stream the last frame gets what is left, as in kviz.
            if (!draining || start >= available_end) return GST_FLOW_OK;
            end = available_end;
        }
        gst_adapter_flush(cutter.pending, gsize(start - cutter.pending_first) * gsize(bpf));
        cutter.pending_first = start;
        GstBuffer* block = gst_adapter_get_buffer_fast(cutter.pending, gsize(end - start) * gsize(bpf));
        // Samples before the next frame's start are needed no more.
        const uint64_t done = std::min(next, available_end) - start;
        gst_adapter_flush(cutter.pending, gsize(done) * gsize(bpf));
        cutter.pending_first += done;

        block = gst_buffer_make_writable(block);
        GST_BUFFER_PTS(block) = cutter.time_of(cutter.frame);
        GST_BUFFER_DTS(block) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DURATION(block) = gst_util_uint64_scale(1, uint64_t(fps_d) * GST_SECOND, uint64_t(fps_n));
        GST_BUFFER_FLAG_SET(block, GST_BUFFER_FLAG_DISCONT);
        scope->req_spf = guint(end - start);
        ++cutter.frame;
        const GstFlowReturn result = state.base_chain(pad, GST_OBJECT(self), block);
        if (result != GST_FLOW_OK) return result;
    }
}

GstFlowReturn on_chain(GstPad* pad, GstObject* parent, GstBuffer* buffer) {
    KivoVisualiser* self = as_kivo(parent);
    BlockCutter& cutter = self->state->cutter;
    if (GST_BUFFER_IS_DISCONT(buffer)) cutter.restart();
    if (!cutter.have_origin) {
        cutter.origin_pts = GST_BUFFER_PTS(buffer);
        cutter.have_origin = true;
    }
    gst_adapter_push(cutter.pending, buffer);
    return push_blocks(self, pad, false);
}

gboolean on_sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    KivoVisualiser* self = as_kivo(parent);
    ElementState& state = *self->state;
    switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_EOS:
            push_blocks(self, pad, true);
            state.cutter.restart();
            break;
        case GST_EVENT_FLUSH_STOP:
        case GST_EVENT_SEGMENT:
        case GST_EVENT_CAPS:
            state.cutter.restart();
            break;
        default:
            break;
    }
    return state.base_event(pad, parent, event);
}

gboolean setup(GstAudioVisualizer* scope) {
    ElementState& state = *as_kivo(scope)->state;
    const int rate = GST_AUDIO_INFO_RATE(&scope->ainfo);
    const int fps_n = GST_VIDEO_INFO_FPS_N(&scope->vinfo);
    const int fps_d = GST_VIDEO_INFO_FPS_D(&scope->vinfo);
    if (rate <= 0 || fps_n <= 0 || fps_d <= 0) {
        GST_WARNING_OBJECT(scope, "no frame rate or sample rate to cut the audio by (%d Hz, %d/%d fps)", rate, fps_n,
                           fps_d);
        return FALSE;
    }
    // The longest block: the ceiling of rate / fps, and one more for the rounding of the starts.
    const uint64_t most = gst_util_uint64_scale_ceil(1, uint64_t(rate) * uint64_t(fps_d), uint64_t(fps_n)) + 1;
    state.left.assign(most, 0.0f);
    state.right.assign(most, 0.0f);
    return TRUE;
}

// Interleaved 16-bit samples to the two float channels kviz feeds; mono goes to both.
void to_float_channels(const uint8_t* bytes, size_t count, int channels, float* left, float* right) {
    for (size_t i = 0; i < count; ++i) {
        int16_t first;
        std::memcpy(&first, bytes + i * size_t(channels) * sizeof(int16_t), sizeof first);
        int16_t second = first;
        if (channels > 1) std::memcpy(&second, bytes + (i * size_t(channels) + 1) * sizeof(int16_t), sizeof second);
        left[i] = float(first) / kSixteenBitScale;
        right[i] = float(second) / kSixteenBitScale;
    }
}

gboolean render(GstAudioVisualizer* scope, GstBuffer* audio, GstVideoFrame* video) {
    ElementState& state = *as_kivo(scope)->state;
    if (!state.visualiser) return FALSE;
    const int channels = GST_AUDIO_INFO_CHANNELS(&scope->ainfo);
    if (channels < 1) return FALSE;
    GstMapInfo map;
    if (!gst_buffer_map(audio, &map, GST_MAP_READ)) return FALSE;
    size_t count = map.size / (size_t(channels) * sizeof(int16_t));
    // The cutter never makes a block longer than setup allowed for; should the
    // caps change under it, the block is cut short rather than overrun.
    count = std::min({count, state.left.size(), size_t(INT32_MAX)});
    to_float_channels(map.data, count, channels, state.left.data(), state.right.data());
    gst_buffer_unmap(audio, &map);

    const int width = GST_VIDEO_FRAME_WIDTH(video);
    const int height = GST_VIDEO_FRAME_HEIGHT(video);
    const size_t row_bytes = size_t(width) * 4;
    const auto stride = size_t(GST_VIDEO_FRAME_PLANE_STRIDE(video, 0));
    auto* pixels = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(video, 0));
    const auto samples = static_cast<int32_t>(count);
    if (stride == row_bytes) {
        state.visualiser->render(state.left.data(), state.right.data(), samples, pixels, {width, height});
        return TRUE;
    }
    // Padded rows: the plug-in's frame has none, so it draws aside and the rows are copied.
    // The staging frame is sized once per frame size.
    state.staging.resize(row_bytes * size_t(height));
    state.visualiser->render(state.left.data(), state.right.data(), samples, state.staging.data(),
                             {width, height});
    for (int y = 0; y < height; ++y) {
        std::memcpy(pixels + size_t(y) * stride, state.staging.data() + size_t(y) * row_bytes, row_bytes);
    }
    return TRUE;
}

bool open_library(KivoVisualiser* self) {
    const FactoryRecord& record = record_of(self);
    try {
        self->state->visualiser.emplace(host::PluginLibrary::open_private(record.library));
    } catch (const std::exception& e) {
        GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("cannot start %s: %s", record.element_name.c_str(), e.what()),
                          ("library %s", record.library.c_str()));
        return false;
    }
    return true;
}

void close_library(KivoVisualiser* self) { self->state->visualiser.reset(); }

GstStateChangeReturn change_state(GstElement* element, GstStateChange transition) {
    KivoVisualiser* self = as_kivo(element);
    if (transition == GST_STATE_CHANGE_NULL_TO_READY && !open_library(self)) return GST_STATE_CHANGE_FAILURE;
    const GstStateChangeReturn result = GST_ELEMENT_CLASS(gParentClass)->change_state(element, transition);
    if (result == GST_STATE_CHANGE_FAILURE) {
        if (transition == GST_STATE_CHANGE_NULL_TO_READY) close_library(self);
        return result;
    }
    switch (transition) {
        case GST_STATE_CHANGE_PAUSED_TO_READY:
            // The stream is over for the plug-in; a new start begins with init again.
            if (self->state->visualiser) self->state->visualiser->stop();
            self->state->cutter.restart();
            break;
        case GST_STATE_CHANGE_READY_TO_NULL:
            close_library(self);
            break;
        default:
            break;
    }
    return result;
}

void instance_init(GTypeInstance* instance, gpointer) {
    KivoVisualiser* self = as_kivo(instance);
    self->state = new ElementState();
    GstPad* sink = gst_element_get_static_pad(GST_ELEMENT(self), "sink");
    self->state->base_chain = GST_PAD_CHAINFUNC(sink);
    self->state->base_event = GST_PAD_EVENTFUNC(sink);
    gst_pad_set_chain_function(sink, on_chain);
    gst_pad_set_event_function(sink, on_sink_event);
    gst_object_unref(sink);
    // The plug-ins draw their own trails; the base class's fading would change their pictures.
    g_object_set(self, "shader", GST_AUDIO_VISUALIZER_SHADER_NONE, nullptr);
}

void finalize(GObject* object) {
    KivoVisualiser* self = as_kivo(object);
    delete std::exchange(self->state, nullptr);
    G_OBJECT_CLASS(gParentClass)->finalize(object);
}

void class_init(gpointer g_class, gpointer class_data) {
    auto* klass = static_cast<KivoVisualiserClass*>(g_class);
    klass->record = static_cast<const FactoryRecord*>(class_data);
    gParentClass = g_type_class_peek_parent(g_class);
    G_OBJECT_CLASS(g_class)->finalize = finalize;
    auto* element_class = GST_ELEMENT_CLASS(g_class);
    element_class->change_state = change_state;
    auto* scope_class = GST_AUDIO_VISUALIZER_CLASS(g_class);
    scope_class->setup = setup;
    scope_class->render = render;
    gst_element_class_add_static_pad_template(element_class, &gSinkTemplate);
    gst_element_class_add_pad_template(element_class, src_template());
    const std::string description = "Draws the sound with the kivo-viz plug-in " + klass->record->library.string();
    gst_element_class_set_metadata(element_class, klass->record->info.name.c_str(), kKlass, description.c_str(),
                                   klass->record->info.author.c_str());
}

// kivo-halo-trace for halo_trace; empty when the name cannot be an element name.
std::string element_name_for(const std::string& plugin_name) {
    if (plugin_name.empty()) return {};
    std::string name = kElementPrefix;
    for (const char c : plugin_name) {
        if (c == '_' || c == '-') {
            name += '-';
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            name += c;
        } else {
            return {};
        }
    }
    return name;
}

void register_element(GstPlugin* plugin, const host::ListedPlugin& listed) {
    const fs::path& library = listed.library;
    const std::string element_name = element_name_for(listed.name);
    if (element_name.empty()) {
        GST_WARNING("skipping %s: its name is not usable as an element name (lower-case letters, digits and _ only)",
                    library.c_str());
        return;
    }
    if (!listed.info) {
        GST_WARNING("skipping %s: %s", library.c_str(), listed.error.c_str());
        return;
    }
    host::PluginInfo info = *listed.info;
    if (info.name.empty()) {
        GST_WARNING("skipping %s: its info record has no name", library.c_str());
        return;
    }
    const std::string type_name = kTypePrefix + element_name.substr(std::strlen(kElementPrefix));
    GType type = g_type_from_name(type_name.c_str());
    if (type == 0) {
        // The record lives as long as the type, which is as long as the program.
        auto* record = new FactoryRecord{library, element_name, std::move(info)};
        const GTypeInfo type_info = {
            sizeof(KivoVisualiserClass), nullptr, nullptr, class_init, nullptr, record,
            sizeof(KivoVisualiser),      0,       instance_init, nullptr};
        type = g_type_register_static(GST_TYPE_AUDIO_VISUALIZER, type_name.c_str(), &type_info, GTypeFlags(0));
    }
    if (!gst_element_register(plugin, element_name.c_str(), GST_RANK_NONE, type)) {
        GST_WARNING("skipping %s: could not register the element %s", library.c_str(), element_name.c_str());
    }
}

gboolean plugin_init(GstPlugin* plugin);

#ifndef KIVO_GST_PLUGIN_DIR_FROM_LIBRARY
#define KIVO_GST_PLUGIN_DIR_FROM_LIBRARY ""
#endif

// The plug-ins are looked for from where this library lies, not from the
// program that loaded it: the pack installed beside it (the .deb, another
// prefix or a moved install alike), or the build tree it was built in.
host::SearchPath search_path_of_this_library() {
    return host::module_search_path(reinterpret_cast<const void*>(&plugin_init), KIVO_GST_PLUGIN_DIR_FROM_LIBRARY,
                                    [](const std::string& line) { GST_WARNING("%s", line.c_str()); });
}

// The registry scans this plug-in again whenever the plug-in folders or
// KIVO_VIZ_PLUGIN_PATH change, so its list of elements follows them.
void declare_dependencies(GstPlugin* plugin, const host::SearchPath& search) {
    std::vector<std::string> folders;
    for (const fs::path& folder : search.searched()) folders.push_back(folder.string());
    std::vector<const gchar*> paths;
    for (const std::string& folder : folders) paths.push_back(folder.c_str());
    paths.push_back(nullptr);
    const gchar* variables[] = {"KIVO_VIZ_PLUGIN_PATH", nullptr};
    const gchar* suffixes[] = {".so", nullptr};
    gst_plugin_add_dependency(plugin, variables, paths.data(), suffixes, GST_PLUGIN_DEPENDENCY_FLAG_FILE_NAME_IS_SUFFIX);
}

gboolean plugin_init(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(kivo_debug, "kivo", 0, "kivo-viz visualisers");
    try {
        const host::SearchPath search = search_path_of_this_library();
        declare_dependencies(plugin, search);
        for (const host::ListedPlugin& listed : host::list_plugins(search, {}, host::PluginLibrary::open_private))
            register_element(plugin, listed);
    } catch (const std::exception& e) {
        GST_WARNING("could not list the kivo-viz plug-ins: %s", e.what());
    }
    return TRUE;
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kivo, "The kivo-viz visualisers as GStreamer elements",
                  plugin_init, KIVO_GST_VERSION, "Proprietary", "kivo-viz", "kivo-viz")
