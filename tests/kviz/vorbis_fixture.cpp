/*
 * Encodes stereo sound with libvorbis once, lays the same packets out as two Ogg streams with
 * libogg, and reads such streams back from memory. The encoder's packets are copied out before it
 * is cleared, so write_stream can run twice on identical input. Decoding goes through
 * libvorbisfile with callbacks over a string, and ffmpeg_opens feeds FFmpeg in a similar way, so
 * no file on disk is involved.
 */
#include "vorbis_fixture.h"

#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavformat/avformat.h>
}

namespace kivo::test {

namespace {

constexpr float kQuality = 0.3f;
constexpr int kSerial = 0x5eed;

// An encoded packet, kept so that both streams carry the very same bytes.
struct Packet {
    std::vector<unsigned char> bytes;
    ogg_int64_t granule = 0;
    bool last = false;
};

// Copies the bytes, since libvorbis owns the packet's memory and reuses it for later blocks.
Packet kept(const ogg_packet& p) { return {{p.packet, p.packet + p.bytes}, p.granulepos, p.e_o_s != 0}; }

// Only number 0 is marked as the start of the stream, so an identification header written again as
// number 3 is not.
void put(ogg_stream_state& os, const Packet& packet, ogg_int64_t number) {
    ogg_packet p{};
    p.packet = const_cast<unsigned char*>(packet.bytes.data());
    p.bytes = long(packet.bytes.size());
    p.b_o_s = number == 0;
    p.e_o_s = packet.last;
    p.granulepos = packet.granule;
    p.packetno = number;
    ogg_stream_packetin(&os, &p);
}

void append_pages(ogg_stream_state& os, std::string& out, bool flush) {
    ogg_page page;
    while (flush ? ogg_stream_flush(&os, &page) : ogg_stream_pageout(&os, &page)) {
        out.append(reinterpret_cast<const char*>(page.header), size_t(page.header_len));
        out.append(reinterpret_cast<const char*>(page.body), size_t(page.body_len));
    }
}

// Identification header on a page of its own, then the comment and setup
// headers, then (when repeated) all three again before the sound: the layout
// of the files FFmpeg refuses.
std::string write_stream(const std::vector<Packet>& headers, const std::vector<Packet>& sound, bool repeat) {
    ogg_stream_state os;
    ogg_stream_init(&os, kSerial);
    std::string out;
    ogg_int64_t number = 0;
    put(os, headers[0], number++);
    append_pages(os, out, true);
    put(os, headers[1], number++);
    put(os, headers[2], number++);
    append_pages(os, out, true);
    // Not flushed by themselves, so the repeated headers can share a page with the first sound,
    // which is then numbered from 6 instead of 3.
    if (repeat)
        for (const Packet& header : headers) put(os, header, number++);
    for (const Packet& packet : sound) {
        put(os, packet, number++);
        append_pages(os, out, false);
    }
    append_pages(os, out, true);
    ogg_stream_clear(&os);
    return out;
}

// Refers to the caller's string, which must outlive it. `at` never passes the end, so the size
// left cannot wrap.
struct MemoryBytes {
    const std::string& bytes;
    size_t at = 0;
};

// Follows fread: whole items only, counted in items. With 10 bytes left, a request for ten items
// of 4 gives 2 and moves `at` by 8.
size_t read_memory(void* to, size_t size, size_t count, void* source) {
    auto& in = *static_cast<MemoryBytes*>(source);
    const size_t n = std::min(size * count, in.bytes.size() - in.at) / size;
    std::memcpy(to, in.bytes.data() + in.at, n * size);
    in.at += n * size;
    return n;
}

int seek_memory(void* source, ogg_int64_t offset, int whence) {
    auto& in = *static_cast<MemoryBytes*>(source);
    const ogg_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? ogg_int64_t(in.at) : ogg_int64_t(in.bytes.size());
    // The end itself is allowed, since libvorbisfile seeks there to find the length; a refused
    // seek leaves the position alone.
    if (base + offset < 0 || base + offset > ogg_int64_t(in.bytes.size())) return -1;
    in.at = size_t(base + offset);
    return 0;
}

long tell_memory(void* source) { return long(static_cast<MemoryBytes*>(source)->at); }

}  // namespace

// The length is taken from `left`, so `right` must hold at least as many samples.
VorbisStreams encode_vorbis(const std::vector<float>& left, const std::vector<float>& right, int32_t rate) {
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, 2, rate, kQuality) != 0) throw std::runtime_error("vorbis_encode_init_vbr failed");
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_packet id, comment, setup;
    vorbis_analysis_headerout(&vd, &vc, &id, &comment, &setup);
    const std::vector<Packet> headers = {kept(id), kept(comment), kept(setup)};
    std::vector<Packet> sound;
    constexpr size_t kPiece = 1024;
    for (size_t at = 0;; at += kPiece) {
        // 2500 samples go in as 1024, 1024, 452 and then 0, the last turn marking the end.
        const size_t n = at < left.size() ? std::min(kPiece, left.size() - at) : 0;
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&vd, int(n));
            std::memcpy(buffer[0], left.data() + at, n * sizeof(float));
            std::memcpy(buffer[1], right.data() + at, n * sizeof(float));
        }
        vorbis_analysis_wrote(&vd, int(n));  // 0 at the end: the last packet follows
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet p;
            while (vorbis_bitrate_flushpacket(&vd, &p) == 1) sound.push_back(kept(p));
        }
        // Tested after the drain, because the closing 0 is what releases the last packets.
        if (n == 0) break;
    }
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return {write_stream(headers, sound, false), write_stream(headers, sound, true)};
}

