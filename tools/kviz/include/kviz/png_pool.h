// PNG frames compressed on a pool of workers while the render thread draws the
// next frames in order. Frames change hands by swapping buffers, not copying.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kivo/host.h"

namespace kivo::kviz {

// The most workers --workers gives: more only hold frames in memory.
inline constexpr int kMaxPngWorkers = 128;

// One worker per core, as long as their frames stay within a memory budget
// (at 1920x1080, 14 workers at most), and never fewer than 2 where there are 2 cores.
int png_workers_for(int32_t width, int32_t height, int cores);
// The same for the cores this process may run on.
int png_workers_default(int32_t width, int32_t height);
// The cores this process may run on.
int usable_cores();

class PngPool {
public:
    PngPool(int workers, int32_t width, int32_t height, bool force);
    PngPool(const PngPool&) = delete;
    PngPool& operator=(const PngPool&) = delete;
    // Drops what is still queued and waits for the workers.
    ~PngPool();

    // Takes the frame's pixels, leaving a spare buffer of the same size, and
    // queues them for `file`. Throws Error when an earlier frame failed.
    void write(std::filesystem::path file, host::Frame& frame);
    // Waits until every queued frame is written; throws the first failure.
    void finish();

private:
    struct Job {
        std::filesystem::path file;
        std::vector<uint8_t> pixels;
    };
    void work();
    void stop() noexcept;

    int32_t width_;
    int32_t height_;
    bool force_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queued_;
    std::vector<std::vector<uint8_t>> spare_;
    int busy_ = 0;
    bool closing_ = false;
    bool failed_ = false;
    std::string failure_;
    std::vector<std::thread> workers_;
};

}  // namespace kivo::kviz
