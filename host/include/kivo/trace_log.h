// A host's trace: a line for each thing a test or a user needs to see to tell
// what a plug-in was given, above all every kivo_viz_init, so that a restart
// nobody asked for shows. Off unless a file is named; several writers may share
// one file, as each line goes out whole in one write. Writing a line allocates
// nothing, so a host may trace from its render loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace kivo::host {

// The variable that names the trace file of a host that has no option of its own for it.
inline constexpr const char* kTraceVariable = "KIVO_VIZ_TRACE";

class TraceLog {
public:
    TraceLog() = default;  // off
    // Appends to `file`; throws std::runtime_error when it cannot be opened.
    explicit TraceLog(const std::filesystem::path& file);
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;
    ~TraceLog();

    bool enabled() const { return out_ != nullptr; }
    // One line, printf-style, the newline added. Nothing when off.
    void line(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    // Longer lines are cut: a trace line names a plug-in, a size and a few numbers.
    static constexpr size_t kLongestLine = 1024;

private:
    std::FILE* out_ = nullptr;
    char buffer_[kLongestLine];  // the file's own, so that no write allocates one
};

// A checksum of a frame's pixels (64-bit FNV-1a), written in the traces so
// that a frame a host drew can be matched against `kviz render`'s.
uint64_t frame_checksum(const uint8_t* bytes, size_t count);

// The file named by KIVO_VIZ_TRACE, or an empty path when it is unset or empty.
std::filesystem::path trace_file_from_environment();

}  // namespace kivo::host
