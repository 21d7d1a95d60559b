/*
 * Reads a cover picture, decodes it with FFmpeg and scales it to fill a given area. The bytes, not
 * the file name, decide the format, and the size in the header is checked before any decoding so
 * that an oversized picture is refused early. decode_picture yields opaque RGBA, which
 * scale_to_cover then crops around the middle and resizes; both hand the pixel work to scale_into.
 * Unusable input is reported as a UsageError naming the picture's origin.
 */
#include "kviz/cover_picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

#include "kviz/error.h"
#include "kviz/ffmpeg_handles.h"

namespace kivo::kviz {

namespace fs = std::filesystem;

namespace {

// A picture file larger than this is not read at all: the largest picture
// decoded holds far fewer bytes even uncompressed.
constexpr int64_t kMaxPictureFileBytes = kMaxCoverPixels * 4 + (int64_t{1} << 20);

struct Dimensions {
    int64_t width = 0;
    int64_t height = 0;
};

// A codec of AV_CODEC_ID_NONE means the bytes matched no known signature. An empty size is not an
// error: decoding still goes ahead, bounded by the decoder's own pixel limit.
struct PictureKind {
    AVCodecID codec = AV_CODEC_ID_NONE;
    std::optional<Dimensions> size;  // from the header, when it could be read
};

// These byte readers do no bounds checks of their own, so callers must first make sure that b is
// long enough.
uint32_t big16(std::string_view b, size_t at) { return uint32_t(uint8_t(b[at])) << 8 | uint8_t(b[at + 1]); }
uint32_t big32(std::string_view b, size_t at) { return big16(b, at) << 16 | big16(b, at + 2); }
uint32_t little(std::string_view b, size_t at, int bytes) {
    uint32_t value = 0;
    // Starts at the last byte, the most significant one: 7F 02 00 becomes 0x00027F, which is 639.
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | uint8_t(b[at + size_t(i)]);
    return value;
}

// Walks the marker segments until one that carries the frame size. Returns nothing if the bytes
// end first or a segment does not start with 0xFF.
std::optional<Dimensions> jpeg_size(std::string_view b) {
    // Skips the two-byte start-of-image marker that kind_of has already matched.
    size_t at = 2;
    while (at + 4 <= b.size()) {
        if (uint8_t(b[at]) != 0xFF) return std::nullopt;
        const uint8_t marker = uint8_t(b[at + 1]);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // These markers stand alone with no length field, so reading one would misplace the walk.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2;
            continue;
        }
        const uint32_t length = big16(b, at + 2);
        // C4, C8 and CC lie in the range of the frame headers but are not frame headers
        // themselves, so their bytes hold no picture size.
        const bool frame_header = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame_header) {
            if (at + 9 > b.size()) return std::nullopt;
            // Height is stored before width, after the marker, the length and one byte of sample
            // precision.
            return Dimensions{big16(b, at + 7), big16(b, at + 5)};
        }
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16
        // puts the next at 20. Even a length of 0 moves forward, so the loop ends.
        at += 2 + length;
    }
    return std::nullopt;
}

// The first chunk's name sits at 12 and its data at 20, and each of the three kinds stores the
// size differently. The 30-byte minimum covers the furthest read below.
std::optional<Dimensions> webp_size(std::string_view b) {
    if (b.size() < 30) return std::nullopt;
    const std::string_view chunk = b.substr(12, 4);
    // The extended header stores each side less one in 24 bits, so a stored 639 means 640.
    if (chunk == "VP8X") return Dimensions{int64_t(little(b, 24, 3)) + 1, int64_t(little(b, 27, 3)) + 1};
    if (chunk == "VP8L") {
        // Past a signature byte, two 14-bit fields are packed back to back, width in the low bits,
        // again each less one.
        const uint32_t bits = little(b, 21, 4);
        return Dimensions{int64_t(bits & 0x3FFF) + 1, int64_t((bits >> 14) & 0x3FFF) + 1};
    }
    // Here the sides are stored as they are; the mask drops the two upper bits, which hold a
    // scaling hint.
    if (chunk == "VP8 ") return Dimensions{little(b, 26, 2) & 0x3FFF, little(b, 28, 2) & 0x3FFF};
    return std::nullopt;
}

