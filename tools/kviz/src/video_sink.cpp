#include "kviz/video_sink.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "kviz/cores.h"
#include "kviz/error.h"
#include "kviz/ffmpeg_handles.h"
#include "kviz/output_file.h"
#include "kviz/words.h"

namespace kivo::kviz {

namespace fs = std::filesystem;

namespace {

// Converting an RGBA frame into 4:2:0 takes libswscale about a fifth of the
// time x264's defaults spend encoding it (6 ms a 1080p frame on one core,
// 25 ms at 4K), so a converter for every four cores the video may use keeps
// its encoder fed with room to spare. Each converts whole frames: one frame
// split over every core waited for its slowest slice, and on a busy machine
// that slice was often one whose thread the encoder's own threads had pushed
// aside.
constexpr int kCoresPerConverter = 4;
constexpr int kMostConverters = 4;
// Converted pictures beyond one a converter. The encoder takes a frame in
// bursts (x264 returns at once while its frame threads have room, then waits
// for the oldest), so a few in hand keep it from waiting on the converters.
constexpr int kPicturesAhead = 3;
// Rendered frames waiting beyond one a converter: the render thread draws a
// frame far faster than it is converted, so one is enough.
constexpr int kSlotsAhead = 1;
// Blocks of sound beyond the frames the other stages hold: the sound thread
// needs a small part of the time a frame's picture takes, so it never holds
// the render thread back.
constexpr int kSoundBlocksAhead = 2;
// Slower rates give frame durations the containers' 32-bit fields cannot hold.
constexpr double kMinVideoFps = 0.001;
// From this size up a picture is HD and tagged BT.709; below, BT.601.
constexpr int32_t kHdWidth = 1280;
constexpr int32_t kHdHeight = 720;

// Short names for --codec and the encoders tried for each, best first.
struct CodecChoice {
    const char* name;
    std::vector<const char*> encoders;
};

const std::vector<CodecChoice>& codec_table() {
    static const std::vector<CodecChoice> table = {
        {"h264", {"libx264"}},
        {"hevc", {"libx265"}},
        {"vp9", {"libvpx-vp9"}},
        {"av1", {"libsvtav1", "libaom-av1", "librav1e"}},
        {"prores", {"prores_ks", "prores"}},
        {"gif", {"gif"}},
        {"png", {"png", "apng"}},
    };
    return table;
}

std::string av_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::string size_text(int32_t width, int32_t height) { return std::to_string(width) + "x" + std::to_string(height); }

bool is_disk_full(int code) { return code == AVERROR(ENOSPC) || code == AVERROR(EDQUOT); }

// Two encoder libraries print to stderr past av_log; they are told to keep
// to errors unless --verbose (the AV1 one by quiet_encoder_environment).
void quiet_encoder_library(AVCodecContext* context, bool verbose) {
    if (verbose) return;
    if (std::string(context->codec->name) == "libx265") av_opt_set(context->priv_data, "x265-params", "log-level=none", 0);
}

struct SwrFree {
    void operator()(SwrContext* c) const { swr_free(&c); }
};
struct FifoFree {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};


const AVCodec* video_encoder(const EncoderOptions& options, const AVOutputFormat* container, const fs::path& output) {
    if (options.codec.empty()) {
        const AVCodecID id = av_guess_codec(container, nullptr, output.c_str(), nullptr, AVMEDIA_TYPE_VIDEO);
        const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(id);
        if (codec == nullptr) {
            throw Error("no video encoder for the " + std::string(container->name) + " format of " + quoted(output) +
                        " is built in; choose one with --codec");
        }
        return codec;
    }
    for (const CodecChoice& choice : codec_table()) {
        if (options.codec != choice.name) continue;
        // The container's own codec first, then one it says it holds, then one it does not rule out.
        const AVCodec* best = nullptr;
        int best_rank = 0;
        for (const char* name : choice.encoders) {
            const AVCodec* codec = avcodec_find_encoder_by_name(name);
            if (codec == nullptr) continue;
            const int holds = avformat_query_codec(container, codec->id, FF_COMPLIANCE_NORMAL);
            const int rank = codec->id == container->video_codec ? 4 : holds == 1 ? 3 : holds < 0 ? 2 : 1;
            if (rank > best_rank) best = codec, best_rank = rank;
        }
        if (best != nullptr) return best;  // one the container cannot hold is refused below, naming the format
        throw Error("this FFmpeg build has no " + options.codec + " encoder; choose another --codec");
    }
    std::string names;
    for (const std::string& name : codec_choices()) names += (names.empty() ? "" : ", ") + name;
    throw UsageError("unknown --codec '" + options.codec + "': expected one of " + names);
}

bool takes(const AVPixelFormat* list, AVPixelFormat format) {
    for (; list != nullptr && *list != AV_PIX_FMT_NONE; ++list)
        if (*list == format) return true;
    return false;
}

std::string pixel_formats_of(const AVCodec* codec) {
    std::string names;
    for (const AVPixelFormat* f = codec->pix_fmts; f != nullptr && *f != AV_PIX_FMT_NONE; ++f) {
        if (sws_isSupportedOutput(*f) == 0) continue;
        names += (names.empty() ? "" : ", ") + std::string(av_get_pix_fmt_name(*f));
    }
    return names;
}

AVPixelFormat pixel_format(const EncoderOptions& options, const AVCodec* codec) {
    if (!options.pix_fmt.empty()) {
        const AVPixelFormat wanted = av_get_pix_fmt(options.pix_fmt.c_str());
        if (wanted == AV_PIX_FMT_NONE || sws_isSupportedOutput(wanted) == 0 ||
            (codec->pix_fmts != nullptr && !takes(codec->pix_fmts, wanted))) {
            throw UsageError("invalid --pix-fmt '" + options.pix_fmt + "': " + codec->name + " takes " + pixel_formats_of(codec));
        }
        return wanted;
    }
    // 4:2:0 is what players everywhere decode.
    if (codec->pix_fmts == nullptr || takes(codec->pix_fmts, AV_PIX_FMT_YUV420P)) return AV_PIX_FMT_YUV420P;
    for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
        if (sws_isSupportedOutput(*f) != 0) return *f;
    throw Error(std::string("cannot convert frames into any picture format that ") + codec->name + " takes");
}

bool is_yuv(AVPixelFormat format) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    return d != nullptr && (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) == 0 && d->nb_components >= 3;
}

bool is_hd(int32_t width, int32_t height) { return width >= kHdWidth || height >= kHdHeight; }

// The speed presets of the x264 and x265 libraries, checked here because those
// libraries print their own complaint about an unknown one.
constexpr const char* kX26xPresets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                        "medium",    "slow",      "slower",   "veryslow", "placebo"};

