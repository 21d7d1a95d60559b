/*
 * Records what a visualiser received and drew in two independent, optional files: raw samples
 * through a file descriptor and text lines through a TraceLog. from_environment opens whichever
 * are asked for, and the calls for a file that is off return without writing. The object moves but
 * does not copy, so a single owner closes the descriptor.
 */
#include "trace_seam.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "kivo/stereo_block.h"

namespace kivo::kodi_viz {

namespace {

constexpr size_t kFramesPerWrite = 1024;

void write_all(int descriptor, const void* data, size_t bytes) {
    const auto* at = static_cast<const char*>(data);
    // write may take only part of the data, so the loop goes on from where it stopped; a call
    // interrupted by a signal is tried again.
    while (bytes > 0) {
        const ssize_t wrote = ::write(descriptor, at, bytes);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;  // a test seam: a full disk shows as missing samples
        at += wrote;
        bytes -= size_t(wrote);
    }
}

}  // namespace

TraceSeam TraceSeam::from_environment(void (*warn)(const std::string&)) {
    TraceSeam seam;
    if (const char* file = std::getenv(kKodiTraceVariable); file != nullptr && *file != '\0') {
        // Caught here, so that a trace that fails to open still leaves the samples file its
        // chance.
        try {
            seam.trace_ = std::make_unique<host::TraceLog>(file);
        } catch (const std::exception& e) {
            warn(std::string(kKodiTraceVariable) + ": " + e.what());
        }
    }
    if (const char* file = std::getenv(kKodiSamplesVariable); file != nullptr && *file != '\0') {
        seam.samples_ = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (seam.samples_ < 0) warn(std::string("cannot append to ") + kKodiSamplesVariable + " " + file + ": " + std::strerror(errno));
    }
    return seam;
}

// The -1 left behind keeps the destructor of `other` from closing the descriptor now held here.
TraceSeam::TraceSeam(TraceSeam&& other) noexcept
    : trace_(std::move(other.trace_)), samples_(std::exchange(other.samples_, -1)) {}

TraceSeam& TraceSeam::operator=(TraceSeam&& other) noexcept {
    // Without this test, assigning an object to itself would close the descriptor and then keep
    // its number.
    if (this != &other) {
        if (samples_ >= 0) ::close(samples_);
        trace_ = std::move(other.trace_);
        samples_ = std::exchange(other.samples_, -1);
    }
    return *this;
}

TraceSeam::~TraceSeam() {
    if (samples_ >= 0) ::close(samples_);
}

int64_t TraceSeam::samples_held() const {
    struct stat info {};
    if (samples_ < 0 || ::fstat(samples_, &info) != 0) return 0;
    // A stereo pair takes 8 bytes, so a file of 8000 bytes gives 1000. Pairs from before this
    // opening count too, since the file is appended to.
    return int64_t(info.st_size) / int64_t(2 * sizeof(float));
}

void TraceSeam::samples(const float* interleaved, size_t frames, int channels) {
    if (samples_ < 0 || channels < 1) return;
    // Stereo already has the file's layout, so it needs no copy.
    if (channels == 2) return write_all(samples_, interleaved, frames * 2 * sizeof(float));
    float stereo[kFramesPerWrite * 2];
    for (size_t done = 0; done < frames;) {
        // Other layouts go through the fixed stack buffer, in runs: 2500 frames are written as
        // 1024, 1024 and 452.
        const size_t run = std::min(frames - done, kFramesPerWrite);
        for (size_t i = 0; i < run; ++i) {
            const host::StereoPair pair = host::stereo_pair(interleaved + (done + i) * size_t(channels), channels);
            stereo[2 * i] = pair.left;
            stereo[2 * i + 1] = pair.right;
        }
        write_all(samples_, stereo, run * 2 * sizeof(float));
        done += run;
    }
}

void TraceSeam::start(int32_t rate, double fps, int64_t sample) {
    // 17 significant digits let the exact double be read back from the text.
    if (trace_) trace_->line("start %d %.17g %lld", rate, fps, static_cast<long long>(sample));
}

void TraceSeam::frame(int64_t index, int64_t first, int32_t count, bool shown, const std::string& plugin,
                      host::FrameSize size, uint64_t checksum) {
    if (!trace_) return;
    trace_->line("frame %lld block %lld+%d %s %s %dx%d checksum %016llx", static_cast<long long>(index),
                 static_cast<long long>(first), count, shown ? "shown" : "unshown", plugin.c_str(), size.width,
                 size.height, static_cast<unsigned long long>(checksum));
}

void TraceSeam::repeat() {
    if (trace_) trace_->line("repeat");
}

void TraceSeam::message(const std::string& plugin, host::FrameSize size, uint64_t checksum) {
    if (trace_)
        trace_->line("message %s %dx%d checksum %016llx", plugin.c_str(), size.width, size.height,
                     static_cast<unsigned long long>(checksum));
}

}  // namespace kivo::kodi_viz
