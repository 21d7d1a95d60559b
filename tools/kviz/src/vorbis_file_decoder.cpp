/*
 * Decodes Ogg Vorbis from caller-supplied byte functions into separate left and right float
 * buffers. open() checks the stream and fixes the rate; read() then drains the buffers from taken_
 * and has decode_more() refill them once they are spent. skip_to() moves forward by a library seek
 * or by reading into nothing, and both ways keep position_ at the next sample to hand out. Gaps
 * and early stops are noted along the way, for damage() to word afterwards.
 */
#include "vorbis_file_decoder.h"

#include <vorbis/vorbisfile.h>

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kivo::kviz {

namespace {

// libvorbisfile hands out at most this many samples a call.
constexpr int kSamplesPerRead = 4096;
// Skips longer than this seek; shorter ones decode their way there.
constexpr int64_t kSeekAfterSeconds = 2;

// Follows fread: the result counts whole items, not bytes, so 10 bytes read at size 4 give 2. The
// zero check guards the division.
size_t read_callback(void* to, size_t size, size_t count, void* source) {
    auto& bytes = *static_cast<VorbisBytes*>(source);
    if (size == 0) return 0;
    return bytes.read(static_cast<uint8_t*>(to), size * count) / size;
}

int seek_callback(void* source, ogg_int64_t offset, int whence) {
    auto& bytes = *static_cast<VorbisBytes*>(source);
    return bytes.seek(offset, whence) ? 0 : -1;
}

long tell_callback(void* source) { return static_cast<long>(static_cast<VorbisBytes*>(source)->tell()); }

}  // namespace

// vf keeps a pointer to bytes as its data source, so a File must stay at one address while open;
// the decoder holds it on the heap.
struct VorbisFileDecoder::File {
    VorbisBytes bytes;
    OggVorbis_File vf{};
    bool open = false;
    ~File() {
        if (open) ov_clear(&vf);
    }
};

std::unique_ptr<VorbisFileDecoder> VorbisFileDecoder::open(VorbisBytes bytes) {
    std::unique_ptr<VorbisFileDecoder> decoder(new VorbisFileDecoder());
    decoder->file_ = std::make_unique<File>();
    File& file = *decoder->file_;
    file.bytes = std::move(bytes);
    // Without a seek the library reads straight through, as from a pipe.
    const ov_callbacks callbacks{read_callback, file.bytes.seek ? seek_callback : nullptr, nullptr,
                                 file.bytes.seek ? tell_callback : nullptr};
    if (ov_open_callbacks(&file.bytes, &file.vf, nullptr, 0, callbacks) != 0) return nullptr;
    // Set only after a successful open, so the destructor clears vf just then, including when the
    // check below returns null.
    file.open = true;
    const vorbis_info* info = ov_info(&file.vf, -1);
    if (info == nullptr || info->rate < 1 || info->channels < 1 || info->rate > INT32_MAX) return nullptr;
    decoder->rate_ = static_cast<int32_t>(info->rate);
    return decoder;
}

VorbisFileDecoder::~VorbisFileDecoder() = default;

int32_t VorbisFileDecoder::sample_rate() const { return rate_; }

std::optional<int64_t> VorbisFileDecoder::length() const {
    // The library answers with a negative code when the stream cannot seek.
    const ogg_int64_t total = ov_pcm_total(&file_->vf, -1);
    if (total < 0) return std::nullopt;
    return total;
}

// Call only when the buffers are spent, as it empties them first. True means at least one new
// sample; on false they stay empty and ended_ makes later calls fail at once.
bool VorbisFileDecoder::decode_more() {
    left_.clear();
    right_.clear();
    taken_ = 0;
    while (!ended_) {
        float** planes = nullptr;
        int link = 0;
        const long got = ov_read_float(&file_->vf, &planes, kSamplesPerRead, &link);
        if (got == OV_HOLE) {
            ++holes_;  // a gap in the data: the library goes on after it
            continue;
        }
        if (got <= 0) {
            if (got < 0) stopped_ = "the stream is damaged past " + std::to_string(position_) + " samples";
            ended_ = true;
            break;
        }
        const vorbis_info* info = ov_info(&file_->vf, link);
        if (info == nullptr || info->rate != rate_) {
            // A chained stream at another rate: its samples would play at the wrong speed.
            stopped_ = "a later part of the stream changes its sample rate";
            ended_ = true;
            break;
        }
        // The planes belong to the library and last only until its next call, hence the copies
        // below.
        const float* first = planes[0];
        const float* second = info->channels > 1 ? planes[1] : first;
        left_.assign(first, first + got);
        right_.assign(second, second + got);
        return true;
    }
    return false;
}

// A null left discards the samples but still advances. With 1000 buffered and 1500 wanted, the
// first pass takes 1000 and the next refills for 500. The result falls short of count only when
// decoding has ended.
int64_t VorbisFileDecoder::read(float* left, float* right, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        if (taken_ == left_.size() && !decode_more()) break;
        const int64_t n = std::min<int64_t>(count - done, int64_t(left_.size() - taken_));
        if (left != nullptr) {
            std::copy_n(left_.begin() + std::ptrdiff_t(taken_), n, left + done);
            std::copy_n(right_.begin() + std::ptrdiff_t(taken_), n, right + done);
        }
        taken_ += size_t(n);
        done += n;
        position_ += n;
    }
    return done;
}

bool VorbisFileDecoder::skip_to(int64_t position) {
    if (position <= position_) return position == position_;
    // At 44100 Hz a skip of 88200 samples still decodes; 88201 tries the seek.
    if (file_->bytes.seek && position - position_ > kSeekAfterSeconds * rate_) {
        const std::optional<int64_t> total = length();
        // The library's seek lands on the very sample, decoding from the page before it.
        if (total && position < *total && ov_pcm_seek(&file_->vf, position) == 0) {
            // These samples come from before the jump and would otherwise be handed out as if they
            // lay at the new position.
            left_.clear();
            right_.clear();
            taken_ = 0;
            position_ = position;
            return true;
        }
    }
    // Also the fallback when the length is unknown, the target lies at or past the end, or the
    // seek fails. If the stream ends first, position_ stays where it ended and the result is
    // false.
    read(nullptr, nullptr, position - position_);
    return position_ == position;
}

std::optional<std::string> VorbisFileDecoder::damage() const {
    std::string what = stopped_.empty() ? "" : "reading stopped: " + stopped_;
    if (holes_ > 0) {
        if (!what.empty()) what += "; ";
        what += std::to_string(holes_) + " gap" + (holes_ == 1 ? " was" : "s were") + " skipped";
    }
    if (what.empty()) return std::nullopt;
    return what;
}

std::string VorbisFileDecoder::comment(const char* key) const {
    // Each comment is "KEY=value", the key in any case; walked here rather
    // than queried, which would need libvorbis itself on the link line.
    const vorbis_comment* comments = ov_comment(&file_->vf, -1);
    if (comments == nullptr) return {};
    const size_t length = std::strlen(key);
    for (int i = 0; i < comments->comments; ++i) {
        const char* entry = comments->user_comments[i];
        // The '=' test keeps the key ARTIST from matching "ARTISTSORT=x". The first matching entry
        // wins.
        if (entry != nullptr && strncasecmp(entry, key, length) == 0 && entry[length] == '=') return entry + length + 1;
    }
    return {};
}

}  // namespace kivo::kviz
