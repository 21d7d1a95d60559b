// Video output encoded in process with FFmpeg's libraries: each RGBA frame is
// converted once (libswscale) into the encoder's frame by one of a few
// converter threads, several frames at once; an encoder thread encodes the
// pictures in order and writes them, each with its sound, which a sound
// thread encodes ahead, while the next frames render. The file appears under its name only when complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kivo/host.h"
#include "kviz/audio_decoder.h"
#include "kviz/render_loop.h"

namespace kivo::kviz {

// What the user asked of the encoder; empty or zero fields keep its defaults.
struct EncoderOptions {
    std::string codec;     // h264, hevc, vp9, av1, prores, gif, png; empty: the container's own
    double crf = -1.0;     // constant quality; negative: not given
    int64_t bitrate = 0;   // bits per second; 0: not given
    std::string preset;    // the encoder's speed preset
    std::string pix_fmt;   // e.g. yuv420p; empty: the best the encoder takes
    int threads = 0;       // the video encoder's threads; 0: as many as it picks itself
    bool audio = true;     // false: a silent video
    bool reencode_audio = false;  // encode the sound even where the input's could be copied
    bool verbose = false;  // let the encoder libraries' own messages through to stderr
};

struct VideoSettings {
    std::filesystem::path output;
    int32_t width = 0;
    int32_t height = 0;
    double fps = 60.0;
    int32_t sample_rate = 0;  // of the blocks handed to write()
    bool force = false;
    EncoderOptions encoder;
    // The input's sound, to be copied unchanged instead of encoded (see
    // can_copy_sound); its packets then come through copy_packets().
    const AVCodecParameters* copied_sound = nullptr;
    // The cores this video may count on when others are made at the same
    // time; the converters and, unless encoder.threads is given, the
    // encoder's threads follow from it. 0: it has the process's cores to itself.
    int cores = 0;
};

// Whether the video file `output` (its format told by the extension) can hold
// the sound `sound` as it is: AAC and MP3 in .mp4, .mov and .mkv, Vorbis and
// Opus in .webm and .mkv, FLAC in .mkv, ALAC in .mov and .mkv.
bool can_copy_sound(const std::filesystem::path& output, const AVCodecParameters& sound);

// The extensions of the formats kviz writes, for its help and its refusals.
inline constexpr const char* kVideoExtensions = ".mp4, .mkv, .webm, .mov, .apng or .gif";

// The most threads --threads gives a video encoder (x264's own limit).
inline constexpr int kMaxEncoderThreads = 128;

// The codec names --codec takes, in the order --help lists them.
std::vector<std::string> codec_choices();

// The speed presets --preset takes for h264 and hevc, fastest first.
std::vector<std::string> preset_choices();

// Every picture format --pix-fmt can give one of the codecs of this FFmpeg build.
std::vector<std::string> pixel_format_choices();

// "4M", "2500k" or "800000" in bits per second; throws Error for anything else.
int64_t parse_bitrate(const std::string& text);

// Tells the encoder library that takes its log level from the environment
// alone to keep to errors, unless `verbose`. Call it before any VideoSink is
// made and before other threads start: setenv is not safe beside them.
void quiet_encoder_environment(bool verbose);

class VideoSink {
public:
    // Opens the encoders and the container and writes its header, so every
    // setting the encoder cannot take is refused here, before the first frame.
    // `converters` threads turn frames into the encoder's pictures; 0: one for
    // every few cores of settings.cores (or of this process).
    explicit VideoSink(const VideoSettings& settings, int converters = 0);
    VideoSink(const VideoSink&) = delete;
    VideoSink& operator=(const VideoSink&) = delete;
    // Without finish(), stops the worker and removes the partial file.
    ~VideoSink();

    // Takes the frame's pixels, leaving a spare buffer of the same size in
    // their place, and a copy of the block. Throws Error when encoding failed.
    void write(host::Frame& frame, const BlockSamples& block);
    // Packets of the copied sound as the input's decoder read them (timestamps
    // in samples from its start); each goes into the file with the first frame
    // whose block reaches the packet's first sample, and those no frame reaches are left out.
    void copy_packets(const std::vector<std::shared_ptr<const AVPacket>>& packets);
    // Drains the encoders, completes the file and moves it into place; throws Error on failure.
    void finish();

    bool has_audio() const;
    // "h264 (libx264), yuv420p, BT.709; aac 48000 Hz" for the summary line,
    // "...; aac 44100 Hz, copied" when the sound is the input's own.
    std::string description() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int64_t next_index_ = 0;
};

}  // namespace kivo::kviz
