#include "kviz/audio_source.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "kviz/error.h"

namespace kivo::kviz {

namespace fs = std::filesystem;

namespace {

constexpr sf_count_t kChunkFrames = 16384;

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

std::string quoted(const fs::path& file) {
    std::string text(1, '\'');
    text += file.string();
    text += '\'';
    return text;
}

}  // namespace

AudioClip read_audio(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) throw Error("cannot read audio file " + quoted(file) + ": no such file");
    if (fs::is_directory(file, ec)) throw Error("cannot read audio file " + quoted(file) + ": it is a folder");
    SF_INFO info{};
    SndfileHandle handle(sf_open(file.c_str(), SFM_READ, &info));
    if (!handle) {
        // libsndfile's message for the common case is a list of formats; say it plainly.
        const int code = sf_error(nullptr);
        const std::string why = code == SF_ERR_UNRECOGNISED_FORMAT ? "not an audio file in a format libsndfile reads"
                                                                   : sf_strerror(nullptr);
        throw Error("cannot read audio file " + quoted(file) + ": " + why);
    }
    if (info.channels < 1 || info.samplerate < 1) {
        throw Error("cannot read audio file " + quoted(file) + ": it declares no channels or no sample rate");
    }
    AudioClip clip;
    clip.sample_rate = info.samplerate;
    clip.origin = file.string();
    if (info.frames > 0 && info.frames < SF_COUNT_MAX) {
        clip.left.reserve(size_t(info.frames));
        clip.right.reserve(size_t(info.frames));
    }
    const auto channels = static_cast<size_t>(info.channels);
    std::vector<float> chunk(size_t(kChunkFrames) * channels);
    for (;;) {
        const sf_count_t got = sf_readf_float(handle.get(), chunk.data(), kChunkFrames);
        if (got <= 0) break;
        for (sf_count_t i = 0; i < got; ++i) {
            const float* frame = &chunk[size_t(i) * channels];
            clip.left.push_back(frame[0]);
            clip.right.push_back(channels > 1 ? frame[1] : frame[0]);
        }
    }
    if (sf_error(handle.get()) != SF_ERR_NO_ERROR) {
        throw Error("cannot read audio file " + quoted(file) + ": " + sf_strerror(handle.get()));
    }
    if (info.frames > 0 && info.frames < SF_COUNT_MAX && clip.length() < info.frames) {
        throw Error("cannot read audio file " + quoted(file) + ": it is truncated or corrupt (" +
                    std::to_string(clip.length()) + " of " + std::to_string(info.frames) + " sample frames read)");
    }
    if (clip.length() == 0) throw Error("audio file " + quoted(file) + " holds no samples");
    return clip;
}

void write_wav(const fs::path& file, const AudioClip& clip, int64_t first, int64_t count) {
    SF_INFO info{};
    info.samplerate = clip.sample_rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SndfileHandle handle(sf_open(file.c_str(), SFM_WRITE, &info));
    if (!handle) throw Error("cannot write audio file " + quoted(file) + ": " + sf_strerror(nullptr));
    first = std::clamp<int64_t>(first, 0, clip.length());
    const int64_t end = std::clamp<int64_t>(first + count, first, clip.length());
    std::vector<float> chunk(size_t(kChunkFrames) * 2);
    for (int64_t at = first; at < end;) {
        const int64_t n = std::min<int64_t>(kChunkFrames, end - at);
        for (int64_t i = 0; i < n; ++i) {
            chunk[size_t(i) * 2] = clip.left[size_t(at + i)];
            chunk[size_t(i) * 2 + 1] = clip.right[size_t(at + i)];
        }
        if (sf_writef_float(handle.get(), chunk.data(), n) != n) {
            throw Error("cannot write audio file " + quoted(file) + ": " + sf_strerror(handle.get()));
        }
        at += n;
    }
    if (sf_close(handle.release()) != 0) throw Error("cannot write audio file " + quoted(file));
}

}  // namespace kivo::kviz