void check_x26x_preset(const AVCodecContext* context, const std::string& preset) {
    const std::string name = context->codec->name;
    if (name != "libx264" && name != "libx265") return;
    std::string list;
    for (const char* p : kX26xPresets) {
        if (preset == p) return;
        list += (list.empty() ? "" : ", ") + std::string(p);
    }
    throw UsageError("invalid --preset '" + preset + "' for " + name + ": expected one of " + list);
}

void set_private_option(AVCodecContext* context, const char* option, const std::string& value, const char* flag) {
    const int code = av_opt_set(context->priv_data, option, value.c_str(), 0);
    if (code == AVERROR_OPTION_NOT_FOUND) {
        throw UsageError(std::string(flag) + " is not a setting of the " + context->codec->name + " encoder");
    }
    if (code < 0) throw UsageError(std::string("invalid ") + flag + " '" + value + "' for " + context->codec->name + ": " + av_text(code));
}

// A tile a column per 256 pixels of width, up to 16, so that every core has
// rows of its own to encode.
int tile_columns_log2(int32_t width) {
    int log2 = 0;
    while (log2 < 4 && (width >> (log2 + 1)) >= 256) ++log2;
    return log2;
}

// Where an encoder's own defaults leave cores idle or spend far more time than
// x264's medium preset, one near that balance; what the user sets still wins.
void apply_speed_defaults(AVCodecContext* context, const EncoderOptions& options) {
    const std::string name = context->codec->name;
    const std::string tiles = std::to_string(tile_columns_log2(context->width));
    auto set = [&](const char* option, const std::string& value) { av_opt_set(context->priv_data, option, value.c_str(), 0); };
    if (name == "libvpx-vp9") {
        set("row-mt", "1");
        set("tile-columns", tiles);
        set("cpu-used", "4");
    } else if (name == "libaom-av1") {
        set("row-mt", "1");
        set("tile-columns", tiles);
        set("cpu-used", "6");
    } else if (name == "libsvtav1" && options.preset.empty()) {
        // Threads over the whole frame by itself; its preset 10 (Debian 12's
        // default) takes about twice x264's medium for a file half the size,
        // and is set so that other versions, with other defaults, keep it.
        set("preset", "10");
    }
}

void apply_rate_control(AVCodecContext* context, const EncoderOptions& options) {
    if (options.crf >= 0.0) {
        set_private_option(context, "crf", number_text(options.crf), "--crf");
        // VP9 reaches constant quality only without a target bit rate.
        if (options.bitrate == 0) context->bit_rate = 0;
    }
    if (options.bitrate > 0) context->bit_rate = options.bitrate;
    if (!options.preset.empty()) check_x26x_preset(context, options.preset);
    if (!options.preset.empty()) set_private_option(context, "preset", options.preset, "--preset");
}

int32_t audio_rate_for(const AVCodec* codec, int32_t rate) {
    if (codec->supported_samplerates == nullptr) return rate;
    int32_t best = 0;
    for (const int* r = codec->supported_samplerates; *r != 0; ++r) {
        if (*r == rate) return rate;
        // The nearest rate at or above, else the highest below.
        if ((*r > rate && (best < rate || *r < best)) || (best < rate && *r > best)) best = *r;
    }
    return best > 0 ? best : rate;
}

AVSampleFormat sample_format_for(const AVCodec* codec) {
    if (codec->sample_fmts == nullptr) return AV_SAMPLE_FMT_FLTP;
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_FLTP) return *f;
    return codec->sample_fmts[0];
}


// A rendered frame on its way from the render thread to a converter.
struct Slot {
    std::vector<uint8_t> pixels;
    int64_t index = 0;
};

