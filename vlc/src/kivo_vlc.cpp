// The pack as a VLC visualisation: the module "kivo" draws the sound with one
// kivo-viz plug-in, chosen by --kivo-plugin, into a video output of its own.
// VLC hands the filter the decoded audio as 32-bit floats; the filter keeps a
// running sample count, cuts frame blocks by the one rule (frame_timing.h)
// and a render thread of its own draws them, so the audio never waits on a
// plug-in or on the display.
#include <vlc_common.h>
#include <vlc_plugin.h>
#include <vlc_aout.h>
#include <vlc_filter.h>
#include <vlc_picture.h>
#include <vlc_vout.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kivo/frame_size.h"
#include "kivo/frame_timing.h"
#include "kivo/host.h"
#include "kivo/platform.h"
#include "kivo/plugin_search.h"
#include "kivo/plugin_select.h"
#include "kivo/stereo_ring.h"

#ifndef KIVO_VLC_PLUGIN_DIR_FROM_MODULE
#define KIVO_VLC_PLUGIN_DIR_FROM_MODULE ""
#endif

namespace {

namespace fs = std::filesystem;
namespace host = kivo::host;

// At the frame rate kviz uses by default.
constexpr int64_t kDefaultFps = 60;
constexpr int64_t kMostFps = 1000;
// How much audio the render thread may fall behind before it skips frames to catch up.
constexpr int32_t kRingSeconds = 2;
// How long the second picture may wait for the first to be shown.
constexpr vlc_tick_t kMostFirstWait = CLOCK_FREQ / 10;
// The drain waits for the last picture to be shown, but never longer than this.
constexpr vlc_tick_t kMostDrainWait = 5 * CLOCK_FREQ;

// The file this module was loaded from: VLC may hold two modules named kivo
// (an installed one and one on VLC_PLUGIN_PATH), and the messages say which one runs.
fs::path this_module_file() { return host::platform::module_file(reinterpret_cast<const void*>(&this_module_file)); }

// The plug-ins are looked for from where this module lies: the pack installed
// beside it under the same prefix, or the build tree it was built in.
host::SearchPath search_path_of_this_module(vlc_object_t* object) {
    return host::module_search_path(reinterpret_cast<const void*>(&this_module_file), KIVO_VLC_PLUGIN_DIR_FROM_MODULE,
                                    [object](const std::string& line) { msg_Warn(object, "%s", line.c_str()); });
}

struct Sys {
    std::optional<host::Visualiser> visualiser;
    vout_thread_t* vout = nullptr;
    host::FrameSize size;
    int32_t rate = 0;
    int32_t fps = 0;
    unsigned channels = 0;

    std::mutex lock;
    std::condition_variable wake;   // the render thread waits here for audio or a command
    std::condition_variable done;   // the drain waits here for the render thread
    // All below is guarded by `lock`.
    std::optional<host::StereoRing> ring;  // the samples received since the stream (re)started
    uint64_t generation = 0;        // bumped by a restart, so a frame in flight is not counted
    bool restart = false;           // the plug-in starts again with the next frame
    bool draining = false;
    bool quit = false;
    uint64_t frame = 0;             // the next frame to draw
    // Dates: the system date of sample `anchor_sample`, and the measured time per sample.
    vlc_tick_t anchor_date = VLC_TICK_INVALID;
    uint64_t anchor_sample = 0;
    double ticks_per_sample = 0.0;
    vlc_tick_t last_date = VLC_TICK_INVALID;
    uint64_t skipped = 0;
    // Render and copy times of the frames drawn, for the message at close (the render thread's own).
    uint64_t drawn = 0;
    vlc_tick_t busy = 0;
    vlc_tick_t slowest = 0;

