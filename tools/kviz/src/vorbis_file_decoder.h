// Ogg Vorbis through libvorbisfile, for the streams FFmpeg's Ogg demuxer
// refuses but players play: one whose headers come again after the first
// pages, as some encoders and stream rippers write them. Internal to the
// audio decoder, which tries FFmpeg first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kivo::kviz {

// The bytes libvorbisfile reads: from the top of the stream.
struct VorbisBytes {
    std::function<size_t(uint8_t* to, size_t wanted)> read;  // 0 at the end or on a failure
    std::function<bool(int64_t offset, int whence)> seek;    // empty when the bytes cannot seek
    std::function<int64_t()> tell;
};

class VorbisFileDecoder {
public:
    // Null when the bytes are not an Ogg Vorbis stream libvorbisfile reads.
    static std::unique_ptr<VorbisFileDecoder> open(VorbisBytes bytes);
    ~VorbisFileDecoder();
    VorbisFileDecoder(const VorbisFileDecoder&) = delete;
    VorbisFileDecoder& operator=(const VorbisFileDecoder&) = delete;

    int32_t sample_rate() const;
    // The stream's length in samples, when the bytes can seek to its end.
    std::optional<int64_t> length() const;
    // As SampleSource::read and skip_to: the first two channels, mono into both.
    int64_t read(float* left, float* right, int64_t count);
    bool skip_to(int64_t position);
    int64_t position() const { return position_; }
    // Once read to the end: what was wrong, as AudioDecoder::damage says it.
    std::optional<std::string> damage() const;
    // The value of the stream's comment `key` (ARTIST, TITLE, ...), or "".
    std::string comment(const char* key) const;

    struct File;

private:
    VorbisFileDecoder() = default;
    bool decode_more();

    std::unique_ptr<File> file_;
    int32_t rate_ = 0;
    int64_t position_ = 0;
    // Decoded samples not yet read, from taken_ on.
    std::vector<float> left_, right_;
    size_t taken_ = 0;
    bool ended_ = false;
    int64_t holes_ = 0;
    std::string stopped_;  // why reading stopped before the end, if it did
};

}  // namespace kivo::kviz
