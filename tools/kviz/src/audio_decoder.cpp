#include "kviz/audio_decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "kviz/error.h"
#include "kviz/library_logging.h"
#include "vorbis_file_decoder.h"

namespace kivo::kviz {

namespace {

// The demuxer reads through this buffer; a pipe is read in pieces of this size.
constexpr int kIoBufferBytes = 64 * 1024;
// A seek lands this far before the wanted sample and decodes up to it, so
// decoders that carry state from frame to frame (MP3, AAC, Vorbis) give the
// same samples as when decoding from the top.
constexpr int64_t kSeekPrerollSeconds = 1;
// Shorter than this by its declared length, an input is still taken as
// whole: a lossless stream's length is exact but for the last frame; the
// lengths lossy containers state are counted in frames, with the encoder's
// padding, or estimated.
constexpr double kLosslessEndSeconds = 0.1;
constexpr double kLossyEndSeconds = 1.0;
constexpr double kLossyEndShare = 0.05;
// The most FFmpeg's libraries may take in one allocation. A demuxer sizes
// its tables by what the header claims (an MP4 sample table of 2^28 entries
// in a 2 KB file asked for 1 GB); real ones, and the largest video frame
// kviz encodes, stay far below this.
constexpr size_t kLargestLibraryAllocation = size_t{256} << 20;

std::string av_error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::string seconds_text(int64_t samples, int32_t rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", double(samples) / double(rate));
    return text;
}

// The first bytes read are kept for a look at the header ourselves.
constexpr size_t kHeadBytes = 4096;

// The bytes the demuxer reads: a file or pipe by its descriptor, or memory.
struct ByteInput {
    std::string head;
    int fd = -1;
    bool owns_fd = false;
    const uint8_t* memory = nullptr;
    int64_t size = -1;  // -1 when unknown (a pipe)
    int64_t offset = 0;
    // What a pipe gave while the header was read, for a second reader to start from the top.
    bool recording = false;
    std::string recorded;

