/*
 * Reads a media file back through FFmpeg in three ways: what its streams declare, the raw bytes of
 * its sound packets, and its pictures as RGBA. Each public call opens the file afresh and walks
 * its packets once from the start. The facts come from stream parameters and packet timestamps
 * without decoding; only the picture functions run a decoder. A file that cannot be opened throws
 * std::runtime_error.
 */
#include "video_probe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace kivo::test {

namespace {

struct Input {
    AVFormatContext* context = nullptr;
    explicit Input(const std::filesystem::path& file) {
        av_log_set_level(AV_LOG_QUIET);
        if (avformat_open_input(&context, file.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(context, nullptr) < 0) {
            throw std::runtime_error("cannot read video " + file.string());
        }
    }
    // Stream and codec parameter pointers belong to the context and die with it, so they may be
    // used only while the Input is in scope.
    ~Input() { avformat_close_input(&context); }
};

// Each stream counts in its own time base, so ticks of two streams compare only once in seconds:
// 1024 ticks at 1/48000 are 0.0213 s.
double seconds_of(const AVStream* s, int64_t ticks) { return double(ticks) * av_q2d(s->time_base); }

}  // namespace

VideoFacts probe_video(const std::filesystem::path& file) {
    Input in(file);
    VideoFacts facts;
    facts.format = in.context->iformat->name;
    // A stream that is not there gives a negative index, which matches no packet below, and its
    // facts keep their defaults.
    const int video = av_find_best_stream(in.context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = av_find_best_stream(in.context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (video >= 0) {
        const AVCodecParameters* p = in.context->streams[video]->codecpar;
        facts.video_codec = avcodec_get_name(p->codec_id);
        const char* pix = av_get_pix_fmt_name(AVPixelFormat(p->format));
        facts.pix_fmt = pix != nullptr ? pix : "";
        facts.colour_space = av_color_space_name(p->color_space);
        facts.colour_range = av_color_range_name(p->color_range);
        facts.colour_primaries = av_color_primaries_name(p->color_primaries);
        facts.colour_transfer = av_color_transfer_name(p->color_trc);
    }
    if (audio >= 0) facts.audio_codec = avcodec_get_name(in.context->streams[audio]->codecpar->codec_id);
    // A stream lasts from its first packet's start to its last packet's end.
    struct Span {
        // The extremes start inverted so the first timed packet sets both; without one, end stays
        // below first and the duration stays 0.
        int64_t first = INT64_MAX;
        int64_t end = INT64_MIN;
    } spans[2];
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(in.context, packet) >= 0) {
        const int which = packet->stream_index == video ? 0 : packet->stream_index == audio ? 1 : -1;
        const int64_t start = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (which == 0) ++facts.video_frames;
        if (which >= 0 && start != AV_NOPTS_VALUE) {
            // Packets come in decoding order, so timestamps may jump back: starts 0, 3, 1, 2 of
            // duration 1 still give first 0 and end 4.
            spans[which].first = std::min(spans[which].first, start);
            spans[which].end = std::max(spans[which].end, start + packet->duration);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (video >= 0 && spans[0].end > spans[0].first) facts.video_seconds = seconds_of(in.context->streams[video], spans[0].end - spans[0].first);
    if (audio >= 0 && spans[1].end > spans[1].first) {
        // Length and end differ when the first packet does not start at zero: from -1024 to 48000
        // at 1/48000 is 1.0213 s long but ends at 1.0 s.
        facts.audio_seconds = seconds_of(in.context->streams[audio], spans[1].end - spans[1].first);
        facts.audio_end_seconds = seconds_of(in.context->streams[audio], spans[1].end);
    }
    return facts;
}

std::vector<std::string> audio_packets(const std::filesystem::path& file) {
    Input in(file);
    const int audio = av_find_best_stream(in.context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audio < 0) throw std::runtime_error("no sound stream in " + file.string());
    std::vector<std::string> packets;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(in.context, packet) >= 0) {
        if (packet->stream_index == audio) packets.emplace_back(reinterpret_cast<const char*>(packet->data), size_t(packet->size));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return packets;
}

namespace {

// The frames up to `last` (all when negative) decoded and converted to RGBA
// with the matrix and range the stream is tagged with, as a player does.
std::vector<std::vector<uint8_t>> decode_frames(const std::filesystem::path& file, int64_t last) {
    Input in(file);
    const int video = av_find_best_stream(in.context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) throw std::runtime_error("no video stream in " + file.string());
    const AVCodecParameters* p = in.context->streams[video]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(p->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, p);
    if (avcodec_open2(decoder, codec, nullptr) < 0) throw std::runtime_error("cannot decode " + file.string());
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<std::vector<uint8_t>> frames;
    // `last` is an index, so 0 stops after one frame; a negative one never stops early.
    const auto done = [&] { return last >= 0 && int64_t(frames.size()) > last; };
    auto take = [&]() {
        while (!done() && avcodec_receive_frame(decoder, frame) >= 0) {
            const int w = frame->width, h = frame->height;
            SwsContext* sws = sws_getContext(w, h, AVPixelFormat(frame->format), w, h, AV_PIX_FMT_RGBA,
                                             SWS_BILINEAR, nullptr, nullptr, nullptr);
            // Any tag but BT.709, an unspecified one included, is read as BT.601.
            const int matrix = frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601;
            // The output is full range whatever the source; 0 and 1 << 16 are neutral brightness,
            // contrast and saturation in 16.16 fixed point.
            sws_setColorspaceDetails(sws, sws_getCoefficients(matrix), frame->color_range == AVCOL_RANGE_JPEG,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
            std::vector<uint8_t>& rgba = frames.emplace_back(size_t(w) * size_t(h) * 4);
            uint8_t* planes[1] = {rgba.data()};
            const int strides[1] = {w * 4};
            sws_scale(sws, frame->data, frame->linesize, 0, h, planes, strides);
            sws_freeContext(sws);
        }
    };
    while (!done() && av_read_frame(in.context, packet) >= 0) {
        if (packet->stream_index == video) avcodec_send_packet(decoder, packet);
        av_packet_unref(packet);
        take();
    }
    // A null packet ends the input and makes the decoder hand over frames it held back for
    // reordering; without it the last ones could be missing.
    avcodec_send_packet(decoder, nullptr);
    take();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    return frames;
}

}  // namespace

// Decodes and keeps every frame from 0 to `index` to return the last, and gives an empty vector
// when the video is shorter. `index` must not be negative, which decode_frames takes to mean all
// frames.
std::vector<uint8_t> decode_rgba(const std::filesystem::path& file, int64_t index) {
    std::vector<std::vector<uint8_t>> frames = decode_frames(file, index);
    return int64_t(frames.size()) > index ? std::move(frames[size_t(index)]) : std::vector<uint8_t>{};
}

std::vector<std::vector<uint8_t>> decode_all_rgba(const std::filesystem::path& file) { return decode_frames(file, -1); }

}  // namespace kivo::test
