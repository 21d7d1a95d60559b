// The add-on's test seam, off unless Kodi was started with either variable
// set (read when an instance starts; off, it costs a test of two pointers):
//   KIVO_KODI_TRACE=FILE    appends a line per frame drawn, as kviz play --trace
//                           writes them, and a line at each start of a plug-in;
//   KIVO_KODI_SAMPLES=FILE  appends the samples received, 32-bit float stereo
//                           interleaved, in order.
// So anyone can check the frames against kviz render on the same samples.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kivo/frame_size.h"
#include "kivo/trace_log.h"

namespace kivo::kodi_viz {

inline constexpr const char* kKodiTraceVariable = "KIVO_KODI_TRACE";
inline constexpr const char* kKodiSamplesVariable = "KIVO_KODI_SAMPLES";

class TraceSeam {
public:
    // Opens the files the variables name; one that cannot be opened is left off, with a line to `warn`.
    static TraceSeam from_environment(void (*warn)(const std::string&));
    TraceSeam() = default;
    TraceSeam(TraceSeam&& other) noexcept;
    TraceSeam& operator=(TraceSeam&& other) noexcept;
    TraceSeam(const TraceSeam&) = delete;
    TraceSeam& operator=(const TraceSeam&) = delete;
    ~TraceSeam();

    bool tracing() const { return trace_ != nullptr; }

    // The index in the samples file of the next sample it will hold (0 without one).
    int64_t samples_held() const;
    // From the audio thread: appends the left and right of each frame (a single channel is both).
    void samples(const float* interleaved, size_t frames, int channels);

    // "start RATE FPS SAMPLE": a plug-in starts, its frames' blocks counted from SAMPLE.
    void start(int32_t rate, double fps, int64_t sample);
    // "frame N block FIRST+COUNT shown|unshown PLUGIN WxH checksum HEX".
    void frame(int64_t index, int64_t first, int32_t count, bool shown, const std::string& plugin,
               host::FrameSize size, uint64_t checksum);
    // "repeat": Kodi asked for a picture with no new block due, and got the last one again.
    void repeat();
    // "message PLUGIN WxH checksum HEX": the frame that says a plug-in cannot be shown.
    void message(const std::string& plugin, host::FrameSize size, uint64_t checksum);

private:
    std::unique_ptr<host::TraceLog> trace_;  // null when off
    int samples_ = -1;  // appended with write(2), so its length is always what was received
};

}  // namespace kivo::kodi_viz
