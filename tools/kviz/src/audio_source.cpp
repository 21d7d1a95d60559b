#include "kviz/audio_source.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "kviz/error.h"

namespace kivo::kviz {

namespace {

constexpr int64_t kChunkFrames = 16384;

}  // namespace

int64_t ClipSource::read(float* left, float* right, int64_t count) {
    const int64_t n = std::clamp<int64_t>(clip_.length() - position_, 0, count);
    std::copy_n(clip_.left.begin() + position_, n, left);
    std::copy_n(clip_.right.begin() + position_, n, right);
    position_ += n;
    return n;
}

bool ClipSource::skip_to(int64_t position) {
    position_ = std::clamp<int64_t>(position, position_, clip_.length());
    return position_ == position;
}

void warn_if_damaged(const AudioDecoder& decoder) {
    if (const std::optional<std::string> damage = decoder.damage()) {
        std::fprintf(stderr, "kviz: warning: %s: %s\n", decoder.name().c_str(), damage->c_str());
    }
}

AudioClip read_audio(const std::string& input) {
    AudioDecoder decoder(input);
    AudioClip clip;
    clip.sample_rate = decoder.sample_rate();
    clip.origin = decoder.origin();
    try {
        for (;;) {
            const size_t held = clip.left.size();
            clip.left.resize(held + size_t(kChunkFrames));
            clip.right.resize(held + size_t(kChunkFrames));
            const int64_t got = decoder.read(clip.left.data() + held, clip.right.data() + held, kChunkFrames);
            clip.left.resize(held + size_t(got));
            clip.right.resize(held + size_t(got));
            if (got < kChunkFrames) break;
        }
    } catch (const std::bad_alloc&) {
        throw Error(cannot_read(input_name(input)) + ": it is too long to hold in memory (" +
                    std::to_string(clip.length() / std::max(clip.sample_rate, 1)) + " s read)");
    }
    clip.left.shrink_to_fit();
    clip.right.shrink_to_fit();
    if (clip.length() == 0) throw Error(cannot_read(input_name(input)) + ": it holds no samples");
    warn_if_damaged(decoder);
    return clip;
}

struct WavWriter::Handle {
    SNDFILE* file = nullptr;
    std::vector<float> interleaved;
};

WavWriter::WavWriter(const std::filesystem::path& file, int32_t sample_rate)
    : file_(file), handle_(std::make_unique<Handle>()) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    handle_->file = sf_open(file.c_str(), SFM_WRITE, &info);
    if (handle_->file == nullptr) throw Error("cannot write audio file '" + file.string() + "': " + sf_strerror(nullptr));
}

WavWriter::~WavWriter() {
    if (handle_->file != nullptr) sf_close(handle_->file);
}

void WavWriter::write(const float* left, const float* right, int64_t count) {
    std::vector<float>& chunk = handle_->interleaved;
    chunk.resize(size_t(kChunkFrames) * 2);
    for (int64_t at = 0; at < count;) {
        const int64_t n = std::min(kChunkFrames, count - at);
        for (int64_t i = 0; i < n; ++i) {
            chunk[size_t(i) * 2] = left[at + i];
            chunk[size_t(i) * 2 + 1] = right[at + i];
        }
        if (sf_writef_float(handle_->file, chunk.data(), n) != n) {
            throw Error("cannot write audio file '" + file_.string() + "': " + sf_strerror(handle_->file));
        }
        at += n;
    }
}

void WavWriter::close() {
    const int closed = sf_close(handle_->file);
    handle_->file = nullptr;
    if (closed != 0) throw Error("cannot write audio file '" + file_.string() + "'");
}

}  // namespace kivo::kviz
