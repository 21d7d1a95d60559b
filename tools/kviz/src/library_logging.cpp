/*
 * Sends FFmpeg's log lines to stderr under kviz's prefix or drops them, with one switch that also
 * governs verbose_note.
 */
#include "kviz/library_logging.h"

#include <cstdarg>
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

namespace kivo::kviz {

namespace {

bool verbose_now = false;

extern "C" void silent(void*, int, const char*, va_list) {}

// Each library line on stderr with kviz's prefix, at FFmpeg's informational level and below.
extern "C" void to_stderr(void* context, int level, const char* format, va_list arguments) {
    // FFmpeg's level numbers rise with detail, so a greater number is chattier.
    if (level > AV_LOG_INFO) return;
    // FFmpeg may log one line in several calls; this carries over whether the last ended it, so
    // the prefix appears once.
    static int at_line_start = 1;
    char line[1024];
    const bool starts = at_line_start != 0;
    av_log_format_line2(context, level, format, arguments, line, sizeof line, &at_line_start);
    std::fprintf(stderr, "%s%s", starts ? "kviz: ffmpeg: " : "", line);
}

}  // namespace

void route_library_logging(bool verbose) {
    verbose_now = verbose;
    av_log_set_callback(verbose ? to_stderr : silent);
}

void verbose_note(const std::string& line) {
    if (verbose_now) std::fprintf(stderr, "kviz: %s\n", line.c_str());
}

}  // namespace kivo::kviz