// A frame's samples, or the copied sound's packets that begin in its block,
// on their way from the render thread to the sound thread, and the packets
// the sound thread encoded from them, on their way to the encoder's thread.
struct SoundBlock {
    std::vector<float> left;
    std::vector<float> right;
    std::vector<PacketPtr> packets;
    std::vector<PacketPtr> encoded;
};

// How many threads convert frames, and how many frames each stage may hold.
struct PipelineShape {
    int converters = 1;
    int slots = 2;
    int pictures = 2;
    int sound_blocks = 6;
};

PipelineShape pipeline_shape(int converters, int cores) {
    const int own = cores > 0 ? cores : usable_cores();
    const int count = converters > 0 ? converters : std::clamp(own / kCoresPerConverter, 1, kMostConverters);
    const int slots = count + kSlotsAhead;
    const int pictures = count + kPicturesAhead;
    return {count, slots, pictures, slots + pictures + kSoundBlocksAhead};
}

// The sound codecs each video format takes unchanged from an input.
struct SoundCopyRule {
    const char* format;  // FFmpeg's short name of the muxer
    std::vector<AVCodecID> codecs;
};

const std::vector<SoundCopyRule>& sound_copy_rules() {
    static const std::vector<SoundCopyRule> rules = {
        {"mp4", {AV_CODEC_ID_AAC, AV_CODEC_ID_MP3}},
        {"mov", {AV_CODEC_ID_AAC, AV_CODEC_ID_MP3, AV_CODEC_ID_ALAC}},
        {"matroska", {AV_CODEC_ID_AAC, AV_CODEC_ID_MP3, AV_CODEC_ID_VORBIS, AV_CODEC_ID_OPUS, AV_CODEC_ID_FLAC, AV_CODEC_ID_ALAC}},
        {"webm", {AV_CODEC_ID_VORBIS, AV_CODEC_ID_OPUS}},
    };
    return rules;
}

}  // namespace

std::vector<std::string> codec_choices() {
    std::vector<std::string> names;
    for (const CodecChoice& choice : codec_table()) names.emplace_back(choice.name);
    return names;
}

std::vector<std::string> preset_choices() { return {std::begin(kX26xPresets), std::end(kX26xPresets)}; }