PictureKind kind_of(std::string_view b) {
    // The length test comes first because it covers the size fields at 16 and 20, and IHDR must be
    // the first chunk for those offsets to hold.
    if (b.size() >= 24 && b.substr(0, 8) == "\x89PNG\r\n\x1a\n" && b.substr(12, 4) == "IHDR") {
        return {AV_CODEC_ID_PNG, Dimensions{big32(b, 16), big32(b, 20)}};
    }
    if (b.size() >= 4 && uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xD8 && uint8_t(b[2]) == 0xFF) {
        return {AV_CODEC_ID_MJPEG, jpeg_size(b)};
    }
    if (b.size() >= 16 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return {AV_CODEC_ID_WEBP, webp_size(b)};
    return {};
}

// Scales (and converts) `width` x `height` pixels at `planes` into `out`, whole.
void scale_into(const uint8_t* const planes[], const int strides[], int width, int height, AVPixelFormat format,
                RgbaImage& out, const std::string& what) {
    ScalerPtr scaler(sws_getContext(width, height, format, out.width, out.height,
                                                                  AV_PIX_FMT_RGBA, SWS_BICUBIC | SWS_ACCURATE_RND,
                                                                  nullptr, nullptr, nullptr));
    if (!scaler) throw UsageError(what + " is in a pixel format the scaler cannot take");
    uint8_t* dst[4] = {out.pixels.data(), nullptr, nullptr, nullptr};
    // RGBA is packed, so only the first plane is used, with 4 bytes per pixel and no padding
    // between rows.
    const int dst_stride[4] = {out.width * 4, 0, 0, 0};
    sws_scale(scaler.get(), planes, strides, 0, height, dst, dst_stride);
}

}  // namespace

EncodedPicture read_picture_file(const fs::path& file) {
    const std::string what = "cover '" + file.string() + "'";
    std::error_code ec;
    if (!fs::exists(file, ec)) throw UsageError(what + " does not exist");
    if (fs::is_directory(file, ec)) throw UsageError(what + " is a folder, not a picture");
    const auto size = fs::file_size(file, ec);
    // Checked before reading so that a huge file never reaches memory. If the size cannot be had,
    // the read is tried anyway.
    if (!ec && size > uint64_t(kMaxPictureFileBytes)) {
        throw UsageError(what + " is " + std::to_string(size >> 20) + " MB, too large for a picture of at most " +
                         std::to_string(kMaxCoverPixels / 1'000'000) + " megapixels");
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in && !in.eof()) throw UsageError("cannot read " + what);
    // The contents are not judged here: an empty file passes, and decode_picture then refuses it
    // as an unknown format.
    return {bytes.str(), what};
}