    // The render thread's own: one block, and a frame for pictures with padded rows.
    std::vector<float> left, right;
    std::vector<uint8_t> staging;
    std::thread worker;
};

Sys* sys_of(filter_t* filter) { return reinterpret_cast<Sys*>(filter->p_sys); }

host::SampleRange block_of(const Sys& sys, uint64_t index) {
    return host::frame_block(int64_t(index), sys.rate, double(sys.fps));
}

vlc_tick_t date_of(const Sys& sys, uint64_t sample) {
    if (sys.anchor_date == VLC_TICK_INVALID) return VLC_TICK_INVALID;
    return sys.anchor_date + vlc_tick_t((double(sample) - double(sys.anchor_sample)) * sys.ticks_per_sample);
}

void reset_stream(Sys& sys) {
    sys.ring->clear();
    sys.frame = 0;
    sys.anchor_date = VLC_TICK_INVALID;
    sys.anchor_sample = 0;
    sys.ticks_per_sample = double(CLOCK_FREQ) / double(sys.rate);
    sys.restart = true;
    ++sys.generation;
}

// Hands one drawn frame to the video output, copying the rows when the picture's are padded.
void show(Sys& sys, uint32_t sample_count, vlc_tick_t date) {
    picture_t* picture = vout_GetPicture(sys.vout);
    if (picture == nullptr) {
        ++sys.skipped;
        return;
    }
    const size_t row_bytes = size_t(sys.size.width) * 4;
    plane_t& plane = picture->p[0];
    const bool direct = size_t(plane.i_pitch) == row_bytes && plane.i_visible_lines >= sys.size.height;
    uint8_t* target = direct ? plane.p_pixels : sys.staging.data();
    const vlc_tick_t began = mdate();
    sys.visualiser->render(sys.left.data(), sys.right.data(), int32_t(sample_count), target, sys.size);
    if (!direct) {
        const int rows = std::min(plane.i_visible_lines, int(sys.size.height));
        const size_t bytes = std::min(row_bytes, size_t(plane.i_pitch));
        for (int y = 0; y < rows; ++y)
            std::memcpy(plane.p_pixels + size_t(y) * size_t(plane.i_pitch), target + size_t(y) * row_bytes, bytes);
    }
    const vlc_tick_t took = mdate() - began;
    ++sys.drawn;
    sys.busy += took;
    sys.slowest = std::max(sys.slowest, took);
    // Not marked progressive, a picture would go through the deinterlacer.
    picture->b_progressive = true;
    picture->date = date;
    vout_PutPicture(sys.vout, picture);
}

void render_loop(filter_t* filter) {
    Sys& sys = *sys_of(filter);
    std::unique_lock guard(sys.lock);
    for (;;) {
        if (sys.quit) return;
        if (sys.restart) {
            sys.restart = false;
            // As after a seek in kviz: the plug-in starts afresh, init at the next frame.
            sys.visualiser->stop();
        }
        host::SampleRange block = block_of(sys, sys.frame);
        const int64_t written = sys.ring->received();
        // Fallen behind by more than the ring holds: skip to the oldest frame still in it.
        if (block.first < sys.ring->oldest()) {
            const int64_t oldest = sys.ring->oldest();
            uint64_t frame = sys.frame;
            while (block_of(sys, frame).first < oldest) ++frame;
            msg_Dbg(filter, "skipping %llu frames to catch up", (unsigned long long)(frame - sys.frame));
            sys.skipped += frame - sys.frame;
            sys.frame = frame;
            continue;
        }
        if (block.end() > written) {
            if (sys.draining && block.first < written) {
                block.count = written - block.first;  // the stream's last, partial block
            } else {
                if (sys.draining) {
                    sys.draining = false;
                    sys.done.notify_all();
                }
                sys.wake.wait(guard);
                continue;
            }
        }
        sys.ring->copy(block, sys.left.data(), sys.right.data());
        const auto count = uint32_t(block.count);
        const vlc_tick_t date = date_of(sys, uint64_t(block.first));
        const uint64_t generation = sys.generation;
        const bool first = sys.frame == 0;
        guard.unlock();
        show(sys, count, date);
        // The output shows its first picture at once unless the next is already queued and
        // nearly due, when it skips the first: the next waits until the first has been shown.
        if (first && date != VLC_TICK_INVALID) mwait(std::min(date, mdate() + kMostFirstWait));
        guard.lock();
        if (generation != sys.generation) continue;  // restarted meanwhile: this frame belonged to the old stream
        sys.last_date = date;
        ++sys.frame;
    }
}

block_t* play(filter_t* filter, block_t* block) {
    Sys& sys = *sys_of(filter);
    const auto* samples = reinterpret_cast<const float*>(block->p_buffer);
    const size_t count = block->i_nb_samples;
    const unsigned channels = sys.channels;
    {
        std::lock_guard guard(sys.lock);
        if (block->i_pts != VLC_TICK_INVALID) {
            // The dates run at the playback rate: measure them rather than assume one.
            const auto written = uint64_t(sys.ring->received());
            if (sys.anchor_date != VLC_TICK_INVALID && written > sys.anchor_sample && block->i_pts > sys.anchor_date)
                sys.ticks_per_sample = double(block->i_pts - sys.anchor_date) / double(written - sys.anchor_sample);
            sys.anchor_date = block->i_pts;
            sys.anchor_sample = written;
        }
        sys.ring->push_interleaved(samples, count, int(channels));
    }
    sys.wake.notify_one();
    return block;
}

// The end of the stream: the last, partial block is drawn, and the drain lasts
// until its picture is due, or the output would close before showing the last frames.
block_t* drain(filter_t* filter) {
    Sys& sys = *sys_of(filter);
    vlc_tick_t last = VLC_TICK_INVALID;
    {
        std::unique_lock guard(sys.lock);
        sys.draining = true;
        sys.wake.notify_one();
        sys.done.wait(guard, [&] { return !sys.draining || sys.quit; });
        last = sys.last_date;
        // Whatever comes after the drain is a stream of its own.
        reset_stream(sys);
    }
    sys.wake.notify_one();
    if (last != VLC_TICK_INVALID) {
        const vlc_tick_t now = mdate();
        if (last > now) mwait(std::min(last, now + kMostDrainWait));
    }
    return nullptr;
}

void flush(filter_t* filter) {
    Sys& sys = *sys_of(filter);
    {
        std::lock_guard guard(sys.lock);
        reset_stream(sys);
    }
    sys.wake.notify_one();
}

// The library for the --kivo-plugin value: a name (the library's or the one the list shows) or a path, or the
// first plug-in found when empty.
fs::path choose_library(vlc_object_t* object, const std::string& choice) {
    const host::SearchPath search = search_path_of_this_module(object);
    if (!choice.empty()) return host::select_plugin(choice, search, host::PluginLibrary::open_private);
    const std::vector<fs::path> found = host::find_plugins(search);
    if (found.empty()) throw host::LoadError("no kivo-viz plug-in found; set --kivo-plugin or KIVO_VIZ_PLUGIN_PATH");
    return found.front();
}

int64_t inherit_clamped(vlc_object_t* object, const char* name, int64_t most) {
    return std::clamp<int64_t>(var_InheritInteger(object, name), 1, most);
}

int open_filter(vlc_object_t* object) {
    auto* filter = reinterpret_cast<filter_t*>(object);
    const audio_format_t& in = filter->fmt_in.audio;
    if (in.i_rate < 1 || in.i_channels < 1) return VLC_EGENERIC;
    msg_Dbg(object, "module %s, for sound at %u Hz", this_module_file().c_str(), in.i_rate);

    char* text = var_InheritString(object, "kivo-plugin");
    const std::string choice = text ? text : "";
    free(text);
    auto sys = std::make_unique<Sys>();
    fs::path library;
    try {
        library = choose_library(object, choice);
        sys->visualiser.emplace(host::PluginLibrary::open_private(library));
    } catch (const std::exception& e) {
        msg_Err(object, "cannot draw with the kivo-viz plug-in %s: %s", choice.empty() ? "(first found)" : choice.c_str(),
                e.what());
        return VLC_EGENERIC;
    }
    sys->size = {int32_t(inherit_clamped(object, "kivo-width", host::kLargestFrameSide)),
                 int32_t(inherit_clamped(object, "kivo-height", host::kLargestFrameSide))};
    sys->fps = int32_t(inherit_clamped(object, "kivo-fps", kMostFps));
    sys->rate = int32_t(in.i_rate);
    sys->channels = in.i_channels;
    const size_t most_block = host::longest_block(sys->rate, double(sys->fps));
    sys->left.assign(most_block, 0.0f);
    sys->right.assign(most_block, 0.0f);
    sys->staging.assign(size_t(sys->size.width) * size_t(sys->size.height) * 4, 0);
    sys->ring.emplace(sys->rate, double(sys->fps), kRingSeconds);
    reset_stream(*sys);

    video_format_t format;
    video_format_Init(&format, VLC_CODEC_RGBA);
    format.i_width = format.i_visible_width = unsigned(sys->size.width);
    format.i_height = format.i_visible_height = unsigned(sys->size.height);
    format.i_sar_num = format.i_sar_den = 1;
    format.i_frame_rate = unsigned(sys->fps);
    format.i_frame_rate_base = 1;
    sys->vout = aout_filter_RequestVout(filter, nullptr, &format);
    video_format_Clean(&format);
    if (sys->vout == nullptr) {
        msg_Err(object, "no video output for the kivo-viz plug-in %s", library.c_str());
        return VLC_EGENERIC;
    }
    msg_Dbg(object, "drawing with %s (%s) at %dx%d, %d fps", sys->visualiser->info().name.c_str(), library.c_str(),
            sys->size.width, sys->size.height, sys->fps);

    filter->fmt_in.audio.i_format = VLC_CODEC_FL32;
    aout_FormatPrepare(&filter->fmt_in.audio);
    filter->fmt_out.audio = filter->fmt_in.audio;
    filter->pf_audio_filter = play;
    filter->pf_audio_drain = drain;
    filter->pf_flush = flush;
    Sys* raw = sys.release();
    filter->p_sys = reinterpret_cast<filter_sys_t*>(raw);
    raw->worker = std::thread(render_loop, filter);
    return VLC_SUCCESS;
}

void close_filter(vlc_object_t* object) {
    auto* filter = reinterpret_cast<filter_t*>(object);
    Sys* sys = sys_of(filter);
    {
        std::lock_guard guard(sys->lock);
        sys->quit = true;
    }
    sys->wake.notify_all();
    sys->done.notify_all();
    sys->worker.join();
    msg_Dbg(object, "drew %llu frames, render and copy %.3f ms a frame on average, %.3f ms at most; %llu frames skipped",
            (unsigned long long)sys->drawn, sys->drawn ? double(sys->busy) / double(sys->drawn) / 1000.0 : 0.0,
            double(sys->slowest) / 1000.0, (unsigned long long)sys->skipped);
    sys->visualiser.reset();  // shutdown, then the copy is unloaded
    aout_filter_RequestVout(filter, sys->vout, nullptr);
    delete sys;
}

}  // namespace

