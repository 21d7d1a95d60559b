#include "kviz/png_pool.h"

#include <sched.h>

#include <algorithm>

#include "kviz/error.h"
#include "kviz/png_io.h"

namespace kivo::kviz {

namespace {

// Frames waiting beyond one in each worker's hands: the render thread draws a
// frame far faster than a worker compresses one, so a couple keep them all fed.
constexpr int kWaitingFrames = 2;
// What the frames in flight may take by default; a worker costs a frame, so
// on many cores at large sizes fewer workers start than there are cores.
constexpr size_t kDefaultFrameBudgetBytes = size_t{128} << 20;
// Even at sizes past the budget, compression runs beside the render thread.
constexpr int kFewestDefaultWorkers = 2;

}  // namespace

int usable_cores() {
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) return std::max(1, CPU_COUNT(&cpus));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int png_workers_for(int32_t width, int32_t height, int cores) {
    const size_t frame_bytes = std::max<size_t>(size_t(width) * size_t(height) * 4, 1);
    const int budgeted = static_cast<int>(std::min<size_t>(kDefaultFrameBudgetBytes / frame_bytes, 1 << 16)) - kWaitingFrames;
    return std::max(1, std::min(cores, std::max(budgeted, kFewestDefaultWorkers)));
}

int png_workers_default(int32_t width, int32_t height) { return png_workers_for(width, height, usable_cores()); }

PngPool::PngPool(int workers, int32_t width, int32_t height, bool force)
    : width_(width), height_(height), force_(force) {
    workers = std::max(workers, 1);
    for (int i = 0; i < workers + kWaitingFrames; ++i) spare_.emplace_back(size_t(width) * size_t(height) * 4);
    for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

PngPool::~PngPool() {
    {
        std::lock_guard lock(mutex_);
        queued_.clear();
    }
    stop();
}

void PngPool::stop() noexcept {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : workers_)
        if (t.joinable()) t.join();
}

void PngPool::write(std::filesystem::path file, host::Frame& frame) {
    if (frame.size.width != width_ || frame.size.height != height_) throw Error("frame size changed during a render");
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !spare_.empty() || failed_; });
    if (failed_) throw Error(failure_);
    Job job{std::move(file), std::move(spare_.back())};
    spare_.pop_back();
    std::swap(job.pixels, frame.pixels);
    queued_.push_back(std::move(job));
    lock.unlock();
    changed_.notify_all();
}

void PngPool::finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return (queued_.empty() && busy_ == 0) || failed_; });
    if (failed_) throw Error(failure_);
}

void PngPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !queued_.empty() || closing_; });
        if (queued_.empty()) return;
        Job job = std::move(queued_.front());
        queued_.pop_front();
        ++busy_;
        const bool skip = failed_;
        lock.unlock();
        std::string why;
        if (!skip) {
            try {
                write_png(job.file, width_, height_, job.pixels.data(), force_);
            } catch (const std::exception& e) {
                why = e.what();
            }
        }
        lock.lock();
        --busy_;
        if (!why.empty() && !failed_) {
            failed_ = true;
            failure_ = why;
        }
        spare_.push_back(std::move(job.pixels));
        changed_.notify_all();
    }
}

}  // namespace kivo::kviz
