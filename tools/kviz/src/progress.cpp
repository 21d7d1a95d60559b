/*
 * Shows render progress on stderr with terminal escape sequences, and only when stderr is a
 * terminal. Progress redraws one line for one render; ProgressBoard redraws a block with an
 * overall bar above a line for each active render, under a mutex so that several threads can
 * report. Both get their text from progress_line, stay silent for the first half second and limit
 * how often they redraw. ProgressBoard remembers how many rows it drew, so that the next draw or
 * clear can return to the top of the block.
 */
#include "kviz/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kivo::kviz {

namespace {

// The bar appears only once a render has run this long, and is redrawn at most this often.
constexpr double kQuietSeconds = 0.5;
constexpr double kRedrawSeconds = 0.1;
constexpr int kDefaultColumns = 80;

int terminal_columns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultColumns;
}

std::string clock_text(double seconds) {
    // Negative times read as 0:00, and the upper limit is 99:59:59. 3725 seconds gives 1:02:05.
    const auto total = static_cast<long>(std::lround(std::max(0.0, std::min(seconds, 359999.0))));
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    }
    return text;
}

}  // namespace

std::string progress_line(const std::string& label, int64_t done, int64_t total, double seconds, int width) {
    // The rate is the average since the start: 50 of 200 frames in 10 seconds is 5.0 fps, leaving
    // 150 / 5 = 30 seconds. Before the first frame the rate is 0 and the time left shows 0:00.
    const double rate = seconds > 0.0 ? double(done) / seconds : 0.0;
    const double left = rate > 0.0 ? double(total - done) / rate : 0.0;
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, " %lld/%lld frames  %.1f fps  %s left", static_cast<long long>(done),
                  static_cast<long long>(total), rate, clock_text(left).c_str());
    std::string line = label + " [";
    // The bar takes the columns left by the label, the closing bracket, the numbers and one spare
    // column, but at least 10. At width 80, 6 columns of label and 34 of numbers leave 80 - 1 - 6
    // - 1 - 34 = 38; a quarter done fills 9 of them.
    const int bar = std::max(10, width - 1 - static_cast<int>(line.size()) - 1 - static_cast<int>(std::strlen(numbers)));
    const int filled = total > 0 ? static_cast<int>(double(bar) * double(std::min(done, total)) / double(total)) : 0;
    line.append(size_t(filled), '#');
    line.append(size_t(bar - filled), '-');
    line += ']';
    line += numbers;
    // The last column stays free so that the terminal does not wrap the line; a carriage return
    // could not get back to the start of a wrapped one.
    if (static_cast<int>(line.size()) > width - 1) line.resize(size_t(std::max(0, width - 1)));
    return line;
}

Progress::Progress(std::string label, int64_t total)
    : label_(std::move(label)), total_(total), enabled_(isatty(STDERR_FILENO) == 1), started_(Clock::now()) {}

Progress::~Progress() { finish(); }

void Progress::update(int64_t done) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    if (elapsed < kQuietSeconds) return;
    // The last frame skips the redraw limit, so the finished count is shown.
    if (shown_ && std::chrono::duration<double>(now - last_drawn_).count() < kRedrawSeconds && done < total_) return;
    last_drawn_ = now;
    shown_ = true;
    const std::string line = progress_line(label_, done, total_, elapsed, terminal_columns());
    // Erasing to the end of the line removes what a longer earlier line left behind.
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    std::fflush(stderr);
}

void Progress::finish() {
    if (!shown_) return;
    shown_ = false;
    std::fprintf(stderr, "\r\x1b[K");
    std::fflush(stderr);
}

ProgressBoard::ProgressBoard(int64_t songs)
    : songs_(songs), enabled_(isatty(STDERR_FILENO) == 1), started_(Clock::now()) {}

ProgressBoard::~ProgressBoard() { finish(); }

int ProgressBoard::begin(std::string label, int64_t total_frames) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The first inactive slot is reused, so a number from begin() must not be used after end(): it
    // may by then belong to another render.
    size_t slot = 0;
    while (slot < lines_.size() && lines_[slot].active) ++slot;
    if (slot == lines_.size()) lines_.emplace_back();
    lines_[slot] = Line{std::move(label), total_frames, 0, Clock::now(), true};
    return static_cast<int>(slot);
}

void ProgressBoard::update(int line, int64_t done) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (line < 0 || size_t(line) >= lines_.size()) return;
    lines_[size_t(line)].done = done;
    draw(false);
}

void ProgressBoard::end(int line) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The slot is only marked, since erasing it would shift the numbers other renders hold.
    if (line >= 0 && size_t(line) < lines_.size()) lines_[size_t(line)].active = false;
    draw(true);
}

void ProgressBoard::song_over(bool failed) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++ended_;
    if (failed) ++failed_;
    draw(true);
}

void ProgressBoard::say(const std::string& text, bool to_error) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The block is removed first and drawn again below the message, so the two do not mix on the
    // screen.
    clear();
    std::FILE* out = to_error ? stderr : stdout;
    std::fprintf(out, "%s\n", text.c_str());
    std::fflush(out);
    draw(true);
}

void ProgressBoard::finish() {
    const std::lock_guard<std::mutex> lock(mutex_);
    clear();
    // Later calls to draw() then do nothing, while say() still prints its text.
    enabled_ = false;
}

void ProgressBoard::clear() {
    if (drawn_ == 0) return;
    // The cursor rests on the last row drawn, so a block of 3 rows needs a move up of 2. A single
    // row takes a carriage return, because terminals treat a count of 0 as 1.
    std::string text = drawn_ > 1 ? "\x1b[" + std::to_string(drawn_ - 1) + "F" : "\r";
    text += "\x1b[J";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = 0;
}

// The caller holds mutex_. `force` skips the redraw limit but not the quiet start.
void ProgressBoard::draw(bool force) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    if (std::chrono::duration<double>(now - started_).count() < kQuietSeconds) return;
    if (!force && drawn_ > 0 && std::chrono::duration<double>(now - last_drawn_).count() < kRedrawSeconds) return;
    last_drawn_ = now;
    const int width = terminal_columns();
    std::vector<std::string> shown;
    std::string overall = "songs " + std::to_string(ended_) + "/" + std::to_string(songs_) + " done";
    if (failed_ > 0) overall += ", " + std::to_string(failed_) + " failed";
    const int bar = std::max(10, std::min(40, width - 1 - static_cast<int>(overall.size()) - 3));
    const int filled = songs_ > 0 ? static_cast<int>(int64_t(bar) * std::min(ended_, songs_) / songs_) : 0;
    shown.push_back("[" + std::string(size_t(filled), '#') + std::string(size_t(bar - filled), '-') + "] " + overall);
    for (const Line& line : lines_) {
        if (!line.active) continue;
        const double elapsed = std::chrono::duration<double>(now - line.started).count();
        shown.push_back(progress_line(line.label, line.done, line.total, elapsed, width));
    }
    std::string text = drawn_ > 1 ? "\x1b[" + std::to_string(drawn_ - 1) + "F" : "\r";
    for (size_t i = 0; i < shown.size(); ++i) {
        if (static_cast<int>(shown[i].size()) > width - 1) shown[i].resize(size_t(std::max(0, width - 1)));
        text += shown[i] + "\x1b[K";
        // No newline follows the last row; the cursor must stay on it for the move up by drawn_ -
        // 1 to be right.
        if (i + 1 < shown.size()) text += "\n";
    }
    // Clears rows left over from a taller block, after a render has ended.
    text += "\x1b[J";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = static_cast<int>(shown.size());
}

}  // namespace kivo::kviz