    ~ByteInput() {
        if (owns_fd && fd >= 0) ::close(fd);
    }
    bool seekable() const { return size >= 0; }
};

// Bytes from memory or the descriptor; AVERROR_EOF at the end.
int read_raw(const ByteInput& in, uint8_t* buffer, int wanted) {
    if (in.memory != nullptr) {
        const int64_t left = std::max<int64_t>(in.size - in.offset, 0);
        const int n = static_cast<int>(std::min<int64_t>(wanted, left));
        if (n == 0) return AVERROR_EOF;
        std::memcpy(buffer, in.memory + in.offset, size_t(n));
        return n;
    }
    for (;;) {
        const ssize_t got = ::read(in.fd, buffer, size_t(wanted));
        if (got > 0) return static_cast<int>(got);
        if (got == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

void keep_head(ByteInput& in, const uint8_t* bytes, int64_t count) {
    if (in.offset != static_cast<int64_t>(in.head.size()) || in.head.size() >= kHeadBytes) return;
    in.head.append(reinterpret_cast<const char*>(bytes), size_t(std::min<int64_t>(count, int64_t(kHeadBytes - in.head.size()))));
}

extern "C" int read_bytes(void* opaque, uint8_t* buffer, int wanted) {
    auto* in = static_cast<ByteInput*>(opaque);
    const int got = read_raw(*in, buffer, wanted);
    if (got > 0) {
        keep_head(*in, buffer, got);
        if (in->recording) in->recorded.append(reinterpret_cast<const char*>(buffer), size_t(got));
        in->offset += got;
    }
    return got;
}

uint32_t little_u32(std::string_view b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
uint32_t big_u32(std::string_view b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint32_t(uint8_t(b[at + 3]));
}

// The sample bytes a WAV or AIFF header promises, and where they start. The
// demuxers trust the file's size over the header, so a cut file would
// otherwise pass for a short whole one. None for a streamed WAV's "unknown".
struct PromisedBytes {
    int64_t offset = 0;
    int64_t size = 0;
};
std::optional<PromisedBytes> promised_sample_bytes(std::string_view head) {
    if (head.size() < 12) return std::nullopt;
    const bool wav = head.substr(0, 4) == "RIFF" && head.substr(8, 4) == "WAVE";
    const bool aiff = head.substr(0, 4) == "FORM" && (head.substr(8, 4) == "AIFF" || head.substr(8, 4) == "AIFC");
    if (!wav && !aiff) return std::nullopt;
    for (size_t at = 12; at + 8 <= head.size();) {
        const std::string_view id = head.substr(at, 4);
        const uint32_t size = wav ? little_u32(head, at + 4) : big_u32(head, at + 4);
        if (wav && id == "data") {
            if (size == 0 || size == 0xFFFFFFFFu) return std::nullopt;
            return PromisedBytes{int64_t(at + 8), size};
        }
        if (aiff && id == "SSND") {
            if (size < 8 || at + 16 > head.size()) return std::nullopt;
            return PromisedBytes{int64_t(at + 16 + big_u32(head, at + 8)), int64_t(size) - 8};
        }
        at += 8 + size_t(size) + (size & 1);
    }
    return std::nullopt;
}

extern "C" int64_t seek_bytes(void* opaque, int64_t offset, int whence) {
    auto* in = static_cast<ByteInput*>(opaque);
    if ((whence & AVSEEK_SIZE) != 0) return in->size;
    whence &= ~AVSEEK_FORCE;
    int64_t target = offset;
    if (whence == SEEK_CUR) target = in->offset + offset;
    else if (whence == SEEK_END) target = in->size + offset;
    else if (whence != SEEK_SET) return AVERROR(EINVAL);
    if (target < 0) return AVERROR(EINVAL);
    if (in->memory == nullptr && ::lseek(in->fd, target, SEEK_SET) < 0) return AVERROR(errno);
    in->offset = target;
    return target;
}

// Demuxers that name other files or addresses (playlists, references) would
// open them through this; an audio input is only the bytes given.
extern "C" int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

std::string tag(const AVFormatContext& format, const char* key) {
    if (const AVDictionaryEntry* e = av_dict_get(format.metadata, key, nullptr, 0); e != nullptr && *e->value) return e->value;
    // Ogg and FLAC-in-Ogg keep their comments on the stream.
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream* s = format.streams[i];
        if (s->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        if (const AVDictionaryEntry* e = av_dict_get(s->metadata, key, nullptr, 0); e != nullptr && *e->value) return e->value;
    }
    return {};
}

}  // namespace

std::string input_name(const std::string& input) {
    if (input == kStandardInput) return "standard input";
    return "'" + input + "'";
}

std::string cannot_read(const std::string& name) {
    return name.starts_with('\'') ? "cannot read audio file " + name : "cannot read audio from " + name;
}

struct AudioDecoder::State {
    std::string origin;
    std::string name;  // origin as messages put it
    ByteInput bytes;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* converter = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    int32_t rate = 0;
    std::optional<int64_t> declared;  // by the header, to tell a cut file
    bool lossless = false;
    std::optional<int64_t> expected;  // by any header or the file's size, for progress

    // The converter's input as last set up, to notice a change mid-stream.
    int converter_format = -1;
    int converter_rate = 0;
    AVChannelLayout converter_layout{};
    std::vector<float> planes;  // the converter's output, a plane per channel

    // Decoded samples not yet read, from `taken` on.
    std::vector<float> left;
    std::vector<float> right;
    size_t taken = 0;
    int64_t position = 0;  // of the next sample read
    bool position_known = true;
    bool unplaced = false;

    // Set when FFmpeg refused an Ogg stream that libvorbisfile reads: it then does all the reading.
    std::unique_ptr<VorbisFileDecoder> vorbis;
    size_t replayed = 0;  // of bytes.recorded, given to it again

    bool keeping_packets = false;
    std::vector<std::shared_ptr<const AVPacket>> kept_packets;

    bool demuxed_all = false;
    bool drained = false;
    int64_t damaged_parts = 0;
    // Samples decoded since the last damaged part: none when a cut-off file's
    // torn last packet was the last thing read.
    int64_t samples_since_damage = 0;
    std::string read_failure;

    ~State() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&converter);
        av_channel_layout_uninit(&converter_layout);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        if (io != nullptr) av_freep(&io->buffer);
        avio_context_free(&io);
    }

    [[noreturn]] void fail(const std::string& why) const { throw Error(cannot_read(name) + ": " + why); }

    // The library's words for a header it gave up on are often beside the
    // point ("Operation not permitted", or "Cannot allocate memory" for a
    // field too large to be true); they show with --verbose.
    [[noreturn]] void fail_in_header(const AVInputFormat* container, int code) const {
        const std::string kind = container->long_name != nullptr ? container->long_name : container->name;
        if (code == AVERROR_EOF) fail("it ends inside its header (" + kind + ")");
        fail("its header is damaged (" + kind + ")");
    }

    // An MP4 read from a pipe has only what comes after its index: with the
    // index at the end, the sound it points to went by before it was read.
    bool index_went_by(const AVInputFormat* container) const {
        if (std::string(container->name).rfind("mov,", 0) != 0) return false;
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            const AVStream* st = format->streams[i];
            if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            const AVIndexEntry* first = avformat_index_get_entry(const_cast<AVStream*>(st), 0);
            if (first == nullptr || first->pos < avio_tell(format->pb)) return true;
        }
        return false;
    }

    void open() {
        av_max_alloc(kLargestLibraryAllocation);
        auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
        if (buffer == nullptr) throw std::bad_alloc();
        io = avio_alloc_context(buffer, kIoBufferBytes, 0, &bytes, read_bytes, nullptr,
                                bytes.seekable() ? seek_bytes : nullptr);
        if (io == nullptr) {
            av_free(buffer);
            throw std::bad_alloc();
        }
        io->seekable = bytes.seekable() ? AVIO_SEEKABLE_NORMAL : 0;
        format = avformat_alloc_context();
        if (format == nullptr) throw std::bad_alloc();
        format->pb = io;
        // The context never closes `io`, also when it is freed before an open.
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        format->io_open = refuse_nested_open;
        bytes.recording = !bytes.seekable();
        // Telling the format first separates "not a format at all" from a damaged header.
        const AVInputFormat* container = nullptr;
        int code = av_probe_input_buffer2(io, &container, "", nullptr, 0, 0);
        if (code < 0 || container == nullptr) {
            if (code == AVERROR_EOF) fail("it is empty");
            if (code == AVERROR_INVALIDDATA || container == nullptr) fail("not a sound or video format FFmpeg reads");
            fail(av_error_text(code));
        }
        code = avformat_open_input(&format, nullptr, container, nullptr);
        if (code < 0) {
            format = nullptr;  // freed by the failed open
            if (read_with_vorbis_file(container, code)) return;
            fail_in_header(container, code);
        }
        if (!bytes.seekable() && index_went_by(container)) {
            fail("an MP4 with its index at the end cannot be read from a pipe; name the file with -i instead, "
                 "or make a copy with the index first (ffmpeg -i IN -c copy -movflags +faststart OUT.m4a)");
        }
        code = avformat_find_stream_info(format, nullptr);
        if (code < 0) {
            avformat_close_input(&format);
            if (read_with_vorbis_file(container, code)) return;
            fail_in_header(container, code);
        }
        bytes.recording = false;
        bytes.recorded = {};
        const AVCodec* decoder = nullptr;
        stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (stream == AVERROR_STREAM_NOT_FOUND) fail("it holds no sound");
        if (stream < 0 || decoder == nullptr) {
            const AVCodecID id = stream >= 0 ? format->streams[stream]->codecpar->codec_id : AV_CODEC_ID_NONE;
            fail("its sound is in a form this build of FFmpeg cannot decode (" + std::string(avcodec_get_name(id)) + ")");
        }
        // Only our stream's packets are wanted; the demuxer may drop the others early.
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            if (int(i) != stream) format->streams[i]->discard = AVDISCARD_ALL;
        }
        codec = avcodec_alloc_context3(decoder);
        if (codec == nullptr) throw std::bad_alloc();
        code = avcodec_parameters_to_context(codec, format->streams[stream]->codecpar);
        if (code < 0) fail(av_error_text(code));
        codec->thread_count = 1;
        code = avcodec_open2(codec, decoder, nullptr);
        if (code < 0) fail("cannot start its " + std::string(decoder->name) + " decoder: " + av_error_text(code));
        if (codec->sample_rate < 1) fail("it declares no sample rate");
        if (codec->ch_layout.nb_channels < 1) fail("it declares no channels");
        rate = codec->sample_rate;
        declared = declared_samples();
        expected = declared ? declared : expected_samples();
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (packet == nullptr || frame == nullptr) throw std::bad_alloc();
    }

