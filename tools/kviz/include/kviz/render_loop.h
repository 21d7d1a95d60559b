// Drives plug-ins over audio in the contract's call order: init at the frame
// size, one render per frame with that frame's block, shutdown.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "kivo/frame_size.h"
#include "kivo/host.h"
#include "kviz/frame_blocks.h"

namespace kivo::kviz {

// Called with the visualiser's place in the list, the frame's index, its pixels and its samples.
// The handler may keep the pixels by swapping in another buffer of the same
// size (no copy); the visualiser's next frame is painted into what it leaves.
using FrameHandler = std::function<void(size_t visualiser, int64_t index, host::Frame& frame, const BlockSamples& block)>;

// Renders every block of `blocks` (at most `max_frames`; 0: all) with each
// visualiser in turn at `size`, and hands each frame to `on_frame`.
// The audio is decoded once for all of them. Returns the frames rendered per
// visualiser. Throws Interrupted when interrupted (Ctrl-C).
int64_t drive(const std::vector<host::Visualiser*>& visualisers, FrameBlocks& blocks, int64_t max_frames,
              host::FrameSize size, const FrameHandler& on_frame);

// Ctrl-C and SIGTERM make a running drive() stop with an Error, so its output is cleaned up.
void install_interrupt_handler();
bool interrupted();

}  // namespace kivo::kviz