RgbaImage decode_picture(const EncodedPicture& picture) {
    const std::string& what = picture.origin;
    const PictureKind kind = kind_of(picture.bytes);
    if (kind.codec == AV_CODEC_ID_NONE) throw UsageError(what + " is not a PNG, JPEG or WebP picture");
    if (kind.size) {
        const Dimensions d = *kind.size;
        if (d.width < 1 || d.height < 1) throw UsageError(what + " is damaged: its header gives no size");
        // The side tests must precede the product: a PNG header can claim nearly 2^32 on each
        // side, and multiplying those would overflow int64_t.
        if (d.width > kMaxCoverSide || d.height > kMaxCoverSide || d.width * d.height > kMaxCoverPixels) {
            throw UsageError(what + " is " + std::to_string(d.width) + "x" + std::to_string(d.height) +
                             ", larger than the " + std::to_string(kMaxCoverPixels / 1'000'000) +
                             " megapixels (and " + std::to_string(kMaxCoverSide) + " on a side) kviz decodes");
        }
    }
    const AVCodec* codec = avcodec_find_decoder(kind.codec);
    if (codec == nullptr) throw UsageError(what + ": this build of FFmpeg has no " + avcodec_get_name(kind.codec) + " decoder");
    CodecContextPtr context(avcodec_alloc_context3(codec));
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!context || !packet || !frame) throw std::bad_alloc();
    // The decoder's own bound, should the header have hidden the size.
    context->max_pixels = kMaxCoverPixels;
    context->thread_count = 1;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) throw UsageError(what + " cannot be decoded");
    // The bytes are copied because FFmpeg's decoders may read a little past the end of their
    // input, and av_new_packet allocates the padding for that.
    if (av_new_packet(packet.get(), static_cast<int>(picture.bytes.size())) < 0) throw std::bad_alloc();
    std::memcpy(packet->data, picture.bytes.data(), picture.bytes.size());
    int code = avcodec_send_packet(context.get(), packet.get());
    // The null packet tells the decoder that no more input follows, so that it gives out a frame
    // it might otherwise hold back.
    if (code >= 0) code = avcodec_send_packet(context.get(), nullptr);
    if (code >= 0 || code == AVERROR_EOF) code = avcodec_receive_frame(context.get(), frame.get());
    if (code < 0 || frame->width < 1 || frame->height < 1) throw UsageError(what + " is damaged and cannot be decoded");

    RgbaImage out(frame->width, frame->height);
    scale_into(frame->data, frame->linesize, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), out, what);
    // Opaque: what shows through a transparent part is black.
    for (size_t i = 0; i < out.pixels.size(); i += 4) {
        const unsigned a = out.pixels[i + 3];
        if (a == 255) continue;
        // Adding 127 rounds to nearest: 200 at alpha 128 is (25600 + 127) / 255 = 100.
        for (size_t k = 0; k < 3; ++k) out.pixels[i + k] = uint8_t((out.pixels[i + k] * a + 127) / 255);
        out.pixels[i + 3] = 255;
    }
    return out;
}

// Fills the whole area without distortion, cutting off what does not fit. Both width and height
// must be positive, as each can be a divisor.
RgbaImage scale_to_cover(const RgbaImage& picture, int32_t width, int32_t height) {
    RgbaImage out(width, height);
    // The middle of the picture with the area's shape: all its height for an
    // area wider than the picture's shape, all its width otherwise.
    int64_t crop_w = picture.width;
    int64_t crop_h = picture.height;
    // Compares the two shapes by cross-multiplying, in 64 bits, so no rounding affects the choice.
    // For 4000x3000 into 1920x1080, 4320000 is not above 5760000, so the full width stays and
    // crop_h becomes 2250, with y = 375.
    if (int64_t(picture.width) * height > int64_t(width) * picture.height) {
        // The minimum of 1 keeps a very flat picture from rounding to an empty crop.
        crop_w = std::max<int64_t>(1, (int64_t(picture.height) * width + height / 2) / height);
    } else {
        crop_h = std::max<int64_t>(1, (int64_t(picture.width) * height + width / 2) / width);
    }
    const int64_t x = (picture.width - crop_w) / 2;
    const int64_t y = (picture.height - crop_h) / 2;
    const uint8_t* planes[4] = {picture.pixels.data() + (size_t(y) * size_t(picture.width) + size_t(x)) * 4, nullptr, nullptr,
                                nullptr};
    // The stride remains that of the full picture, not the crop, so each step lands on the same
    // column one row down.
    const int strides[4] = {picture.width * 4, 0, 0, 0};
    scale_into(planes, strides, int(crop_w), int(crop_h), AV_PIX_FMT_RGBA, out, "the picture");
    return out;
}

}  // namespace kivo::kviz