    // FFmpeg's Ogg demuxer refuses some streams players play (headers that
    // come again after the first pages); libvorbisfile reads those from the
    // top. False when it cannot either: FFmpeg's refusal then stands.
    bool read_with_vorbis_file(const AVInputFormat* container, int code) {
        if (std::string_view(container->name) != "ogg") return false;
        bytes.recording = false;
        replayed = 0;
        if (bytes.seekable() && seek_bytes(&bytes, 0, SEEK_SET) != 0) return false;
        VorbisBytes reader;
        reader.read = [this](uint8_t* to, size_t wanted) -> size_t {
            if (replayed < bytes.recorded.size()) {
                const size_t n = std::min(wanted, bytes.recorded.size() - replayed);
                std::memcpy(to, bytes.recorded.data() + replayed, n);
                replayed += n;
                return n;
            }
            const int got = read_raw(bytes, to, int(std::min<size_t>(wanted, kIoBufferBytes)));
            if (got <= 0) return 0;
            bytes.offset += got;
            return size_t(got);
        };
        if (bytes.seekable()) {
            reader.seek = [this](int64_t offset, int whence) { return seek_bytes(&bytes, offset, whence) >= 0; };
            reader.tell = [this] { return bytes.offset; };
        }
        vorbis = VorbisFileDecoder::open(std::move(reader));
        if (!vorbis) return false;
        bytes.recorded = {};
        rate = vorbis->sample_rate();
        declared = expected = vorbis->length();
        verbose_note(name + ": FFmpeg's Ogg demuxer refused it (" + av_error_text(code) + "); reading it with libvorbisfile");
        return true;
    }

