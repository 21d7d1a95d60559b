/*
 * Appends formatted lines to a trace file, reduces a frame's bytes to one number that a trace can
 * record, and reads the trace file's path from the environment.
 */
#include "kivo/trace_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kivo::host {

TraceLog::TraceLog(const std::filesystem::path& file) {
    // The narrow form, so the same call builds where paths are wide.
    out_ = std::fopen(file.string().c_str(), "a");
    if (out_ == nullptr)
        throw std::runtime_error("cannot write the trace file '" + file.string() + "': " + std::strerror(errno));
    // The buffer must be set before anything else is done with the stream, and must outlive it;
    // the destructor closes the stream in its body, before the members go.
    std::setvbuf(out_, buffer_, _IOFBF, sizeof buffer_);
}

TraceLog::~TraceLog() {
    if (out_ != nullptr) std::fclose(out_);
}

void TraceLog::line(const char* format, ...) const {
    if (out_ == nullptr) return;
    char text[kLongestLine];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the whole text would need, so a long line is cut. Were
    // kLongestLine 100, at most 98 characters would be kept and the newline would take index 98.
    const int length = std::vsnprintf(text, sizeof text - 1, format, args);
    va_end(args);
    if (length < 0) return;
    size_t size = std::min(size_t(length), sizeof text - 2);
    text[size++] = '\n';
    // One write per line, so lines of writers sharing the file never interleave.
    std::fwrite(text, 1, size, out_);
    std::fflush(out_);
}

// 64-bit FNV-1a: the xor comes before the multiply, which wraps modulo 2^64. Changing the order
// would change every checksum; zero bytes give the starting value.
uint64_t frame_checksum(const uint8_t* bytes, size_t count) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < count; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::filesystem::path trace_file_from_environment() {
    const char* file = std::getenv(kTraceVariable);
    return file != nullptr ? std::filesystem::path(file) : std::filesystem::path();
}

}  // namespace kivo::host