// For the preferences: the plug-ins found, by their info record's name, each with
// its library name as the value. One that does not load is left out, with a
// message naming the file and the reason. A value set otherwise (a path, or a
// plug-in not found now) is offered as it is, so the list does not change it
// unasked.
extern "C" int kivo_list_plugins(vlc_object_t* object, const char* name, char*** values, char*** texts) {
    std::vector<std::pair<std::string, std::string>> found{{"", "First plug-in found"}};
    try {
        for (const host::ListedPlugin& plugin :
             host::list_plugins(search_path_of_this_module(object), {}, host::PluginLibrary::open_private)) {
            if (plugin.info) found.emplace_back(plugin.name, plugin.info->name);
            else msg_Warn(object, "skipping %s: %s", plugin.library.c_str(), plugin.error.c_str());
        }
    } catch (const std::exception& e) {
        msg_Warn(object, "could not list the kivo-viz plug-ins: %s", e.what());
    }
    char* current = config_GetPsz(object, name);
    if (current != nullptr && std::none_of(found.begin(), found.end(), [&](const auto& f) { return f.first == current; }))
        found.emplace_back(current, current);
    free(current);
    *values = static_cast<char**>(malloc(found.size() * sizeof(char*)));
    *texts = static_cast<char**>(malloc(found.size() * sizeof(char*)));
    if (*values == nullptr || *texts == nullptr) {
        free(*values);
        free(*texts);
        return -1;
    }
    for (size_t i = 0; i < found.size(); ++i) {
        (*values)[i] = strdup(found[i].first.c_str());
        (*texts)[i] = strdup(found[i].second.c_str());
    }
    return int(found.size());
}