    // The stream's length in samples when the container states it, not when
    // it is guessed from the bit rate.
    std::optional<int64_t> declared_samples() {
        const AVStream* st = format->streams[stream];
        const AVCodecDescriptor* descriptor = avcodec_descriptor_get(st->codecpar->codec_id);
        lossless = descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSLESS) != 0;
        const int bits = av_get_exact_bits_per_sample(st->codecpar->codec_id);
        const std::optional<PromisedBytes> promised = promised_sample_bytes(bytes.head);
        if (lossless && promised && bits > 0 && (!bytes.seekable() || promised->offset + promised->size > bytes.size)) {
            return promised->size * 8 / (int64_t(bits) * std::max(st->codecpar->ch_layout.nb_channels, 1));
        }
        if (format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return std::nullopt;
        return expected_samples();
    }

    std::optional<int64_t> expected_samples() const {
        const AVStream* st = format->streams[stream];
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0) return av_rescale_q(st->duration, st->time_base, {1, rate});
        if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
            return av_rescale_q(format->duration, AV_TIME_BASE_Q, {1, rate});
        }
        return std::nullopt;
    }

    int64_t pending() const { return static_cast<int64_t>(left.size() - taken); }

    bool set_up_converter(const AVFrame& input) {
        if (converter != nullptr && converter_format == input.format && converter_rate == input.sample_rate &&
            av_channel_layout_compare(&converter_layout, &input.ch_layout) == 0) {
            return true;
        }
        flush_converter();
        swr_free(&converter);
        av_channel_layout_uninit(&converter_layout);
        // Float planes at the stream's first rate: a chained stream that changes rate keeps its speed.
        // This FFmpeg's signature takes the layouts as non-const; it only reads them.
        auto* layout = const_cast<AVChannelLayout*>(&input.ch_layout);
        if (swr_alloc_set_opts2(&converter, layout, AV_SAMPLE_FMT_FLTP, rate, layout,
                                static_cast<AVSampleFormat>(input.format), input.sample_rate, 0, nullptr) < 0 ||
            swr_init(converter) < 0) {
            swr_free(&converter);
            return false;
        }
        converter_format = input.format;
        converter_rate = input.sample_rate;
        if (av_channel_layout_copy(&converter_layout, &input.ch_layout) < 0) {
            swr_free(&converter);
            return false;
        }
        return true;
    }

    void note_damage() {
        ++damaged_parts;
        samples_since_damage = 0;
    }

    // Runs the converter on `input` (null: what it still holds) and keeps the first two channels.
    void convert(const uint8_t* const* input, int samples) {
        const int channels = converter_layout.nb_channels;
        const int room = swr_get_out_samples(converter, samples);
        if (room <= 0) return;
        planes.resize(size_t(room) * size_t(channels));
        std::vector<uint8_t*> outputs(static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c) outputs[size_t(c)] = reinterpret_cast<uint8_t*>(&planes[size_t(c) * size_t(room)]);
        const int got = swr_convert(converter, outputs.data(), room, const_cast<const uint8_t**>(input), samples);
        if (got <= 0) {
            if (got < 0) note_damage();
            return;
        }
        const float* first = &planes[0];
        const float* second = channels > 1 ? &planes[size_t(room)] : first;
        left.insert(left.end(), first, first + got);
        right.insert(right.end(), second, second + got);
        samples_since_damage += got;
    }

    void flush_converter() {
        if (converter != nullptr && converter_rate != rate) convert(nullptr, 0);
    }

    void take(const AVFrame& decoded) {
        if (decoded.nb_samples <= 0) return;
        if (!set_up_converter(decoded)) {
            note_damage();
            return;
        }
        if (!position_known) {
            // Just after a seek: where the decoder resumed, from the frame's time.
            const AVStream* st = format->streams[stream];
            const int64_t time = decoded.best_effort_timestamp;
            if (time == AV_NOPTS_VALUE) {
                unplaced = true;  // skip_to starts over from the top
                return;
            }
            const int64_t origin_time = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
            position = av_rescale_q(time - origin_time, st->time_base, {1, rate});
            position_known = true;
        }
        convert(decoded.extended_data, decoded.nb_samples);
    }

    void stop_reading(int code) {
        if (code != AVERROR_EOF) read_failure = av_error_text(code);
        demuxed_all = true;
        avcodec_send_packet(codec, nullptr);
    }

    // Decodes until samples are pending or the input has ended; false at the end.
    bool decode_more() {
        while (pending() == 0) {
            if (drained || unplaced) return false;
            const int received = avcodec_receive_frame(codec, frame);
            if (received == 0) {
                take(*frame);
                av_frame_unref(frame);
                continue;
            }
            if (received == AVERROR_EOF) {
                flush_converter();
                drained = true;
                continue;
            }
            if (received != AVERROR(EAGAIN)) {
                note_damage();
                if (demuxed_all) {
                    drained = true;
                    continue;
                }
            }
            if (demuxed_all) {
                // A decoder that wants input after being told the end has nothing more to give.
                drained = true;
                continue;
            }
            const int read = av_read_frame(format, packet);
            if (read < 0) {
                stop_reading(read);
                continue;
            }
            if (packet->stream_index == stream) {
                if (keeping_packets) keep(*packet);
                const int sent = avcodec_send_packet(codec, packet);
                if (sent < 0 && sent != AVERROR(EAGAIN)) note_damage();
            }
            av_packet_unref(packet);
        }
        return true;
    }

    void keep(const AVPacket& read) {
        AVPacket* copy = av_packet_clone(&read);
        if (copy == nullptr) throw std::bad_alloc();
        const AVStream* st = format->streams[stream];
        const int64_t origin_time = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        if (copy->pts != AV_NOPTS_VALUE) copy->pts -= origin_time;
        if (copy->dts != AV_NOPTS_VALUE) copy->dts -= origin_time;
        av_packet_rescale_ts(copy, st->time_base, AVRational{1, rate});
        kept_packets.emplace_back(copy, [](const AVPacket* p) {
            AVPacket* owned = const_cast<AVPacket*>(p);
            av_packet_free(&owned);
        });
    }

    void drop_pending() {
        left.clear();
        right.clear();
        taken = 0;
    }

    int64_t read(float* to_left, float* to_right, int64_t count) {
        int64_t done = 0;
        while (done < count) {
            if (pending() == 0) {
                drop_pending();
                if (!decode_more()) break;
            }
            const int64_t n = std::min(count - done, pending());
            if (to_left != nullptr) {
                std::copy_n(left.begin() + std::ptrdiff_t(taken), n, to_left + done);
                std::copy_n(right.begin() + std::ptrdiff_t(taken), n, to_right + done);
            }
            taken += size_t(n);
            done += n;
            position += n;
        }
        return done;
    }

    bool discard_to(int64_t target) {
        if (target > position) read(nullptr, nullptr, target - position);
        return position == target;
    }

    enum class Landing { not_tried, placed, lost };

    // Seeks to a point before `target` and decodes from there. `lost` when the
    // decoder resumed at a point that cannot be placed, or past the target.
    Landing seek_before(int64_t target) {
        const AVStream* st = format->streams[stream];
        const int64_t from = std::max<int64_t>(0, target - kSeekPrerollSeconds * rate);
        const int64_t origin_time = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        const int64_t time = av_rescale_q(from, {1, rate}, st->time_base) + origin_time;
        if (avformat_seek_file(format, stream, INT64_MIN, time, time, 0) < 0) return Landing::not_tried;
        restart_decoding();
        position_known = false;
        unplaced = false;
        if (!decode_more() || unplaced || position > target) return Landing::lost;
        return Landing::placed;
    }

    void restart_decoding() {
        avcodec_flush_buffers(codec);
        swr_free(&converter);
        drop_pending();
        demuxed_all = false;
        drained = false;
        read_failure.clear();
    }

    void rewind() {
        const AVStream* st = format->streams[stream];
        const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        if (avformat_seek_file(format, stream, INT64_MIN, start, start, 0) < 0 &&
            avio_seek(io, 0, SEEK_SET) < 0) {
            fail("cannot seek in it");
        }
        restart_decoding();
        position = 0;
        position_known = true;
        unplaced = false;
    }

    bool skip_to(int64_t target) {
        if (target <= position) return target == position;
        // Short skips, and inputs that cannot seek, decode their way there.
        if (bytes.seekable() && target - position > 2 * kSeekPrerollSeconds * rate &&
            seek_before(target) == Landing::lost) {
            rewind();
        }
        return discard_to(target);
    }

    std::optional<std::string> damage() const {
        std::string what;
        int64_t parts = damaged_parts;
        const double allowed = lossless ? kLosslessEndSeconds * rate
                                        : std::max(kLossyEndSeconds * rate, kLossyEndShare * double(declared.value_or(0)));
        if (drained && declared && double(*declared - position) > allowed) {
            what = "it ends early: " + seconds_text(position, rate) + " of the " + seconds_text(*declared, rate) +
                   " it declares were found";
            // The packet the cut tore in two is part of that early end, not damage of its own.
            if (parts > 0 && samples_since_damage == 0) --parts;
        } else if (!read_failure.empty()) {
            what = "reading stopped after " + seconds_text(position, rate) + ": " + read_failure;
        }
        if (parts > 0) {
            if (!what.empty()) what += "; ";
            what += std::to_string(parts) + " damaged part" + (parts == 1 ? " was" : "s were") + " skipped";
        }
        if (what.empty()) return std::nullopt;
        return what;
    }
};

