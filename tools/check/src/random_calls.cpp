/*
 * Turns a seed into test inputs for a plug-in: a list of block lengths and a random series of
 * entry point calls, plus the text that describes one such call. Both generators build a
 * SeededRandom of their own and use up its numbers in program order. Adding, removing or
 * reordering a draw therefore changes what is generated after it, and a seed noted earlier no
 * longer replays the same calls. Nothing here runs a plug-in; the results are plain data.
 */
#include "random_calls.h"

#include <initializer_list>
#include <iterator>
#include <limits>
#include <tuple>
#include <utility>

namespace kivo::check {

namespace {

constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();

// Seeded numbers that are the same on every platform (the standard
// distributions are not): splitmix64.
class SeededRandom {
public:
    explicit SeededRandom(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [low, high].
    int32_t between(int32_t low, int32_t high) {
        // Widened to 64 bits first, because high - low can overflow int32_t. Needs low <= high:
        // between(0, 99) has a span of 100, but between(0, -1) would give a span of 0 and divide
        // by zero.
        const uint64_t span = uint64_t(int64_t(high) - int64_t(low)) + 1;
        return int32_t(int64_t(low) + int64_t(next() % span));
    }
    // percent(70) is true for the draws 0 to 69, so 70 times in 100. It uses one number whatever
    // the outcome.
    bool percent(int chance) { return between(0, 99) < chance; }
    // The list must not be empty, since its size is the divisor.
    template <class T>
    T pick(std::initializer_list<T> items) { return items.begin()[next() % items.size()]; }

private:
    uint64_t state_;
};

// The one seed feeds several checks; each takes its own stream of it.
constexpr uint64_t kBlockLengthStream = 0x626c6f636b73ull;

constexpr int32_t kHostBlockLengths[] = {256, 441, 480, 512, 735, 800, 1024, 1470, 1600, 2048, 4096, 8192, 16384};
constexpr int32_t kShortestSweptLength = -2;
constexpr int32_t kLongestSweptLength = 300;

constexpr int kShortestSequence = 6;
constexpr int kLongestSequence = 40;

const char* pattern_name(host::SamplePattern pattern) {
    using P = host::SamplePattern;
    switch (pattern) {
        case P::music: return "music";
        case P::all_nan: return "NaN";
        case P::all_infinity: return "+infinity";
        case P::all_minus_infinity: return "-infinity";
        case P::infinities_of_both_signs: return "+infinity left, -infinity right";
        case P::all_flt_max: return "FLT_MAX";
        case P::swinging_flt_max: return "FLT_MAX swinging";
        case P::denormals: return "denormals";
        case P::every_special_value: return "every special value";
        case P::nan_among_music: return "NaN among music";
        case P::infinity_on_the_left: return "infinity on the left";
        case P::flt_max_among_music: return "FLT_MAX among music";
    }
    return "samples";
}

// Mostly small frames, some thin ones, some refused; a host that is wrong may
// also tell sizes that no buffer could have.
std::pair<int32_t, int32_t> random_size(SeededRandom& random, bool told) {
    const int32_t roll = random.between(0, 99);
    // Braces evaluate left to right, so the width is drawn before the height with every compiler;
    // ordinary function arguments would not promise that.
    if (roll < 60) return {random.between(1, 64), random.between(1, 48)};
    if (roll < 68) return {random.between(1, 3), random.between(1, 300)};
    if (roll < 76) return {random.between(1, 300), random.between(1, 3)};
    if (roll < 92) {
        // At least one side is zero or negative here; the last coin flip decides whether that is
        // the width or the height.
        const int32_t refused = random.pick({0, -1, -64, kIntMin});
        const int32_t other = random.percent(50) ? random.between(1, 64) : random.pick({0, -1, kIntMin});
        return random.percent(50) ? std::pair{refused, other} : std::pair{other, refused};
    }
    // Only for sizes that are merely told, about 30% of the last 8 rolls in 100. A render needs a
    // real buffer of its size, so it gets the pairs below, where one side is always zero or
    // negative.
    if (told && random.percent(30)) return {kIntMax, kIntMax};
    return random.pick<std::pair<int32_t, int32_t>>({{kIntMax, 0}, {0, kIntMax}, {kIntMax, -1}, {kIntMin, kIntMax}});
}

int32_t random_count(SeededRandom& random) {
    const int32_t roll = random.between(0, 99);
    if (roll < 40) return random.between(2, 1024);
    // between includes both ends, hence the - 1: 13 lengths give the indexes 0 to 12.
    if (roll < 55) return kHostBlockLengths[random.between(0, int32_t(std::size(kHostBlockLengths)) - 1)];
    if (roll < 75) return random.between(kShortestSweptLength, kLongestSweptLength);
    if (roll < 85) return random.pick({0, 1, -1, -1000000, kIntMin});
    return random.between(1025, kLongestRandomLength);
}

host::SamplePattern random_pattern(SeededRandom& random) {
    using P = host::SamplePattern;
    // The other 30% is shared evenly by the eleven hostile patterns.
    if (random.percent(70)) return P::music;
    return random.pick({P::all_nan, P::all_infinity, P::all_minus_infinity, P::infinities_of_both_signs, P::all_flt_max,
                        P::swinging_flt_max, P::denormals, P::every_special_value, P::nan_among_music,
                        P::infinity_on_the_left, P::flt_max_among_music});
}

std::string size_text(int32_t w, int32_t h) { return std::to_string(w) + " x " + std::to_string(h); }

}  // namespace

// Gives 331 lengths: 303 swept, 12 host lengths above 300 and 16 random ones. The random ones
// start at 301 to stay clear of the sweep, but may repeat a host length or each other.
std::vector<int32_t> block_lengths(uint64_t seed) {
    std::vector<int32_t> lengths;
    for (int32_t n = kShortestSweptLength; n <= kLongestSweptLength; ++n) lengths.push_back(n);
    for (const int32_t n : kHostBlockLengths)
        if (n > kLongestSweptLength) lengths.push_back(n);  // 256 is swept already
    SeededRandom random(seed ^ kBlockLengthStream);
    for (int i = 0; i < kRandomBlockLengths; ++i) lengths.push_back(random.between(kLongestSweptLength + 1, kLongestRandomLength));
    return lengths;
}

// Every entry point in any order: renders most often, then init and resize,
// then shutdown and get_info.
std::vector<SequenceCall> random_sequence(uint64_t seed) {
    using K = host::PluginCall::Kind;
    SeededRandom random(seed);
    std::vector<SequenceCall> calls(size_t(random.between(kShortestSequence, kLongestSequence)));
    for (SequenceCall& call : calls) {
        const int32_t roll = random.between(0, 99);
        // Out of 100 rolls, 60 render, 12 init, 12 resize, 8 shutdown and 8 get_info.
        call.kind = roll < 60 ? K::render : roll < 72 ? K::init : roll < 84 ? K::resize : roll < 92 ? K::shutdown : K::get_info;
        // These two keep the zeros of SequenceCall and draw nothing more.
        if (call.kind == K::shutdown || call.kind == K::get_info) continue;
        std::tie(call.width, call.height) = random_size(random, call.kind != K::render);
        if (call.kind != K::render) continue;
        call.sample_count = random_count(random);
        call.pattern = random_pattern(random);
    }
    return calls;
}

std::string call_text(const SequenceCall& call) {
    using K = host::PluginCall::Kind;
    const std::string size = std::to_string(call.width) + ", " + std::to_string(call.height);
    switch (call.kind) {
        case K::init: return "kivo_viz_init(" + size + ")";
        case K::resize: return "kivo_viz_resize(" + size + ")";
        case K::shutdown: return "kivo_viz_shutdown()";
        case K::get_info: return "kivo_viz_get_info";
        case K::render: break;
    }
    // The pattern is named only for a positive count, as there are no samples otherwise: a count
    // of -1 ends the text at "sample_count -1".
    return "kivo_viz_render at " + size_text(call.width, call.height) + ", sample_count " + std::to_string(call.sample_count) +
           (call.sample_count > 0 ? std::string(" of ") + pattern_name(call.pattern) : std::string());
}

}  // namespace kivo::check
