// The plug-ins broken on purpose and what kviz check must say of each: one
// table for the Linux validator's tests and for kviz-check.exe's under Wine,
// so both are held to the same faults.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kivo::test {

// Long enough for a sanitized build's heaviest check, short enough that the
// hanging plug-ins cost little.
inline constexpr double kTimeLimitSeconds = 3.0;
// Enough random sequences to meet every kind of call, few enough for a quick suite.
inline constexpr int32_t kTestSequences = 8;
inline constexpr uint64_t kTestSeed = 2024;

struct BrokenCase {
    const char* fixture;
    const char* failing_check;
    std::vector<std::string> broken;  // the rules the failure names
    const char* seen;                 // a piece of what the failure must say was seen
    std::vector<std::string> still_passing;
    // A plug-in that hangs costs the limit in every check it hangs in; these are tiny, so a short one will do.
    double time_limit_seconds = kTimeLimitSeconds;
    // What Windows says instead, where its words for the fault differ; null where they do not.
    const char* seen_on_windows = nullptr;
};

inline void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.fixture; }

// Each fixture breaks one rule; the checks of the rules it keeps must not blame it.
inline const BrokenCase kBrokenCases[] = {
    {"writes_past_buffer", "bounds", {"Frame bounds", "Samples in bounds"}, "of the frame buffer, past its end",
     {"exports", "imports", "info", "init"}},
    {"leaves_pixels_unwritten", "whole_frame", {"Whole opaque frame"}, "not written with A = 255, the first at (0, 0)",
     {"exports", "info", "bounds", "inputs_read_only", "allocation", "reload", "init_reset"}},
    {"exports_too_little", "exports", {"Five exports"}, "lacks kivo_viz_resize, kivo_viz_shutdown", {"imports"}},
    {"hangs_on_nan", "hostile_samples", {"Any sample values"}, "no answer within 1 s (during AllNaN, frame 1)",
     {"exports", "info", "whole_frame", "bounds", "determinism", "allocation", "call_orders", "block_lengths"}, 1.0},
    {"stays_loaded", "reload", {"One library, one instance"},
     "frame 1 (64 x 48) differs from the first load's; it stayed loaded after unloading",
     {"exports", "whole_frame", "bounds", "determinism", "allocation", "block_lengths", "random_sequences"}},
    {"unterminated_info", "info", {"Whole info record", "Info at any time"}, "name has no terminating zero", {"exports", "imports"}},
    {"crashes_at_one_length", "block_lengths", {"Samples in bounds", "Whole opaque frame"},
     "segmentation fault at address 0x0 (during sample_count 37, frame 1)",
     {"exports", "info", "whole_frame", "bounds", "inputs_read_only", "determinism", "reload", "init_reset", "allocation",
      "hostile_samples", "call_orders"},
     kTimeLimitSeconds, "access violation at address 0x0 (during sample_count 37, frame 1)"},
    {"hangs_at_one_length", "block_lengths", {"Samples in bounds", "Whole opaque frame"},
     "no answer within 1 s (during sample_count 150, frame 1)",
     {"exports", "info", "whole_frame", "bounds", "determinism", "reload", "init_reset", "allocation", "hostile_samples",
      "call_orders"},
     1.0},
    {"keeps_state_across_init", "init_reset", {"Init restores the start state"}, "ordinary frame 1 differs between a copy given NaN",
     {"exports", "info", "whole_frame", "bounds", "block_lengths", "determinism", "reload", "allocation", "hostile_samples",
      "call_orders", "random_sequences"}},
    {"nondeterministic_off_path", "random_sequences", {"Same calls, same bytes"},
     "two fresh loads given the same calls drew different bytes",
     {"exports", "info", "whole_frame", "bounds", "block_lengths", "determinism", "reload", "init_reset", "allocation",
      "hostile_samples", "call_orders"}},
    {"allocates_in_render", "allocation", {"No allocation in render"}, "10 heap calls in 5 renders at 640 x 480",
     {"exports", "imports", "info", "whole_frame", "bounds", "determinism", "reload", "hostile_samples"}},
};

}  // namespace kivo::test
