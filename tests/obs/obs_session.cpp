/*
 * Runs OBS inside the test process, hands it sound and collects what its sources draw. A session
 * begins with start_obs, which brings up display, video, audio and the built module in that order,
 * and ends with stop_obs; sources and recorders are made in between. Sound goes from play into the
 * test's own source, and pictures come back through a view and an output to on_frame, which keeps
 * their checksums. OBS's log is gathered in one shared list under a mutex, so a test can wait for
 * a line in it.
 */
#include "obs_session.h"

#include <X11/Xlib.h>
#include <obs-module.h>
#include <obs-nix-platform.h>
#include <util/base.h>
#include <util/platform.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <utility>

#include "kivo/trace_log.h"

namespace kivo::test::obs {

namespace {

// Guards gLog, since OBS logs from its own threads while the test reads.
std::mutex gLogMutex;
obs_module_t* gModule = nullptr;
std::vector<std::string> gLog;
Display* gDisplay = nullptr;

// The line is formatted before the lock is taken, and cut at 4095 characters. Lower levels are
// graver in OBS, so the comparison echoes warnings and errors; the module's own lines are echoed
// at every level.
void on_log(int level, const char* format, va_list args, void*) {
    char line[4096];
    std::vsnprintf(line, sizeof line, format, args);
    std::lock_guard lock(gLogMutex);
    gLog.emplace_back(line);
    if (level <= LOG_WARNING || std::strstr(line, "[kivo-viz]") != nullptr) std::fprintf(stderr, "obs: %s\n", line);
}

// The test's sound source: it draws nothing and plays what the test hands it.
obs_source_info sound_source_info() {
    obs_source_info info{};
    info.id = kSoundSourceId;
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_AUDIO;
    info.get_name = [](void*) { return "kivo-viz test sound"; };
    // OBS takes a null from create as a failure, so the source itself serves as the data. Nothing
    // is allocated, which leaves destroy nothing to free.
    info.create = [](obs_data_t*, obs_source_t* source) -> void* { return source; };
    info.destroy = [](void*) {};
    return info;
}

}  // namespace

// Returns false at the first step that fails, with the reason in why.
bool start_obs(std::string& why, int32_t width, int32_t height, int32_t fps) {
    // Set before obs_startup so that messages from the startup itself are kept too.
    base_set_log_handler(on_log, nullptr);
    gDisplay = XOpenDisplay(nullptr);
    if (gDisplay == nullptr) {
        why = "no X display (run under xvfb-run -a)";
        return false;
    }
    // Platform and display must be known before the graphics start in obs_reset_video, which opens
    // EGL on them.
    obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
    obs_set_nix_platform_display(gDisplay);
    if (!obs_startup("en-US", nullptr, nullptr)) {
        why = "obs_startup failed";
        return false;
    }
    obs_video_info video{};
    video.graphics_module = "libobs-opengl";
    video.fps_num = uint32_t(fps);
    video.fps_den = 1;
    // Base and output sizes are equal, so the picture is not scaled on its way to the recorder and
    // its pixels stay exact.
    video.base_width = video.output_width = uint32_t(width);
    video.base_height = video.output_height = uint32_t(height);
    // OBS's raw frames come out all zero in RGBA; BGRA holds the picture.
    video.output_format = VIDEO_FORMAT_BGRA;
    video.gpu_conversion = true;
    video.colorspace = VIDEO_CS_SRGB;
    video.range = VIDEO_RANGE_FULL;
    video.scale_type = OBS_SCALE_POINT;
    if (const int result = obs_reset_video(&video); result != OBS_VIDEO_SUCCESS) {
        why = "obs_reset_video failed (" + std::to_string(result) + ")";
        return false;
    }
    // The same rate and layout as play's packets, so OBS has no need to resample them.
    obs_audio_info audio{kRate, SPEAKERS_STEREO};
    if (!obs_reset_audio(&audio)) {
        why = "obs_reset_audio failed";
        return false;
    }
    static const obs_source_info sound = sound_source_info();
    obs_register_source(&sound);
    obs_module_t* module = nullptr;
    // Opening only loads the library; the module's obs_module_load runs in obs_init_module below.
    if (const int result = obs_open_module(&module, KIVO_OBS_MODULE, KIVO_OBS_DATA_DIR); result != MODULE_SUCCESS) {
        why = "cannot open " KIVO_OBS_MODULE " (" + std::to_string(result) + ")";
        return false;
    }
    if (!obs_init_module(module)) {
        why = "the module's obs_module_load failed";
        return false;
    }
    gModule = module;
    return loaded_build_module(module, why);
}

obs_module_t* build_module() { return gModule; }

// A library has several mappings, one a line, and the set folds them into one path. Lines without
// a slash have no file behind them and are passed over. The result is sorted, and empty when
// nothing matches.
std::vector<std::string> mapped_files_named(const std::string& file_name) {
    std::set<std::string> found;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const size_t path = line.find('/');
        if (path == std::string::npos) continue;
        const std::filesystem::path file = line.substr(path);
        if (file.filename() == file_name) found.insert(file.string());
    }
    return {found.begin(), found.end()};
}

