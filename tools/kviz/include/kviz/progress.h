// A progress line on the terminal (frames done, rate, time left) for renders
// that take longer than a moment; silent when stderr is not a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kivo::kviz {

class Progress {
public:
    Progress(std::string label, int64_t total);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress();

    void update(int64_t done);
    // Clears the line; call when the work ends, well or not.
    void finish();

private:
    using Clock = std::chrono::steady_clock;
    std::string label_;
    int64_t total_;
    bool enabled_;
    bool shown_ = false;
    Clock::time_point started_;
    Clock::time_point last_drawn_;
};

// The progress line for `done` of `total` frames after `seconds`, `width` columns wide.
std::string progress_line(const std::string& label, int64_t done, int64_t total, double seconds, int width);

}  // namespace kivo::kviz
