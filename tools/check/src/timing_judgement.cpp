/*
 * Reduces each size's repetitions to a median and a spread in ms, and gathers what they show into
 * flags shared by all sizes. The flags then pick one verdict in a fixed order: pass, warn, skip
 * for a busy machine, skip for noise, fail. Every verdict carries the same text of figures.
 */
#include "timing_judgement.h"

#include <algorithm>
#include <cstdio>

#include "kivo/render_timing.h"

namespace kivo::check {

CheckResult judge_timing(const std::vector<SizeTimes>& sizes, double budget_ms, double fps, const MachineLoad& load) {
    std::string figures;
    bool over_beyond_spread = false;
    bool over_within_spread = false;
    bool noisy = false;
    size_t repetitions = 0;
    for (const SizeTimes& s : sizes) {
        const double median = host::median_of(s.ms);
        const double spread = host::spread_of(s.ms) * median;
        repetitions = std::max(repetitions, s.ms.size());
        char text[128];
        std::snprintf(text, sizeof text, "%s%d x %d: %.2f ms (spread %.2f)", figures.empty() ? "" : ", ", s.width, s.height, median, spread);
        figures += text;
        // With a budget of 16 ms and a spread of 2 ms, a median of 17 counts as within the spread
        // and 19 as beyond it.
        if (median > budget_ms + spread) over_beyond_spread = true;
        else if (median > budget_ms) over_within_spread = true;
        if (spread > kNoisySpreadShare * median) noisy = true;
    }
    char budget[96];
    std::snprintf(budget, sizeof budget, " per frame, median of %zu (budget %.2f ms at %g fps)", repetitions, budget_ms, fps);
    const std::string measured = figures + budget;
    if (!over_beyond_spread && !over_within_spread) return pass(measured);
    if (!over_beyond_spread) return warn(measured + "; over the budget, but by less than the spread");
    // An unknown load is negative, so it never counts as busy.
    const bool busy = load.load_average > double(load.cores);
    if (busy) {
        char why[96];
        std::snprintf(why, sizeof why, "not judged: the machine is busy (load %.1f on %d cores); ", load.load_average, load.cores);
        return skip(why + measured);
    }
    // One noisy size is enough to withhold a failure found at another.
    if (noisy) return skip("not judged: the repetitions spread by more than half their median; " + measured);
    return fail(measured);
}

}  // namespace kivo::check
