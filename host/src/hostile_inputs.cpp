/*
 * Supplies the extreme input for exercising a plug-in: blocks of unusual sample values, a table of
 * renders with odd counts and frame sizes, and scripted orders of calls. Nothing here calls a
 * plug-in. A caller picks a row, has make_samples build the block for its pattern and count, and
 * makes the calls itself. Both tables are built on first use and handed out by reference, so they
 * stay valid for the rest of the program.
 */
#include "kivo/hostile_inputs.h"

#include <cfloat>
#include <cstddef>
#include <initializer_list>
#include <limits>

#include "kivo/music_signal.h"

namespace kivo::host {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kDenormMin = std::numeric_limits<float>::denorm_min();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kSpikeSpacing = 97;

// Parentheses matter here: braces around n and the value would make a vector of two elements
// instead of n copies.
StereoBlock constant(size_t n, float left, float right) { return {std::vector<float>(n, left), std::vector<float>(n, right)}; }

// The values in turn; the right channel runs one step ahead.
StereoBlock cycle(size_t n, std::initializer_list<float> values) {
    StereoBlock s{std::vector<float>(n), std::vector<float>(n)};
    for (size_t i = 0; i < n; ++i) {
        // The index wraps around the list, which therefore must not be empty. For {a, b, c} the
        // left channel runs a, b, c, a and the right b, c, a, b.
        s.left[i] = values.begin()[i % values.size()];
        s.right[i] = values.begin()[(i + 1) % values.size()];
    }
    return s;
}

// Lays spikes over ordinary music, so that a few bad values sit among plausible ones. The left
// channel gets each spike, the right one just when both_channels is set.
StereoBlock spiked(size_t n, float spike, bool both_channels) {
    StereoBlock s = music(steady_music(), int32_t(n));
    // The first sample is hit, then each 97th after it: a block of 1024 gets 11 spikes, at 0, 97
    // and so on up to 970.
    for (size_t i = 0; i < n; i += kSpikeSpacing) {
        s.left[i] = spike;
        if (both_channels) s.right[i] = spike;
    }
    return s;
}

}  // namespace

StereoBlock make_samples(SamplePattern pattern, int32_t count) {
    // A zero or negative count becomes an empty block here, where a direct conversion of -1 to
    // size_t would ask for an enormous one. The plain music case hands the count on as it is.
    const size_t n = count > 0 ? size_t(count) : 0;
    switch (pattern) {
        case SamplePattern::music: return music(steady_music(), count);
        case SamplePattern::all_nan: return constant(n, kNaN, kNaN);
        case SamplePattern::all_infinity: return constant(n, kInf, kInf);
        case SamplePattern::all_minus_infinity: return constant(n, -kInf, -kInf);
        // Adding the two channels gives NaN, which neither channel holds by itself.
        case SamplePattern::infinities_of_both_signs: return constant(n, kInf, -kInf);
        case SamplePattern::all_flt_max: return constant(n, FLT_MAX, FLT_MAX);
        // The right channel runs one step ahead, so the two are opposite at every sample: their
        // sum is 0, while their difference overflows to infinity.
        case SamplePattern::swinging_flt_max: return cycle(n, {FLT_MAX, -FLT_MAX});
        // The literals are denormal as well, since the smallest normal float is about 1.18e-38.
        case SamplePattern::denormals: return cycle(n, {kDenormMin, -kDenormMin, 1e-40f, -1e-39f});
        case SamplePattern::every_special_value:
            return cycle(n, {kNaN, kInf, -kInf, FLT_MAX, -FLT_MAX, kDenormMin, -kDenormMin, 1e-40f, FLT_MIN, 0.0f, -0.0f, 1.0f});
        case SamplePattern::nan_among_music: return spiked(n, kNaN, true);
        case SamplePattern::infinity_on_the_left: return spiked(n, kInf, false);
        case SamplePattern::flt_max_among_music: return spiked(n, FLT_MAX, true);
    }
    // Reached just for a value outside the enumerators. With no default case, a compiler can warn
    // when a new pattern is not handled above.
    return {};
}

bool HostileRender::light() const {
    // Both limits are inclusive, so 65536 samples at 320x240, which is 76800 pixels, still count
    // as light, while a million samples or a 3840x2160 frame do not. The product is taken in 64
    // bits because two large int32_t sides would overflow.
    return sample_count <= 65536 && int64_t{width} * height <= 320 * 240;
}

