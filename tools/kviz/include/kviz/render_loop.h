// Drives one plug-in over a clip in the contract's call order: init at the
// frame size, one render per frame with that frame's block, shutdown.
#pragma once

#include <cstdint>
#include <functional>

#include "kivo/host.h"
#include "kviz/audio_clip.h"
#include "kviz/frame_timing.h"

namespace kivo::kviz {

using FrameHandler = std::function<void(int64_t index, const host::Frame& frame)>;

// Renders frames [0, frames) of the timing at width x height and hands each to
// `on_frame`. Throws Error when interrupted (Ctrl-C).
void drive(host::Visualiser& visualiser, const AudioClip& clip, const FrameTiming& timing, int64_t frames,
           int32_t width, int32_t height, const FrameHandler& on_frame);

// Ctrl-C and SIGTERM make a running drive() stop with an Error, so its output is cleaned up.
void install_interrupt_handler();
bool interrupted();

}  // namespace kivo::kviz
