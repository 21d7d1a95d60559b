// Audio input, decoded as it is needed through FFmpeg's libraries: any
// container and codec their demuxers and decoders read (WAV, FLAC, Ogg, MP3,
// AAC/m4a, AIFF, a video's soundtrack), from a file, standard input or bytes
// in memory. Mono feeds both channels; of more than two channels the first
// two are used; 16-bit samples arrive as s / 32768 exactly.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kviz/song_facts.h"

struct AVCodecParameters;
struct AVPacket;

namespace kivo::kviz {

// Where decoded stereo samples come from: a decoder, or a clip held in memory.
class SampleSource {
public:
    virtual ~SampleSource() = default;
    virtual int32_t sample_rate() const = 0;
    // For messages: a file path, "standard input" or "the demo signal".
    virtual const std::string& origin() const = 0;
    // The origin as a message names it: quoted, or "standard input".
    virtual std::string name() const { return "'" + origin() + "'"; }
    // The length the input declares or suggests, in samples, when it gives one (for progress).
    virtual std::optional<int64_t> declared_length() const = 0;
    // Up to `count` samples per channel into `left` and `right`; fewer only at the end, 0 after it.
    virtual int64_t read(float* left, float* right, int64_t count) = 0;
    // Makes the next read start at sample `position` (counted from the start of
    // the input, never backwards); false when the input ends before it.
    virtual bool skip_to(int64_t position) = 0;
    // Samples delivered or skipped so far: at the end, the input's length.
    virtual int64_t position() const = 0;
};

// The name that reads standard input, as in `-i -`.
inline constexpr std::string_view kStandardInput = "-";

class AudioDecoder final : public SampleSource {
public:
    // Opens `input` (a path, or "-" for standard input). Throws Error naming the
    // input when it is missing, a folder, not a format FFmpeg reads, or holds no sound.
    explicit AudioDecoder(const std::string& input);
    // Decodes bytes held in memory; `name` is used in messages.
    AudioDecoder(const uint8_t* data, size_t size, std::string name);
    ~AudioDecoder() override;
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    int32_t sample_rate() const override;
    const std::string& origin() const override;
    std::string name() const override;
    std::optional<int64_t> declared_length() const override;
    int64_t read(float* left, float* right, int64_t count) override;
    bool skip_to(int64_t position) override;
    int64_t position() const override;

    // False when the sound is read by another library than FFmpeg's (an Ogg
    // Vorbis stream its demuxer refuses): then there are no packets to copy.
    bool has_packets() const;
    // From now on every packet of the sound that is read is also kept, as the
    // input holds it, for take_packets(): for a video that copies the sound
    // instead of encoding it again.
    void keep_packets();
    // The packets kept since the last call, in the order read; timestamps in
    // samples (1 / sample_rate()) from the input's first sample, so an
    // encoder's priming packet lies before 0.
    std::vector<std::shared_ptr<const AVPacket>> take_packets();
    // What the sound's packets hold (codec, rate, channels, headers); only when has_packets().
    const AVCodecParameters& sound_parameters() const;

    // The tags and attached picture the input carries, as read when it was opened.
    SongFacts facts() const;

    // Once the input has ended: a sentence on what was wrong with it (ended
    // before the length it declares, damaged parts skipped), if anything was.
    std::optional<std::string> damage() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// "'song.wav'" for a file, "standard input" for "-": how messages name an input.
std::string input_name(const std::string& input);
// The start of a message about an input that cannot be read, from its name as above.
std::string cannot_read(const std::string& name);

}  // namespace kivo::kviz
