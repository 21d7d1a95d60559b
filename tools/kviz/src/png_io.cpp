/*
 * Writes RGBA pixels to PNG files and reads PNG files back as 8-bit RGBA through libpng. The two
 * public functions own the file, the libpng structs and the buffers, while encode, decode_header
 * and decode_rows each set their own jump target and turn a libpng error into false. The error
 * handler leaves its message in a PngFailure, which the public function puts into an Error once
 * the structs are destroyed. Output goes to a staged temporary path and is committed only after a
 * clean flush and close.
 */
#include "kviz/png_io.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "kviz/error.h"
#include "kviz/output_file.h"

namespace kivo::kviz {

namespace fs = std::filesystem;

namespace {

// Frames are many and large: a light compression level writes them several
// times faster than the default for files only slightly bigger.
constexpr int kCompressionLevel = 3;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// libpng reports errors by longjmp. Its message goes to a fixed buffer, and
// each function that calls into libpng below holds no C++ object across setjmp.
struct PngFailure {
    char message[256] = {};
};

// Must not return, as libpng does not expect to carry on after an error. The jump lands in the
// setjmp of the helper that is running; snprintf cuts a longer message to 255 characters.
[[noreturn]] void png_error_handler(png_structp png, png_const_charp message) {
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    if (failure != nullptr) std::snprintf(failure->message, sizeof failure->message, "%s", message);
    png_longjmp(png, 1);
}

void png_warning_handler(png_structp, png_const_charp) {}

bool encode(png_structp png, png_infop info, FILE* out, int32_t width, int32_t height, const uint8_t* rgba) {
    // The first pass gets 0; a libpng error in any call below comes back here with 1.
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_init_io(png, out);
    png_set_compression_level(png, kCompressionLevel);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The offset is worked out in size_t, because the product of row, width and 4 can outgrow 32
    // bits.
    for (int32_t y = 0; y < height; ++y) png_write_row(png, rgba + size_t(y) * size_t(width) * 4);
    png_write_end(png, nullptr);
    return true;
}

bool decode_header(png_structp png, png_infop info, FILE* in, png_uint_32* width, png_uint_32* height) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_init_io(png, in);
    // read_png has already consumed the 8 signature bytes; without this libpng would look for them
    // in what follows.
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    // Whatever the stored form, hand back 8-bit RGBA.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // Comes after the conversions above, so that the info describes the converted rows of width *
    // 4 bytes.
    png_read_update_info(png, info);
    *width = png_get_image_width(png, info);
    *height = png_get_image_height(png, info);
    return true;
}

// Split from decode_header so that the caller can allocate the pixels and row pointers between the
// two, outside any setjmp.
bool decode_rows(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

std::string reason(const PngFailure& failure) { return failure.message[0] != 0 ? failure.message : "libpng failed"; }

}  // namespace

void write_png(const fs::path& file, int32_t width, int32_t height, const uint8_t* rgba, bool force) {
    StagedFile staged(file, force);
    std::unique_ptr<FILE, FileCloser> out(std::fopen(staged.temp_path().c_str(), "wb"));
    if (!out) throw Error("cannot write '" + file.string() + "': " + std::strerror(errno));
    PngFailure failure;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, png_error_handler, png_warning_handler);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // Cleared so that a value left by an earlier call is not reported as the reason for a failed
    // write.
    errno = 0;
    const bool encoded = info != nullptr && encode(png, info, out.get(), width, height, rgba);
    png_destroy_write_struct(&png, &info);
    // libpng's own word for a failed write is "Write Error"; the C library's reason says more.
    if (!encoded && std::ferror(out.get()) != 0 && errno != 0) throw Error(write_failure(file, errno));
    if (!encoded) throw Error("cannot write '" + file.string() + "': " + reason(failure));
    const bool flushed = std::fflush(out.get()) == 0 && std::ferror(out.get()) == 0;
    // Saved now because fclose may overwrite errno.
    const int flush_error = errno;
    // release() keeps FileCloser from closing the file a second time. fclose stands first in the
    // condition, so it runs even when the flush failed.
    if (std::fclose(out.release()) != 0 || !flushed) throw Error(write_failure(file, flushed ? errno : flush_error));
    staged.commit();
}

RgbaImage read_png(const fs::path& file) {
    std::unique_ptr<FILE, FileCloser> in(std::fopen(file.c_str(), "rb"));
    if (!in) throw Error("cannot read '" + file.string() + "': " + std::strerror(errno));
    png_byte signature[8] = {};
    if (std::fread(signature, 1, sizeof signature, in.get()) != sizeof signature || png_sig_cmp(signature, 0, 8) != 0) {
        throw Error("'" + file.string() + "' is not a PNG file");
    }
    PngFailure failure;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, png_error_handler, png_warning_handler);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    RgbaImage image;
    bool decoded = info != nullptr && decode_header(png, info, in.get(), &width, &height);
    if (decoded) {
        image = RgbaImage(int32_t(width), int32_t(height));
        std::vector<png_bytep> rows(height);
        // At width 640, row 2 starts at byte 2 * 640 * 4 = 5120.
        for (size_t y = 0; y < rows.size(); ++y) rows[y] = image.pixels.data() + y * size_t(width) * 4;
        decoded = decode_rows(png, rows.data());
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!decoded) throw Error("cannot read '" + file.string() + "': " + reason(failure));
    return image;
}

}  // namespace kivo::kviz
