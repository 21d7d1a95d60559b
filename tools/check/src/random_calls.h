// The validator's seeded inputs: the block lengths of the sweep and random
// call sequences. The same seed gives the same numbers on every machine, so a
// failure found anywhere replays anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kivo/hostile_inputs.h"

namespace kivo::check {

// How many random lengths the sweep adds, and the longest it may draw.
inline constexpr int kRandomBlockLengths = 16;
inline constexpr int32_t kLongestRandomLength = 65536;

// Every sample_count from -2 to 300, the lengths hosts use (256 to 16384), then
// kRandomBlockLengths lengths from the seed up to kLongestRandomLength.
std::vector<int32_t> block_lengths(uint64_t seed);

// One call of a random sequence; a render gets a block of `pattern` and a
// frame buffer of exactly its size.
struct SequenceCall {
    host::PluginCall::Kind kind = host::PluginCall::Kind::render;
    int32_t width = 0;
    int32_t height = 0;
    int32_t sample_count = 0;
    host::SamplePattern pattern = host::SamplePattern::music;
};

// 6 to 40 calls of all five entry points in any order: renders most often,
// at small, thin and refused sizes, with counts from INT32_MIN to 65536 of
// ordinary or hostile samples; init and resize with the same sizes and some
// that no buffer could have; shutdown; get_info.
std::vector<SequenceCall> random_sequence(uint64_t seed);

// "kivo_viz_render at 37 x 20, sample_count 441 of NaN", "kivo_viz_init(64, 48)".
std::string call_text(const SequenceCall& call);

}  // namespace kivo::check