const std::vector<HostileRender>& hostile_renders() {
    using P = SamplePattern;
    // Each row gives a name, a pattern, a sample count, a width and a height. A negative count has
    // to be passed on from the row itself, since StereoBlock::count() cannot be below 0.
    static const std::vector<HostileRender> renders = {
        {"AllNaN", P::all_nan, 1024, 64, 48},
        {"AllInfinity", P::all_infinity, 1024, 64, 48},
        {"AllMinusInfinity", P::all_minus_infinity, 1024, 64, 48},
        {"InfinitiesOfBothSigns", P::infinities_of_both_signs, 1024, 64, 48},
        {"AllFltMax", P::all_flt_max, 1024, 64, 48},
        {"SwingingFltMax", P::swinging_flt_max, 1024, 64, 48},
        {"Denormals", P::denormals, 1024, 64, 48},
        {"EverySpecialValue", P::every_special_value, 1024, 64, 48},
        {"NaNAmongMusic", P::nan_among_music, 1024, 64, 48},
        {"InfinityOnTheLeftOnly", P::infinity_on_the_left, 1024, 64, 48},
        {"FltMaxAmongMusic", P::flt_max_among_music, 1024, 64, 48},
        {"OneNaNSample", P::all_nan, 1, 64, 48},
        {"TwoSwingingSamples", P::swinging_flt_max, 2, 64, 48},
        {"NoSamples", P::music, 0, 64, 48},
        {"CountMinusOne", P::music, -1, 64, 48},
        {"CountMinusAMillion", P::music, -1000000, 64, 48},
        {"CountInt32Min", P::music, kIntMin, 64, 48},
        {"SpecialValuesAt320x240", P::every_special_value, 65536, 320, 240},
        {"AMillionSamplesOfMusic", P::music, 1000000, 64, 48},
        {"AMillionSwingingSamples", P::swinging_flt_max, 1000000, 64, 48},
        {"AMillionSpecialSamples", P::every_special_value, 1000000, 64, 48},
        {"OneByOne", P::music, 1024, 1, 1},
        {"OneByOneSpecials", P::every_special_value, 1024, 1, 1},
        {"OneBy300Swinging", P::swinging_flt_max, 1024, 1, 300},
        {"300ByOneSwinging", P::swinging_flt_max, 1024, 300, 1},
        {"OneBy4000", P::music, 1024, 1, 4000},
        {"OneBy4000Swinging", P::swinging_flt_max, 1024, 1, 4000},
        {"4000ByOne", P::music, 1024, 4000, 1},
        {"4000ByOneSwinging", P::swinging_flt_max, 1024, 4000, 1},
        {"UhdMusic", P::music, 2048, 3840, 2160},
        {"UhdSwinging", P::swinging_flt_max, 2048, 3840, 2160},
    };
    return renders;
}

// Each order is a name and the calls to make in turn, as plain data. Several repeat init with no
// shutdown between, or render at a size that differs from the last init or resize.
const std::vector<CallOrder>& hostile_call_orders() {
    using K = PluginCall::Kind;
    const auto init = [](int32_t w, int32_t h) { return PluginCall{K::init, w, h}; };
    const auto resize = [](int32_t w, int32_t h) { return PluginCall{K::resize, w, h}; };
    // A bare render() asks for 64x48, the size most orders start with, so after init(-1, -1) it
    // also tests a change to a usable size.
    const auto render = [](int32_t w = 64, int32_t h = 48) { return PluginCall{K::render, w, h}; };
    const PluginCall shutdown{K::shutdown};
    const PluginCall info{K::get_info};
    // In the refused renders each extreme size has a side of 0 or less, so no huge pixel buffer is
    // called for even where the other side is kIntMax.
    static const std::vector<CallOrder> orders = {
        {"RenderBeforeInit", {render(), render()}},
        {"RenderAfterShutdown", {init(64, 48), render(), shutdown, render(), render(80, 48)}},
        {"ShutdownBeforeInitAndTwice", {shutdown, shutdown, render(), init(64, 48), shutdown, shutdown, render()}},
        {"InitWithNegativeSizesThenRender",
         {init(-1, -1), render(), init(-5, 48), render(), init(64, -1), render(), init(kIntMin, 48), render(),
          init(48, kIntMin), render(), init(kIntMin, kIntMin), render()}},
        {"InitWithHugeSizesThenRender",
         {init(kIntMax, 0), render(), init(0, kIntMax), render(), init(kIntMax, -1), render(), init(-1, kIntMax),
          render(), init(kIntMax, kIntMax), render()}},
        {"ResizeWithNegativeSizesThenRender",
         {init(64, 48), resize(-1, 5), render(), resize(0, 0), render(), resize(kIntMin, kIntMax), render()}},
        {"ResizeToOneSizeRenderAtAnother", {init(64, 48), resize(4000, 1), render(), resize(1, 1), render(4000, 1)}},
        {"SizeChangesEveryFrame",
         {init(64, 48), render(1, 1), render(4000, 1), render(1, 4000), render(0, 0), render(3, 3), render(64, 48),
          render(-1, 48), render(64, 48)}},
        {"RefusedRendersAtExtremeSizes",
         {init(64, 48), render(kIntMax, 0), render(0, kIntMax), render(kIntMax, -1), render(-1, kIntMax),
          render(kIntMin, kIntMin), render(kIntMin, -1), render()}},
        {"InfoAtEveryStep", {info, init(64, 48), info, render(), info, shutdown, info}},
    };
    return orders;
}

}  // namespace kivo::host
