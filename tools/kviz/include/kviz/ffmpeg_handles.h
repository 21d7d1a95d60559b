// Owning handles for the FFmpeg objects kviz makes, each freed by its library's own call.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace kivo::kviz {

struct CodecContextFree {
    // FFmpeg's call wants the pointer's address so it can null it; the by-value parameter supplies
    // one.
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    // Drops this packet's reference to its data first, so a buffer shared with another packet
    // survives.
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerFree {
    // Takes the pointer itself, so nothing is nulled.
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct InputClose {
    // Closes the input too, but an AVIOContext supplied by the caller stays theirs to free
    // afterwards.
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFree>;
using InputFormatPtr = std::unique_ptr<AVFormatContext, InputClose>;

}  // namespace kivo::kviz
