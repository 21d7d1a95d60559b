// Ogg Vorbis streams made in the test: one as encoders usually write it, and
// the same packets with the three headers written again after the first
// pages, as some files in the wild are (FFmpeg's Ogg demuxer refuses those).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kivo::test {

struct VorbisStreams {
    std::string plain;             // headers once
    std::string repeated_headers;  // the same, with the headers again on the page after them
};

// Both streams of the same encoded stereo sound.
VorbisStreams encode_vorbis(const std::vector<float>& left, const std::vector<float>& right, int32_t rate);

// A stream decoded with libvorbisfile, the first two channels.
struct DecodedVorbis {
    std::vector<float> left;
    std::vector<float> right;
};
DecodedVorbis decode_vorbis(const std::string& stream);

// Whether FFmpeg's demuxer opens the bytes and finds their streams.
bool ffmpeg_opens(const std::string& bytes);

}  // namespace kivo::test