AudioDecoder::AudioDecoder(const std::string& input) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.origin = input == kStandardInput ? "standard input" : input;
    s.name = input_name(input);
    if (input == kStandardInput) {
        // Waiting for audio typed at a terminal would look like a hang.
        if (::isatty(STDIN_FILENO) == 1) s.fail("it is a terminal; pipe the audio in (cat song.flac | kviz ...) or name a file");
        s.bytes.fd = STDIN_FILENO;
    } else {
        s.bytes.fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
        if (s.bytes.fd < 0) {
            if (errno == ENOENT) s.fail("no such file");
            s.fail(std::strerror(errno));
        }
        s.bytes.owns_fd = true;
    }
    struct stat info {};
    if (::fstat(s.bytes.fd, &info) != 0) s.fail(std::strerror(errno));
    if (S_ISDIR(info.st_mode)) s.fail("it is a folder");
    // A regular file can seek; a pipe or terminal is read straight through.
    if (S_ISREG(info.st_mode) && ::lseek(s.bytes.fd, 0, SEEK_CUR) >= 0) s.bytes.size = info.st_size;
    s.open();
}

AudioDecoder::AudioDecoder(const uint8_t* data, size_t size, std::string name) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.origin = std::move(name);
    s.name = "'" + s.origin + "'";
    s.bytes.memory = data;
    s.bytes.size = static_cast<int64_t>(size);
    s.open();
}

