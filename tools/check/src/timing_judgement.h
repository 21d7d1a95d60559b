// Judging frame times measured on a machine that may be busy: a plug-in fails
// the budget only when its median is over it by more than the repetitions
// spread, and a verdict that noise could have made is withheld, with the reason.
#pragma once

#include <string>
#include <vector>

#include "child_process.h"

namespace kivo::check {

// Milliseconds per frame at one size, one figure a repetition.
struct SizeTimes {
    int width = 0;
    int height = 0;
    std::vector<double> ms;
};

struct MachineLoad {
    double load_average = 0.0;  // over the last minute; below 0 when unknown
    int cores = 1;
};

// Repetitions whose spread exceeds this share of their median say more about
// the machine than about the plug-in.
inline constexpr double kNoisySpreadShare = 0.5;

// Spreads are the largest figure less the smallest, in ms.
// pass when every median is within budget, or within the spread of it (warn);
// fail when a median exceeds the budget by more than its spread on a machine
// that is neither busy (load above its core count) nor noisy; skip, with the
// figures and the reason, when it is.
CheckResult judge_timing(const std::vector<SizeTimes>& sizes, double budget_ms, double fps, const MachineLoad& load);

}  // namespace kivo::check
