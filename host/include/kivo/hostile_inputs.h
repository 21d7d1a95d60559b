// Inputs a plug-in must survive: extreme and non-finite samples, huge and
// negative sample counts, degenerate and very large frames. One table, used by
// the robustness tests and by the validator.
#pragma once

#include <cstdint>
#include <vector>

#include "kivo/stereo_block.h"

namespace kivo::host {

enum class SamplePattern {
    music,                    // the steady music signal, for counts and sizes that are the hostile part
    all_nan,
    all_infinity,
    all_minus_infinity,
    infinities_of_both_signs, // +inf left, -inf right
    all_flt_max,
    swinging_flt_max,         // FLT_MAX, -FLT_MAX, ... (opposite phase on the right)
    denormals,
    every_special_value,      // NaN, infinities, FLT_MAX, denormals, FLT_MIN, signed zeros, 1 in turn
    nan_among_music,          // music with a NaN on both channels every 97 samples
    infinity_on_the_left,     // music with +inf on the left only every 97 samples
    flt_max_among_music,
};

// `count` samples (none when count < 1) of the pattern, deterministic.
StereoBlock make_samples(SamplePattern pattern, int32_t count);

struct HostileRender {
    const char* name;
    SamplePattern pattern;
    int32_t sample_count;  // passed as it stands: may be 0 or negative
    int32_t width;
    int32_t height;

    // Cheap enough to run many of under instrumentation and inside a time limit:
    // no more than 65536 samples and 320 x 240 pixels.
    bool light() const;
};

const std::vector<HostileRender>& hostile_renders();

// One call into a plug-in; a render passes an ordinary block of samples and a
// frame buffer of exactly its size.
struct PluginCall {
    enum class Kind { init, resize, render, shutdown, get_info };
    Kind kind;
    int32_t width = 0;
    int32_t height = 0;
};

// A sequence of calls off the usual path: render before init and after
// shutdown, sizes negative, zero and huge, a size that changes every frame.
struct CallOrder {
    const char* name;
    std::vector<PluginCall> calls;
};

const std::vector<CallOrder>& hostile_call_orders();

}  // namespace kivo::host