#define PLUGIN_TEXT "Plug-in"
#define PLUGIN_LONGTEXT "The kivo-viz plug-in that draws the sound: a name (halo_trace) or the path of its library; empty for the first found."
#define WIDTH_TEXT "Width"
#define WIDTH_LONGTEXT "The width of the frames, in pixels."
#define HEIGHT_TEXT "Height"
#define HEIGHT_LONGTEXT "The height of the frames, in pixels."
#define FPS_TEXT "Frames per second"
#define FPS_LONGTEXT "How many frames the plug-in draws for each second of sound."

vlc_module_begin()
    set_shortname("kivo-viz")
    set_description("kivo-viz visualisers")
    set_category(CAT_AUDIO)
    set_subcategory(SUBCAT_AUDIO_VISUAL)
    set_capability("visualization", 0)
    add_string("kivo-plugin", "", PLUGIN_TEXT, PLUGIN_LONGTEXT, false)
        change_string_cb(kivo_list_plugins)
    add_integer_with_range("kivo-width", host::kDefaultFrameSize.width, 1, host::kLargestFrameSide, WIDTH_TEXT,
                           WIDTH_LONGTEXT, false)
    add_integer_with_range("kivo-height", host::kDefaultFrameSize.height, 1, host::kLargestFrameSide, HEIGHT_TEXT,
                           HEIGHT_LONGTEXT, false)
    add_integer_with_range("kivo-fps", kDefaultFps, 1, kMostFps, FPS_TEXT, FPS_LONGTEXT, false)
    set_callbacks(open_filter, close_filter)
    add_shortcut("kivo")
vlc_module_end()
