// Audio as kviz's commands take it: streamed from a decoder, or held whole
// as an AudioClip (the demo signal, or a file for the live window and the
// contact sheet, read through the same decoder).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kviz/audio_clip.h"
#include "kviz/audio_decoder.h"

namespace kivo::kviz {

// A clip played from its start, as a SampleSource.
class ClipSource final : public SampleSource {
public:
    explicit ClipSource(const AudioClip& clip) : clip_(clip) {}
    int32_t sample_rate() const override { return clip_.sample_rate; }
    const std::string& origin() const override { return clip_.origin; }
    std::optional<int64_t> declared_length() const override { return clip_.length(); }
    int64_t read(float* left, float* right, int64_t count) override;
    bool skip_to(int64_t position) override;
    int64_t position() const override { return position_; }

private:
    const AudioClip& clip_;
    int64_t position_ = 0;
};

// The whole input (a path, or "-" for standard input) decoded into memory.
// Throws Error naming the input when it cannot be read, holds no samples or
// does not fit in memory; a damaged input read to its end gives a warning.
AudioClip read_audio(const std::string& input);

// The extensions of the files a folder given as input contributes, for --help and refusals.
inline constexpr const char* kAudioExtensions = ".wav, .flac, .ogg, .oga, .opus, .mp3, .m4a, .aac, .aif, .aiff, .wv, .ape, .mka, .wma";
// Whether a file's extension (in any case) is one of kAudioExtensions.
bool is_audio_file_name(const std::filesystem::path& file);

// Says on stderr, in one line, what was wrong with an input that was read to its end anyway.
void warn_if_damaged(const AudioDecoder& decoder);

}  // namespace kivo::kviz
