// A progress line on the terminal (frames done, rate, time left) for renders
// that take longer than a moment; silent when stderr is not a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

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

// Progress of many songs on the terminal: an overall line, and below it a
// line for each song being rendered, redrawn together. Lines of text said
// through it appear above the board. Silent when stderr is not a terminal,
// but what is said still goes out. Safe to use from several threads.
class ProgressBoard {
public:
    explicit ProgressBoard(int64_t songs);
    ProgressBoard(const ProgressBoard&) = delete;
    ProgressBoard& operator=(const ProgressBoard&) = delete;
    ~ProgressBoard();

    // A song's line, shown until end(); returns its handle.
    int begin(std::string label, int64_t total_frames);
    void update(int line, int64_t done);
    // Takes the line off the board; the song is counted by song_over().
    void end(int line);
    // Counts a song as done, once a song, whether or not it had a line;
    // `failed` counts it among the failures.
    void song_over(bool failed);
    // A whole line of text to standard output (`to_error`: standard error), above the board.
    void say(const std::string& text, bool to_error = false);
    // Clears the board.
    void finish();

private:
    using Clock = std::chrono::steady_clock;
    struct Line {
        std::string label;
        int64_t total = 0;
        int64_t done = 0;
        Clock::time_point started;
        bool active = false;
    };
    void draw(bool force);
    void clear();

    std::mutex mutex_;
    int64_t songs_;
    int64_t ended_ = 0;
    int64_t failed_ = 0;
    bool enabled_;
    int drawn_ = 0;  // lines on the screen now
    Clock::time_point started_;
    Clock::time_point last_drawn_;
    std::vector<Line> lines_;
};

// The progress line for `done` of `total` frames after `seconds`, `width` columns wide.
std::string progress_line(const std::string& label, int64_t done, int64_t total, double seconds, int width);

}  // namespace kivo::kviz
