// Timing plug-in frames, the same way for every tool that does: the benchmarks
// measure with it and the validator's frame-time check judges by it. A figure is
// milliseconds per frame of a steady run; repetitions are summed up by their
// median and their spread, and the load average tells how busy the machine was.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "kivo/frame_size.h"
#include "kivo/host.h"
#include "kivo/stereo_block.h"

namespace kivo::host {

using TimingClock = std::chrono::steady_clock;

// Keeps the compiler from dropping stores into a buffer that nothing reads.
inline void keep_stores(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

// Milliseconds per frame of `frames` frames timed from `start` until now.
double ms_per_frame_since(TimingClock::time_point start, int32_t frames);

// Milliseconds per frame of one plug-in at one size in steady state: init at the
// size, `warmup_frames` untimed renders, then `frames` timed renders of the
// blocks in turn. The plug-in is left running, so the caller may go on.
double render_ms(const PluginLibrary& plugin, FrameSize size, std::vector<uint8_t>& frame,
                 const std::vector<StereoBlock>& blocks, int32_t frames, int32_t warmup_frames);

// (largest - smallest) / median; 0 for fewer than two values.
double spread_of(const std::vector<double>& values);
double median_of(std::vector<double> values);

}  // namespace kivo::host
