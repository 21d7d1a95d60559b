// Reading back the videos kviz writes, through the same FFmpeg libraries:
// what the streams say about themselves, and a frame decoded to RGBA.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kivo::test {

struct VideoFacts {
    std::string format;       // the container, e.g. "mov,mp4,m4a,3gp,3g2,mj2"
    std::string video_codec;  // e.g. "h264"
    std::string pix_fmt;
    std::string colour_space;  // "bt709", "smpte170m", "unknown", ...
    std::string colour_range;  // "tv", "pc", "unknown"
    std::string colour_primaries;  // "bt709", "smpte170m", "unknown", ...
    std::string colour_transfer;   // "bt709", "iec61966-2-1" (sRGB), "unknown", ...
    int64_t video_frames = 0;  // packets read, one a frame
    double video_seconds = 0.0;
    std::string audio_codec;  // empty: no sound
    double audio_seconds = 0.0;      // from its first packet's start, an encoder's priming included
    double audio_end_seconds = 0.0;  // where its last packet ends on the file's clock
};

// Throws std::runtime_error when the file cannot be read as a video.
VideoFacts probe_video(const std::filesystem::path& file);

// The data of each packet of the first sound stream, in file order.
std::vector<std::string> audio_packets(const std::filesystem::path& file);

// Frame `index` (0-based) decoded and converted to RGBA with the matrix and
// range the stream is tagged with, as a player does.
std::vector<uint8_t> decode_rgba(const std::filesystem::path& file, int64_t index);

// Every frame of the video, decoded as decode_rgba decodes one.
std::vector<std::vector<uint8_t>> decode_all_rgba(const std::filesystem::path& file);

}  // namespace kivo::test