// Checks both the file OBS says it opened and the files the process has mapped, because a second
// copy of the module could be loaded beside the right one.
bool loaded_build_module(obs_module_t* module, std::string& why) {
    namespace fs = std::filesystem;
    const std::string built = fs::canonical(KIVO_OBS_MODULE).string();
    const char* opened = obs_get_module_binary_path(module);
    std::error_code ec;
    // With the error code, a path that cannot be resolved gives an empty string, which differs
    // from built, instead of throwing.
    if (opened == nullptr || fs::canonical(opened, ec).string() != built) {
        why = std::string("OBS opened ") + (opened != nullptr ? opened : "no file") + ", not this build's module " + built;
        return false;
    }
    const std::vector<std::string> mapped = mapped_files_named(fs::path(built).filename().string());
    if (mapped != std::vector<std::string>{built}) {
        why = "this process has mapped";
        for (const std::string& file : mapped) why += " " + file;
        if (mapped.empty()) why += " no file";
        why += " for the module, not this build's " + built + " alone: the test would not test the build";
        return false;
    }
    return true;
}

// OBS uses the display until it has shut down, so the display is closed last. The exchange leaves
// null behind, so a second call does not close it twice.
void stop_obs() {
    obs_shutdown();
    if (gDisplay != nullptr) XCloseDisplay(std::exchange(gDisplay, nullptr));
}

std::vector<std::string> log_lines() {
    std::lock_guard lock(gLogMutex);
    return gLog;
}