std::vector<std::string> pixel_format_choices() {
    std::vector<std::string> names;
    for (const CodecChoice& choice : codec_table()) {
        for (const char* encoder : choice.encoders) {
            const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
            for (const AVPixelFormat* f = codec != nullptr ? codec->pix_fmts : nullptr; f != nullptr && *f != AV_PIX_FMT_NONE; ++f) {
                const std::string name = av_get_pix_fmt_name(*f);
                if (sws_isSupportedOutput(*f) != 0 && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
            }
        }
    }
    return names;
}

int64_t parse_bitrate(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    double scale = 1.0;
    if (end != nullptr && (*end == 'k' || *end == 'K')) scale = 1e3, ++end;
    else if (end != nullptr && (*end == 'm' || *end == 'M')) scale = 1e6, ++end;
    const double bits = value * scale;
    if (text.empty() || end == nullptr || *end != '\0' || errno != 0 || !(bits >= 1000.0) || !(bits <= 1e10)) {
        throw UsageError("invalid --bitrate '" + text + "': expected bits per second from 1k to 10000M, e.g. 8M or 2500k");
    }
    return static_cast<int64_t>(bits);
}

bool can_copy_sound(const fs::path& output, const AVCodecParameters& sound) {
    const AVOutputFormat* container = av_guess_format(nullptr, output.c_str(), nullptr);
    if (container == nullptr || avformat_query_codec(container, sound.codec_id, FF_COMPLIANCE_NORMAL) != 1) return false;
    for (const SoundCopyRule& rule : sound_copy_rules()) {
        if (container->name != std::string(rule.format)) continue;
        return std::find(rule.codecs.begin(), rule.codecs.end(), sound.codec_id) != rule.codecs.end();
    }
    return false;
}

struct VideoSink::Impl {
    VideoSettings settings;
    StagedFile staged;
    AVFormatContext* container = nullptr;
    CodecContextPtr video;
    CodecContextPtr audio;
    AVStream* video_stream = nullptr;
    AVStream* audio_stream = nullptr;
    PipelineShape shape;
    std::vector<ScalerPtr> scalers;  // one a converter
    std::unique_ptr<SwrContext, SwrFree> resampler;
    std::unique_ptr<AVAudioFifo, FifoFree> fifo;
    FramePtr sound;
    // The encoder and sound threads each receive packets into their own.
    PacketPtr video_packet{av_packet_alloc()};
    PacketPtr sound_packet{av_packet_alloc()};
    uint8_t* resampled[2] = {nullptr, nullptr};  // the resampler's output, kept from block to block
    int resampled_room = 0;
    int64_t audio_pts = 0;
    int64_t sound_end = 0;  // span offset past the last sample handed over
    bool copying_sound = false;
    std::deque<PacketPtr> copied_waiting;  // read, but no frame's block reaches them yet

    // The pipeline: the render thread fills slots and sound blocks; the
    // converters turn slots into pictures, several frames at once; the sound
    // thread encodes the blocks' samples; the encoder thread encodes the
    // pictures in frame order and writes each frame's packets, then its
    // sound's. Each stage returns what it took to the free list it came from.
    // Each waits on its own condition, so a stage wakes only the stage it
    // fed: on a busy machine every needless wake-up of a thread that then
    // takes the lock can hold up the encoder's thread behind it.
    std::mutex mutex;
    std::condition_variable room;        // the render thread: a free slot and sound block
    std::condition_variable work;        // the converters: a frame to convert and a picture for it
    std::condition_variable ready;       // the encoder's thread: the next picture, the sound of the last
    std::condition_variable sound_work;  // the sound thread: samples to encode
    std::deque<Slot> free_slots;
    std::deque<Slot> full_slots;  // in frame order
    std::vector<FramePtr> free_pictures;
    std::vector<FramePtr> converted;  // in the order they were done; pts is the frame's index
    int64_t next_to_encode = 0;
    std::deque<SoundBlock> free_sound;
    std::deque<SoundBlock> full_sound;  // in frame order
    std::deque<SoundBlock> encoded_sound;  // in frame order
    bool input_closed = false;  // no more slots will come
    int converters_done = 0;
    bool failed = false;  // or abandoned: every stage stops
    std::string failure;
    std::vector<std::thread> converters;
    std::thread encoder;
    std::thread sound_encoder;

    Impl(const VideoSettings& s, int converter_count)
        : settings(s), staged(s.output, s.force), shape(pipeline_shape(converter_count, s.cores)) {}

    ~Impl() {
        {
            // Frames still waiting are dropped, not encoded into a file about to be removed.
            std::lock_guard lock(mutex);
            failed = true;
        }
        stop_pipeline();
        if (container != nullptr) {
            if (container->pb != nullptr) avio_closep(&container->pb);
            avformat_free_context(container);
        }
        av_freep(&resampled[0]);
    }

    void open() {
        const fs::path& target = settings.output;
        if (target.extension().empty()) {
            throw UsageError("video file " + quoted(target) + " needs an extension that names its format: " + kVideoExtensions);
        }
        // The format follows the target's name; the partial file only borrows it.
        const int made = avformat_alloc_output_context2(&container, nullptr, nullptr, target.c_str());
        if (made < 0 || container == nullptr) {
            throw UsageError("cannot tell a video format from the extension of " + quoted(target) +
                        "; use " + kVideoExtensions);
        }
        if ((container->oformat->flags & AVFMT_NOFILE) != 0) {
            throw UsageError(quoted(target) + " is not a video file format kviz can write; use " + kVideoExtensions);
        }
        open_video();
        open_audio();
        // The muxer reopens its file by name to move the index to the front.
        av_freep(&container->url);
        container->url = av_strdup(staged.temp_path().c_str());
        const int opened = avio_open(&container->pb, staged.temp_path().c_str(), AVIO_FLAG_WRITE);
        if (opened < 0) throw Error("cannot write " + quoted(target) + ": " + av_text(opened));
        AVDictionary* flags = nullptr;
        if (std::string(container->oformat->name) == "mp4" || std::string(container->oformat->name) == "mov") {
            av_dict_set(&flags, "movflags", "+faststart", 0);
        }
        const int header = avformat_write_header(container, &flags);
        av_dict_free(&flags);
        if (header < 0) fail_on(header, "cannot start the video file");
        for (int i = 0; i < shape.slots; ++i) {
            Slot slot;
            slot.pixels.resize(size_t(settings.width) * size_t(settings.height) * 4);
            free_slots.push_back(std::move(slot));
        }
        for (int i = 0; i < shape.pictures; ++i) free_pictures.push_back(new_picture());
        if (has_sound()) free_sound.resize(size_t(shape.sound_blocks));
        for (int i = 0; i < shape.converters; ++i) converters.emplace_back([this, i] { convert_frames(scalers[size_t(i)].get()); });
        encoder = std::thread([this] { encode_frames(); });
        if (has_sound()) sound_encoder = std::thread([this] { encode_sound(); });
    }

    bool has_sound() const { return audio != nullptr || copying_sound; }

    // RGBA at the frame size into the encoder's picture format, on one thread:
    // the converters work on frames of their own.
    ScalerPtr new_scaler() const {
        const AVCodecContext* c = video.get();
        ScalerPtr scaler(sws_alloc_context());
        SwsContext* s = scaler.get();
        if (s == nullptr) throw Error("out of memory while setting up the video");
        av_opt_set_int(s, "srcw", c->width, 0);
        av_opt_set_int(s, "srch", c->height, 0);
        av_opt_set_int(s, "src_format", AV_PIX_FMT_RGBA, 0);
        av_opt_set_int(s, "dstw", c->width, 0);
        av_opt_set_int(s, "dsth", c->height, 0);
        av_opt_set_int(s, "dst_format", c->pix_fmt, 0);
        av_opt_set_int(s, "sws_flags", SWS_BILINEAR, 0);
        av_opt_set_int(s, "threads", 1, 0);
        if (sws_init_context(s, nullptr, nullptr) < 0) {
            throw Error("cannot convert the frames into " + std::string(av_get_pix_fmt_name(c->pix_fmt)));
        }
        if (is_yuv(c->pix_fmt)) {
            const int* coefficients = sws_getCoefficients(is_hd(c->width, c->height) ? SWS_CS_ITU709 : SWS_CS_ITU601);
            sws_setColorspaceDetails(s, sws_getCoefficients(SWS_CS_DEFAULT), 1, coefficients, 0, 0, 1 << 16, 1 << 16);
        }
        return scaler;
    }

    void open_video() {
        const AVCodec* codec = video_encoder(settings.encoder, container->oformat, settings.output);
        if (avformat_query_codec(container->oformat, codec->id, FF_COMPLIANCE_NORMAL) == 0) {
            throw UsageError("the " + std::string(container->oformat->name) + " format of " + quoted(settings.output) +
                        " cannot hold " + avcodec_get_name(codec->id) + " video; choose another --codec or extension");
        }
        const AVPixelFormat format = pixel_format(settings.encoder, codec);
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
        const int32_t w = settings.width;
        const int32_t h = settings.height;
        if ((w % (1 << desc->log2_chroma_w)) != 0 || (h % (1 << desc->log2_chroma_h)) != 0) {
            throw UsageError("a " + std::string(desc->name) + " video needs an even width and height (" + size_text(w, h) + " given)");
        }
        const AVRational rate = av_d2q(settings.fps, 1 << 20);
        if (!(settings.fps >= kMinVideoFps) || rate.num <= 0 || rate.den <= 0) {
            throw UsageError("invalid --fps " + number_text(settings.fps) + " for a video: expected at least " +
                        number_text(kMinVideoFps) + " (a frame every 1000 s)");
        }
        video.reset(avcodec_alloc_context3(codec));
        AVCodecContext* c = video.get();
        c->width = w;
        c->height = h;
        c->pix_fmt = format;
        c->framerate = rate;
        c->time_base = av_inv_q(rate);
        c->sample_aspect_ratio = AVRational{1, 1};
        // 0: as many as the encoder finds useful (x264: 1.5 a core, each holding
        // frames of its own); a video sharing the cores takes as many for its share.
        c->thread_count = settings.encoder.threads > 0 ? settings.encoder.threads
                          : settings.cores > 0         ? std::max(1, settings.cores * 3 / 2)
                                                       : 0;
        if (is_yuv(format)) {
            const bool hd = is_hd(w, h);
            c->color_range = AVCOL_RANGE_MPEG;
            c->colorspace = hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
            c->color_primaries = hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
            c->color_trc = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
        } else {
            // The frames' own pixels, which are sRGB.
            c->colorspace = AVCOL_SPC_RGB;
            c->color_primaries = AVCOL_PRI_BT709;
            c->color_trc = AVCOL_TRC_IEC61966_2_1;
        }
        if ((container->oformat->flags & AVFMT_GLOBALHEADER) != 0) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        apply_speed_defaults(c, settings.encoder);
        apply_rate_control(c, settings.encoder);
        quiet_encoder_library(c, settings.encoder.verbose);
        const int opened = avcodec_open2(c, codec, nullptr);
        if (opened < 0) {
            throw UsageError("the " + std::string(codec->name) + " encoder cannot take " + size_text(w, h) + " at " +
                        number_text(settings.fps) + " fps with these settings (" + av_text(opened) + ")");
        }
        video_stream = avformat_new_stream(container, nullptr);
        if (video_stream == nullptr) throw Error("out of memory while setting up the video");
        video_stream->time_base = c->time_base;
        video_stream->avg_frame_rate = rate;
        avcodec_parameters_from_context(video_stream->codecpar, c);
        for (int i = 0; i < shape.converters; ++i) scalers.push_back(new_scaler());
    }

    // The input's own sound, packet for packet; timestamps come in samples.
    void open_copied_audio() {
        audio_stream = avformat_new_stream(container, nullptr);
        if (audio_stream == nullptr) throw Error("out of memory while setting up the sound");
        if (avcodec_parameters_copy(audio_stream->codecpar, settings.copied_sound) < 0) {
            throw Error("out of memory while setting up the sound");
        }
        // A tag means something only in the container it came from.
        audio_stream->codecpar->codec_tag = 0;
        audio_stream->time_base = AVRational{1, settings.sample_rate};
        copying_sound = true;
    }

    void open_audio() {
        if (!settings.encoder.audio) return;
        if (settings.copied_sound != nullptr) return open_copied_audio();
        const AVCodecID id = av_guess_codec(container->oformat, nullptr, settings.output.c_str(), nullptr, AVMEDIA_TYPE_AUDIO);
        // Some formats (GIF, animated PNG) carry no sound at all.
        if (id == AV_CODEC_ID_NONE) return;
        const AVCodec* codec = avcodec_find_encoder(id);
        if (codec == nullptr) {
            throw Error("this FFmpeg build has no " + std::string(avcodec_get_name(id)) + " encoder for the sound of " +
                        quoted(settings.output) + "; use --no-audio or another extension");
        }
        audio.reset(avcodec_alloc_context3(codec));
        AVCodecContext* c = audio.get();
        c->sample_rate = audio_rate_for(codec, settings.sample_rate);
        c->sample_fmt = sample_format_for(codec);
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        av_channel_layout_copy(&c->ch_layout, &stereo);
        c->time_base = AVRational{1, c->sample_rate};
        if ((container->oformat->flags & AVFMT_GLOBALHEADER) != 0) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        const int opened = avcodec_open2(c, codec, nullptr);
        if (opened < 0) {
            throw Error("the " + std::string(codec->name) + " encoder cannot take the sound at " +
                        std::to_string(settings.sample_rate) + " Hz (" + av_text(opened) + "); use --no-audio");
        }
        audio_stream = avformat_new_stream(container, nullptr);
        if (audio_stream == nullptr) throw Error("out of memory while setting up the sound");
        audio_stream->time_base = c->time_base;
        avcodec_parameters_from_context(audio_stream->codecpar, c);

        SwrContext* r = nullptr;
        const int made = swr_alloc_set_opts2(&r, &c->ch_layout, c->sample_fmt, c->sample_rate, &stereo, AV_SAMPLE_FMT_FLTP,
                                             settings.sample_rate, 0, nullptr);
        resampler.reset(r);
        if (made < 0 || swr_init(r) < 0) throw Error("cannot convert the sound for the " + std::string(codec->name) + " encoder");
        fifo.reset(av_audio_fifo_alloc(c->sample_fmt, 2, std::max(c->frame_size, 1024) * 4));
        sound.reset(av_frame_alloc());
        if (!fifo || !sound) throw Error("out of memory while setting up the sound");
    }

    FramePtr new_picture() const {
        FramePtr picture(av_frame_alloc());
        if (!picture) throw Error("out of memory for a video frame");
        picture->format = video->pix_fmt;
        picture->width = settings.width;
        picture->height = settings.height;
        picture->color_range = video->color_range;
        picture->colorspace = video->colorspace;
        // Some encoders (ProRes) write the tags of each frame rather than the stream's.
        picture->color_primaries = video->color_primaries;
        picture->color_trc = video->color_trc;
        if (av_frame_get_buffer(picture.get(), 0) < 0) {
            throw Error("out of memory for a " + size_text(settings.width, settings.height) + " video frame");
        }
        return picture;
    }

    // Throws the one line a failure of FFmpeg deserves; a full disk says so.
    [[noreturn]] void fail_on(int code, const std::string& what) const {
        if (is_disk_full(code)) throw Error(write_failure(settings.output, AVUNERROR(code)));
        throw Error(what + " " + quoted(settings.output) + ": " + av_text(code) + " (nothing was kept; --verbose shows FFmpeg's messages)");
    }

    void write_packet(AVPacket* p) {
        const int wrote = av_interleaved_write_frame(container, p);
        if (wrote < 0) fail_on(wrote, "cannot write");
    }

    // Encodes `frame` (null: drains the encoder) and writes its packets, or
    // keeps them in `kept` for the encoder's thread to write.
    void encode(AVCodecContext* codec, AVStream* stream, const AVFrame* frame, AVPacket* p,
                std::vector<PacketPtr>* kept = nullptr) {
        const int sent = avcodec_send_frame(codec, frame);
        if (sent < 0) fail_on(sent, "encoding failed for");
        for (;;) {
            const int got = avcodec_receive_packet(codec, p);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            if (got < 0) fail_on(got, "encoding failed for");
            av_packet_rescale_ts(p, codec->time_base, stream->time_base);
            p->stream_index = stream->index;
            if (kept == nullptr) {
                write_packet(p);
                continue;
            }
            PacketPtr copy(av_packet_alloc());
            if (!copy) throw Error("out of memory for the sound");
            av_packet_move_ref(copy.get(), p);
            kept->push_back(std::move(copy));
        }
    }

    void convert_picture(SwsContext* scaler, const Slot& slot, AVFrame* picture) const {
        // An encoder may still hold the picture from its last trip; then it gets a fresh buffer.
        if (av_frame_make_writable(picture) < 0) throw Error("out of memory for a video frame");
        const uint8_t* const source[4] = {slot.pixels.data(), nullptr, nullptr, nullptr};
        const int source_stride[4] = {settings.width * 4, 0, 0, 0};
        const int scaled = sws_scale(scaler, source, source_stride, 0, settings.height, picture->data, picture->linesize);
        if (scaled < 0) fail_on(scaled, "cannot convert a frame for");
        picture->pts = slot.index;
    }

    void encode_sound_frames(bool last, std::vector<PacketPtr>* kept = nullptr) {
        AVCodecContext* c = audio.get();
        const int frame_size = c->frame_size > 0 ? c->frame_size : 1024;
        while (av_audio_fifo_size(fifo.get()) >= frame_size || (last && av_audio_fifo_size(fifo.get()) > 0)) {
            const int take = std::min(av_audio_fifo_size(fifo.get()), frame_size);
            av_frame_unref(sound.get());
            // The last frame goes in short: the encoder then marks how much of
            // its packet is sound, so the sound ends with the picture (the
            // library pads it for encoders that need whole frames).
            sound->nb_samples = take;
            sound->format = c->sample_fmt;
            sound->sample_rate = c->sample_rate;
            av_channel_layout_copy(&sound->ch_layout, &c->ch_layout);
            if (av_frame_get_buffer(sound.get(), 0) < 0) throw Error("out of memory for the sound");
            av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(sound->extended_data), take);
            sound->pts = audio_pts;
            audio_pts += sound->nb_samples;
            encode(c, audio_stream, sound.get(), sound_packet.get(), kept);
        }
    }

    void write_copied_sound(std::vector<PacketPtr>& packets) {
        for (PacketPtr& p : packets) {
            av_packet_rescale_ts(p.get(), AVRational{1, settings.sample_rate}, audio_stream->time_base);
            p->stream_index = audio_stream->index;
            write_packet(p.get());
        }
        packets.clear();
    }

    void add_sound(SoundBlock& block) {
        if (!audio) return;
        const uint8_t* in[2] = {reinterpret_cast<const uint8_t*>(block.left.data()),
                                reinterpret_cast<const uint8_t*>(block.right.data())};
        const int count = static_cast<int>(block.left.size());
        convert_sound(in, count);
        encode_sound_frames(false, &block.encoded);
    }

    void convert_sound(const uint8_t** in, int count) {
        const int room = swr_get_out_samples(resampler.get(), count);
        if (room <= 0) return;
        if (room > resampled_room) {
            // Both channels in one buffer, grown to the largest block so far.
            av_freep(&resampled[0]);
            if (av_samples_alloc(resampled, nullptr, 2, room, audio->sample_fmt, 0) < 0) {
                throw Error("out of memory for the sound");
            }
            resampled_room = room;
        }
        const int made = swr_convert(resampler.get(), resampled, room, in, count);
        const int stored = made > 0 ? av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(resampled), made) : 0;
        if (made < 0) fail_on(made, "cannot convert the sound for");
        if (stored < made) throw Error("out of memory for the sound");
    }

    void wake_every_stage() {
        room.notify_all();
        work.notify_all();
        ready.notify_all();
        sound_work.notify_all();
    }

    void fail(const std::string& why) {
        {
            std::lock_guard lock(mutex);
            if (!failed) failure = why;
            failed = true;
        }
        wake_every_stage();
    }

    void convert_frames(SwsContext* scaler) {
        for (;;) {
            Slot slot;
            FramePtr picture;
            {
                std::unique_lock lock(mutex);
                // A slot and a picture are taken together, so the frames in
                // conversion always hold the pictures the encoder waits for next.
                work.wait(lock, [this] { return failed || (full_slots.empty() ? input_closed : !free_pictures.empty()); });
                if (failed) return;
                if (full_slots.empty()) break;
                slot = std::move(full_slots.front());
                full_slots.pop_front();
                picture = std::move(free_pictures.back());
                free_pictures.pop_back();
            }
            try {
                convert_picture(scaler, slot, picture.get());
            } catch (const std::exception& e) {
                return fail(e.what());
            }
            {
                std::lock_guard lock(mutex);
                free_slots.push_back(std::move(slot));
                converted.push_back(std::move(picture));
            }
            room.notify_one();
            ready.notify_one();
        }
        {
            std::lock_guard lock(mutex);
            ++converters_done;
        }
        ready.notify_one();
    }

    // The picture of the next frame to encode, once converted, with the sound
    // block of the frame before given back; null when every frame is encoded
    // or a stage failed.
    FramePtr next_picture(std::optional<SoundBlock>& written) {
        std::unique_lock lock(mutex);
        if (written) {
            free_sound.push_back(std::move(*written));
            written.reset();
            room.notify_one();
        }
        for (;;) {
            if (failed) return nullptr;
            const auto next = std::find_if(converted.begin(), converted.end(),
                                           [this](const FramePtr& p) { return p->pts == next_to_encode; });
            if (next != converted.end()) {
                FramePtr picture = std::move(*next);
                converted.erase(next);
                return picture;
            }
            if (converters_done == shape.converters) return nullptr;
            ready.wait(lock);
        }
    }

    // Gives the encoded picture back and takes the sound of its frame, once
    // the sound thread has it (nothing without sound or when a stage failed).
    std::optional<SoundBlock> picture_done(FramePtr picture) {
        std::unique_lock lock(mutex);
        ++next_to_encode;
        free_pictures.push_back(std::move(picture));
        work.notify_one();
        if (!has_sound()) return std::nullopt;
        ready.wait(lock, [this] { return failed || !encoded_sound.empty(); });
        if (failed) return std::nullopt;
        SoundBlock block = std::move(encoded_sound.front());
        encoded_sound.pop_front();
        return block;
    }

    // Each frame's sound goes in after its picture, as one thread doing both
    // would write it, so the file never depends on which thread ran ahead
    // (the muxer's interleaving lets a stream that runs far ahead through early).
    void encode_frames() {
        std::optional<SoundBlock> sound_block;
        for (;;) {
            FramePtr picture = next_picture(sound_block);
            if (!picture) return;
            try {
                encode(video.get(), video_stream, picture.get(), video_packet.get());
            } catch (const std::exception& e) {
                return fail(e.what());
            }
            sound_block = picture_done(std::move(picture));
            if (!sound_block) {
                if (has_sound()) return;  // a stage failed
                continue;
            }
            try {
                for (PacketPtr& p : sound_block->encoded) write_packet(p.get());
                sound_block->encoded.clear();
                write_copied_sound(sound_block->packets);
            } catch (const std::exception& e) {
                return fail(e.what());
            }
        }
    }

    // The sound is resampled and encoded on a thread of its own, so the
    // encoder's thread does little but hand x264 its pictures.
    void encode_sound() {
        for (;;) {
            SoundBlock block;
            {
                std::unique_lock lock(mutex);
                sound_work.wait(lock, [this] { return failed || input_closed || !full_sound.empty(); });
                if (failed || full_sound.empty()) return;
                block = std::move(full_sound.front());
                full_sound.pop_front();
            }
            try {
                add_sound(block);
            } catch (const std::exception& e) {
                return fail(e.what());
            }
            {
                std::lock_guard lock(mutex);
                encoded_sound.push_back(std::move(block));
            }
            ready.notify_one();
        }
    }

    void stop_pipeline() noexcept {
        {
            std::lock_guard lock(mutex);
            input_closed = true;
        }
        wake_every_stage();
        for (std::thread& converter : converters)
            if (converter.joinable()) converter.join();
        if (encoder.joinable()) encoder.join();
        if (sound_encoder.joinable()) sound_encoder.join();
    }

    void throw_if_failed() {
        std::lock_guard lock(mutex);
        if (failed) throw Error(failure);
    }

    void hand_over(host::Frame& frame, const BlockSamples& block, int64_t index) {
        if (frame.size.width != settings.width || frame.size.height != settings.height) throw Error("frame size changed during a video");
        const bool sound = has_sound();
        Slot slot;
        SoundBlock samples;
        {
            std::unique_lock lock(mutex);
            room.wait(lock, [&] { return failed || (!free_slots.empty() && (!sound || !free_sound.empty())); });
            if (failed) throw Error(failure);
            slot = std::move(free_slots.front());
            free_slots.pop_front();
            if (sound) {
                samples = std::move(free_sound.front());
                free_sound.pop_front();
            }
        }
        std::swap(slot.pixels, frame.pixels);
        slot.index = index;
        if (audio) {
            // Blocks overlap when there are more frames than samples a second; each sample is encoded once.
            const int64_t from = std::clamp<int64_t>(sound_end - block.first, 0, std::max(block.count, 0));
            samples.left.assign(block.left + from, block.left + std::max(block.count, 0));
            samples.right.assign(block.right + from, block.right + std::max(block.count, 0));
        }
        sound_end = std::max(sound_end, block.first + block.count);
        // A copied packet goes whole with the first frame that shows any of its samples.
        while (!copied_waiting.empty() &&
               (copied_waiting.front()->pts == AV_NOPTS_VALUE || copied_waiting.front()->pts < sound_end)) {
            samples.packets.push_back(std::move(copied_waiting.front()));
            copied_waiting.pop_front();
        }
        {
            std::lock_guard lock(mutex);
            full_slots.push_back(std::move(slot));
            if (sound) full_sound.push_back(std::move(samples));
        }
        work.notify_one();
        if (sound) sound_work.notify_one();
    }

    void complete() {
        stop_pipeline();
        throw_if_failed();
        encode(video.get(), video_stream, nullptr, video_packet.get());
        if (audio) {
            const int tail = swr_get_out_samples(resampler.get(), 0);
            if (tail > 0) convert_sound(nullptr, 0);
            encode_sound_frames(true);
            encode(audio.get(), audio_stream, nullptr, sound_packet.get());
        }
        const int trailer = av_write_trailer(container);
        if (trailer < 0) fail_on(trailer, "cannot complete");
        const int io_error = container->pb->error;
        if (io_error < 0) fail_on(io_error, "cannot write");
        const int closed = avio_closep(&container->pb);
        if (closed < 0) fail_on(closed, "cannot write");
        staged.commit();
    }
};