DecodedVorbis decode_vorbis(const std::string& stream) {
    MemoryBytes in{stream};
    OggVorbis_File vf;
    const ov_callbacks callbacks{read_memory, seek_memory, nullptr, tell_memory};
    if (ov_open_callbacks(&in, &vf, nullptr, 0, callbacks) != 0) throw std::runtime_error("libvorbisfile refused the stream");
    DecodedVorbis out;
    for (;;) {
        float** planes = nullptr;
        int link = 0;
        const long got = ov_read_float(&vf, &planes, 4096, &link);
        // A hole is a gap in the data and decoding can go on; 0 is the end, and any other error
        // stops with what was decoded so far.
        if (got == OV_HOLE) continue;
        if (got <= 0) break;
        // The planes belong to the decoder and last only until the next read; the stream must have
        // two channels.
        out.left.insert(out.left.end(), planes[0], planes[0] + got);
        out.right.insert(out.right.end(), planes[1], planes[1] + got);
    }
    ov_clear(&vf);
    return out;
}

bool ffmpeg_opens(const std::string& bytes) {
    AVFormatContext* format = avformat_alloc_context();
    struct Reader {
        const std::string& bytes;
        size_t at = 0;
    } reader{bytes};
    // The buffer comes from av_malloc because FFmpeg may free or replace it. With no seek callback
    // the demuxer can only read forwards.
    AVIOContext* io = avio_alloc_context(static_cast<uint8_t*>(av_malloc(4096)), 4096, 0, &reader,
                                         [](void* opaque, uint8_t* to, int wanted) -> int {
                                             auto& r = *static_cast<Reader*>(opaque);
                                             const size_t n = std::min(size_t(wanted), r.bytes.size() - r.at);
                                             if (n == 0) return AVERROR_EOF;
                                             std::memcpy(to, r.bytes.data() + r.at, n);
                                             r.at += n;
                                             return int(n);
                                         },
                                         nullptr, nullptr);
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    bool opened = avformat_open_input(&format, nullptr, nullptr, nullptr) == 0;
    if (opened) {
        opened = avformat_find_stream_info(format, nullptr) >= 0;
        avformat_close_input(&format);
    }
    // Custom I/O stays with the caller, so closing the input leaves it alone. The buffer is freed
    // through `io`, which may hold another one by now; a failed open has already freed `format`
    // itself.
    av_freep(&io->buffer);
    avio_context_free(&io);
    return opened;
}

}  // namespace kivo::test