AudioDecoder::~AudioDecoder() = default;

int32_t AudioDecoder::sample_rate() const { return state_->rate; }
const std::string& AudioDecoder::origin() const { return state_->origin; }
std::string AudioDecoder::name() const { return state_->name; }
std::optional<int64_t> AudioDecoder::declared_length() const { return state_->expected; }
int64_t AudioDecoder::read(float* left, float* right, int64_t count) {
    if (state_->vorbis) return state_->vorbis->read(left, right, count);
    return state_->read(left, right, count);
}
bool AudioDecoder::skip_to(int64_t position) {
    if (state_->vorbis) return state_->vorbis->skip_to(position);
    return state_->skip_to(position);
}
int64_t AudioDecoder::position() const { return state_->vorbis ? state_->vorbis->position() : state_->position; }
std::optional<std::string> AudioDecoder::damage() const {
    return state_->vorbis ? state_->vorbis->damage() : state_->damage();
}
SongFacts AudioDecoder::facts() const {
    const State& s = *state_;
    SongFacts facts;
    if (s.vorbis) {
        facts.tags = {s.vorbis->comment("ARTIST"), s.vorbis->comment("TITLE"), s.vorbis->comment("ALBUM")};
        return facts;
    }
    facts.tags = {tag(*s.format, "artist"), tag(*s.format, "title"), tag(*s.format, "album")};
    for (unsigned i = 0; i < s.format->nb_streams; ++i) {
        const AVStream* st = s.format->streams[i];
        if ((st->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0 || st->attached_pic.size <= 0) continue;
        facts.picture = EncodedPicture{std::string(reinterpret_cast<const char*>(st->attached_pic.data), size_t(st->attached_pic.size)),
                                       "the picture in " + s.name};
        break;
    }
    return facts;
}
bool AudioDecoder::has_packets() const { return state_->vorbis == nullptr; }
void AudioDecoder::keep_packets() { state_->keeping_packets = has_packets(); }
std::vector<std::shared_ptr<const AVPacket>> AudioDecoder::take_packets() { return std::exchange(state_->kept_packets, {}); }
const AVCodecParameters& AudioDecoder::sound_parameters() const {
    return *state_->format->streams[state_->stream]->codecpar;
}

}  // namespace kivo::kviz