void quiet_encoder_environment(bool verbose) {
    // The AV1 library reads its log level from the environment only; a user's own setting wins.
    if (!verbose) setenv("SVT_LOG", "0", 0);
}

VideoSink::VideoSink(const VideoSettings& settings, int converters) : impl_(std::make_unique<Impl>(settings, converters)) {
    impl_->open();
}

VideoSink::~VideoSink() = default;

void VideoSink::copy_packets(const std::vector<std::shared_ptr<const AVPacket>>& packets) {
    if (!impl_->copying_sound) return;
    for (const auto& packet : packets) {
        PacketPtr copy(av_packet_clone(packet.get()));
        if (!copy) throw Error("out of memory for the sound");
        impl_->copied_waiting.push_back(std::move(copy));
    }
}

void VideoSink::write(host::Frame& frame, const BlockSamples& block) {
    Impl& s = *impl_;
    s.hand_over(frame, block, next_index_++);
}

void VideoSink::finish() { impl_->complete(); }

bool VideoSink::has_audio() const { return impl_->audio != nullptr || impl_->copying_sound; }

std::string VideoSink::description() const {
    const Impl& s = *impl_;
    std::string text = std::string(avcodec_get_name(s.video->codec_id)) + " (" + s.video->codec->name + "), " +
                       av_get_pix_fmt_name(s.video->pix_fmt);
    if (is_yuv(s.video->pix_fmt)) text += is_hd(s.settings.width, s.settings.height) ? ", BT.709" : ", BT.601";
    if (s.audio) text += "; " + std::string(s.audio->codec->name) + " " + std::to_string(s.audio->sample_rate) + " Hz";
    else if (s.copying_sound) {
        const AVCodecParameters* sound = s.audio_stream->codecpar;
        text += "; " + std::string(avcodec_get_name(sound->codec_id)) + " " + std::to_string(sound->sample_rate) + " Hz, copied";
    } else text += "; no sound";
    return text;
}

}  // namespace kivo::kviz
