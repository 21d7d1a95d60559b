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
    const double rate = seconds > 0.0 ? double(done) / seconds : 0.0;
    const double left = rate > 0.0 ? double(total - done) / rate : 0.0;
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, " %lld/%lld frames  %.1f fps  %s left", static_cast<long long>(done),
                  static_cast<long long>(total), rate, clock_text(left).c_str());
    std::string line = label + " [";
    const int bar = std::max(10, width - 1 - static_cast<int>(line.size()) - 1 - static_cast<int>(std::strlen(numbers)));
    const int filled = total > 0 ? static_cast<int>(double(bar) * double(std::min(done, total)) / double(total)) : 0;
    line.append(size_t(filled), '#');
    line.append(size_t(bar - filled), '-');
    line += ']';
    line += numbers;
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
    if (shown_ && std::chrono::duration<double>(now - last_drawn_).count() < kRedrawSeconds && done < total_) return;
    last_drawn_ = now;
    shown_ = true;
    const std::string line = progress_line(label_, done, total_, elapsed, terminal_columns());
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    std::fflush(stderr);
}

void Progress::finish() {
    if (!shown_) return;
    shown_ = false;
    std::fprintf(stderr, "\r\x1b[K");
    std::fflush(stderr);
}

}  // namespace kivo::kviz
