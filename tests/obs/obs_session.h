// libobs run headless in the test's own process: X11 with EGL (Xvfb and
// Mesa's llvmpipe in CI), 640 x 360 at 30 fps in BGRA, 48 kHz stereo, this
// build's kivo-viz module loaded, and a source type of the test's own whose
// sound the test plays in real time. Each source under test is shown in a
// view of its own, at the origin, and every frame of that view is kept as the
// checksum of its RGBA bytes that the source's trace gives (kivo/trace_log.h).
#pragma once

#include <obs.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kivo::test::obs {

inline constexpr int32_t kWidth = 640;
inline constexpr int32_t kHeight = 360;
inline constexpr int32_t kFps = 30;
inline constexpr int32_t kRate = 48000;
inline constexpr const char* kSoundSourceId = "kivo_test_sound";

// Starts libobs once for the process, its canvas width x height at fps; false (with the reason) when it cannot.
bool start_obs(std::string& why, int32_t width = kWidth, int32_t height = kHeight, int32_t fps = kFps);
void stop_obs();

// The module start_obs() opened.
obs_module_t* build_module();
// The files of that name mapped into this process, by the real paths /proc/self/maps gives.
std::vector<std::string> mapped_files_named(const std::string& file_name);
// Whether `module` is this build's kivo-viz module, and the only copy of it
// mapped (not one installed in OBS's plug-in folders); if not, why.
bool loaded_build_module(obs_module_t* module, std::string& why);

// Lines libobs and the module have logged so far.
std::vector<std::string> log_lines();
// Waits up to `seconds` for a logged line holding `text`.
bool wait_for_log(const std::string& text, double seconds);

// Checksums of a view's frames, in the order OBS output them.
class FrameRecorder {
public:
    explicit FrameRecorder(obs_source_t* source);
    FrameRecorder(const FrameRecorder&) = delete;
    FrameRecorder& operator=(const FrameRecorder&) = delete;
    ~FrameRecorder();

    std::vector<uint64_t> hashes() const;
    // The last frame seen, as RGBA bytes.
    std::vector<uint8_t> last_frame() const;

    obs_output_t* output() const { return output_; }
    static void on_frame(void* self, struct video_data* frame);

private:
    obs_view_t* view_ = nullptr;
    obs_output_t* output_ = nullptr;
    video_t* video_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<uint64_t> hashes_;
    std::vector<uint8_t> last_;
};

// A source of the test's own type: plays planar float stereo in real time.
obs_source_t* create_sound_source(const std::string& name);
// Plays `left` and `right` through the source in real time, from now, in 10 ms packets; returns when all is played.
// Each packet is dated `lead_ns` after it is handed over, as a media source dates the sound it decodes ahead.
void play(obs_source_t* sound, const std::vector<float>& left, const std::vector<float>& right, uint64_t lead_ns = 0);

// A kivo-viz Visualiser source.
obs_source_t* create_visualiser(const std::string& name, const std::string& plugin, const std::string& audio_source);

struct SourceDeleter {
    void operator()(obs_source_t* source) const {
        obs_source_remove(source);
        obs_source_release(source);
    }
};
using SourcePtr = std::unique_ptr<obs_source_t, SourceDeleter>;

}  // namespace kivo::test::obs
