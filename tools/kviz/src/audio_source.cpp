/*
 * Decodes an audio input into one stereo clip held in memory, and replays such a clip as a source
 * of frames. ClipSource keeps a single position that reading and skipping both advance, so neither
 * can go back. A file name can also be tested against the list of audio extensions without opening
 * the file.
 */
#include "kviz/audio_source.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>
#include <new>
#include <vector>

#include "kviz/error.h"

namespace kivo::kviz {

namespace {

constexpr int64_t kChunkFrames = 16384;

}  // namespace

int64_t ClipSource::read(float* left, float* right, int64_t count) {
    // Near the end this shortens the read: with 100 frames left and a count of 256, n is 100, and
    // at the end it is 0. A negative count would cross clamp's bounds.
    const int64_t n = std::clamp<int64_t>(clip_.length() - position_, 0, count);
    std::copy_n(clip_.left.begin() + position_, n, left);
    std::copy_n(clip_.right.begin() + position_, n, right);
    position_ += n;
    return n;
}

// A target behind the position leaves it unchanged, and one past the end stops at the end; both
// return false.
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
            // Grow first, decode straight into the new tail, then trim to what arrived. A chunk
            // that comes back short is taken as the end of the input.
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

bool is_audio_file_name(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    if (extension.size() < 2) return false;
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string_view all = kAudioExtensions;
    // The leading dot and the comma test make this a whole-entry match: ".mp" is found inside
    // ".mp3", but the "3" after it rejects the hit and the search goes on.
    for (size_t at = all.find(extension); at != std::string_view::npos; at = all.find(extension, at + 1)) {
        const size_t end = at + extension.size();
        if (end == all.size() || all[end] == ',') return true;
    }
    return false;
}

}  // namespace kivo::kviz