// Searches the whole log each time, so a line written before the call counts as well. The lock is
// dropped before the sleep to let OBS go on logging.
bool wait_for_log(const std::string& text, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        {
            std::lock_guard lock(gLogMutex);
            for (const std::string& line : gLog)
                if (line.find(text) != std::string::npos) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

namespace {

// An output of the test's own takes a view's raw frames: OBS renders a view's
// frames only for the outputs that are taking them.
constexpr const char* kRecorderOutputId = "kivo_test_frames";

obs_output_info recorder_output_info() {
    obs_output_info info{};
    info.id = kRecorderOutputId;
    info.flags = OBS_OUTPUT_VIDEO;
    info.get_name = [](void*) { return "kivo-viz test frames"; };
    // The recorder's address comes as an integer in the settings, the one way to pass it through
    // obs_output_create.
    info.create = [](obs_data_t* settings, obs_output_t* output) -> void* {
        return obs_data_get_int(settings, "recorder") != 0
                   ? reinterpret_cast<void*>(static_cast<uintptr_t>(obs_data_get_int(settings, "recorder")))
                   : output;
    };
    info.destroy = [](void*) {};
    info.start = [](void* data) {
        auto* self = static_cast<FrameRecorder*>(data);
        return obs_output_can_begin_data_capture(self->output(), 0) && obs_output_begin_data_capture(self->output(), 0);
    };
    info.stop = [](void* data, uint64_t) { obs_output_end_data_capture(static_cast<FrameRecorder*>(data)->output()); };
    info.raw_video = [](void* data, video_data* frame) { FrameRecorder::on_frame(data, frame); };
    return info;
}

}  // namespace

// The output holds this object's address, so a recorder must stay where it was built until it is
// destroyed. The output type is registered once per process, by the first recorder.
FrameRecorder::FrameRecorder(obs_source_t* source) {
    static const bool registered = [] {
        static const obs_output_info info = recorder_output_info();
        obs_register_output(&info);
        return true;
    }();
    (void)registered;
    view_ = obs_view_create();
    obs_view_set_source(view_, 0, source);
    video_ = obs_view_add(view_);
    obs_data_t* settings = obs_data_create();
    obs_data_set_int(settings, "recorder", static_cast<long long>(reinterpret_cast<uintptr_t>(this)));
    output_ = obs_output_create(kRecorderOutputId, "kivo-viz test frames", settings, nullptr);
    obs_data_release(settings);
    obs_output_set_media(output_, video_, obs_get_audio());
    obs_output_start(output_);
}

FrameRecorder::~FrameRecorder() {
    // Taken down in reverse: the output goes before the view whose video it reads.
    obs_output_stop(output_);
    obs_output_release(output_);
    obs_view_remove(view_);
    obs_view_set_source(view_, 0, nullptr);
    obs_view_destroy(view_);
}

// Turns BGRA into RGBA: bytes 10, 20, 30, 255 become 30, 20, 10, 255. Rows are found by linesize,
// which may exceed the width, and packed tightly, so padding never reaches the checksum. Frames
// must measure at least kWidth by kHeight.
void FrameRecorder::on_frame(void* param, video_data* frame) {
    auto* self = static_cast<FrameRecorder*>(param);
    std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4);
    for (int32_t y = 0; y < kHeight; ++y) {
        const uint8_t* row = frame->data[0] + size_t(y) * frame->linesize[0];
        uint8_t* out = rgba.data() + size_t(y) * kWidth * 4;
        for (int32_t x = 0; x < kWidth; ++x) {
            out[x * 4 + 0] = row[x * 4 + 2];
            out[x * 4 + 1] = row[x * 4 + 1];
            out[x * 4 + 2] = row[x * 4 + 0];
            out[x * 4 + 3] = row[x * 4 + 3];
        }
    }
    const uint64_t hash = kivo::host::frame_checksum(rgba.data(), rgba.size());
    // Locked only for the store, after the slow work. A frame may still arrive between a call to
    // hashes and one to last_frame.
    std::lock_guard lock(self->mutex_);
    self->hashes_.push_back(hash);
    self->last_ = std::move(rgba);
}

std::vector<uint64_t> FrameRecorder::hashes() const {
    std::lock_guard lock(mutex_);
    return hashes_;
}

std::vector<uint8_t> FrameRecorder::last_frame() const {
    std::lock_guard lock(mutex_);
    return last_;
}

obs_source_t* create_sound_source(const std::string& name) {
    return obs_source_create(kSoundSourceId, name.c_str(), nullptr, nullptr);
}

// Plays in real time and blocks meanwhile, in packets of 10 ms; right must be as long as left.
// Each due time is reckoned from the start, so packet 3 is due at 30 ms and oversleeping does not
// add up; a late packet goes out at once. lead_ns dates the packets ahead of their handing over.
void play(obs_source_t* sound, const std::vector<float>& left, const std::vector<float>& right, uint64_t lead_ns) {
    constexpr size_t kPacket = kRate / 100;
    const uint64_t start = os_gettime_ns();
    for (size_t at = 0; at < left.size(); at += kPacket) {
        const uint64_t when = start + uint64_t(at) * 1'000'000'000ull / kRate;
        const uint64_t now = os_gettime_ns();
        if (when > now) std::this_thread::sleep_for(std::chrono::nanoseconds(when - now));
        obs_source_audio packet{};
        packet.data[0] = reinterpret_cast<const uint8_t*>(left.data() + at);
        packet.data[1] = reinterpret_cast<const uint8_t*>(right.data() + at);
        // The last packet may be short: 2.5 packets of sound end with half a one.
        packet.frames = uint32_t(std::min(kPacket, left.size() - at));
        packet.speakers = SPEAKERS_STEREO;
        packet.format = AUDIO_FORMAT_FLOAT_PLANAR;
        packet.samples_per_sec = kRate;
        packet.timestamp = when + lead_ns;
        obs_source_output_audio(sound, &packet);
    }
}

// The settings are complete before creation, so the source sees both names from the start. The
// caller owns the returned source and must release it.
obs_source_t* create_visualiser(const std::string& name, const std::string& plugin, const std::string& audio_source) {
    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "plugin", plugin.c_str());
    obs_data_set_string(settings, "audio_source", audio_source.c_str());
    obs_source_t* source = obs_source_create("kivo_viz_source", name.c_str(), settings, nullptr);
    obs_data_release(settings);
    return source;
}

}  // namespace kivo::test::obs
