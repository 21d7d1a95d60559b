// Audio files in and out through libsndfile: anything it reads (WAV, FLAC,
// Ogg/Vorbis, AIFF, ...) becomes an AudioClip; mono feeds both channels and
// more than two channels keep the first two.
#pragma once

#include <cstdint>
#include <filesystem>

#include "kviz/audio_clip.h"

namespace kivo::kviz {

// Throws Error naming the file for a missing, unreadable, corrupt or empty file.
AudioClip read_audio(const std::filesystem::path& file);

// Writes samples [first, first + count) of the clip as a 32-bit float stereo WAV.
void write_wav(const std::filesystem::path& file, const AudioClip& clip, int64_t first, int64_t count);

}  // namespace kivo::kviz
