/*
 * Measures what a plug-in's drawing costs per frame and sums up lists of measurements. A run
 * initialises the plug-in, draws untimed warm-up frames, then divides the time of a second batch
 * by its frame count, so one slow frame is averaged in. Median and spread are worked out apart
 * from that, from plain numbers.
 */
#include "kivo/render_timing.h"

#include <algorithm>
#include <cstdlib>


namespace kivo::host {

double ms_per_frame_since(TimingClock::time_point start, int32_t frames) {
    const std::chrono::duration<double, std::milli> elapsed = TimingClock::now() - start;
    return elapsed.count() / frames;
}

double render_ms(const PluginLibrary& plugin, FrameSize size, std::vector<uint8_t>& frame,
                 const std::vector<StereoBlock>& blocks, int32_t frames, int32_t warmup_frames) {
    plugin.init(size.width, size.height);
    // Warm-up and timed frames share this counter, so timing goes on where warm-up stopped: with 4
    // blocks and 6 warm-up frames, the first timed frame gets block 2. The list wraps, so it must
    // hold at least one block.
    int32_t next = 0;
    auto render_one = [&] {
        const StereoBlock& block = blocks[size_t(next) % blocks.size()];
        ++next;
        plugin.render(block.left.data(), block.right.data(), block.count(), frame.data(), size.width,
                      size.height);
        keep_stores(frame.data());
    };
    for (int32_t i = 0; i < warmup_frames; ++i) render_one();
    const TimingClock::time_point start = TimingClock::now();
    for (int32_t i = 0; i < frames; ++i) render_one();
    return ms_per_frame_since(start, frames);
}

// Taken by value because sorting reorders it. An even count averages the middle two: {4, 1, 10, 2}
// gives 0.5 * (2 + 4) = 3.
double median_of(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

double spread_of(const std::vector<double>& values) {
    if (values.size() < 2) return 0.0;
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    const double middle = median_of(values);
    return middle > 0.0 ? (*high - *low) / middle : 0.0;
}

}  // namespace kivo::host
