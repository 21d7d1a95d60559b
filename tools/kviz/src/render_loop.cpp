/*
 * Feeds blocks of samples to a set of visualisers and hands each rendered frame to a callback. The
 * signal handler only sets a flag; drive looks at it before each block and, once it is set, stops
 * the visualisers and throws Interrupted.
 */
#include "kviz/render_loop.h"

#include <csignal>

#include "kviz/error.h"

namespace kivo::kviz {

namespace {

// A signal handler may portably write only a few kinds of object, and this type is one of them.
volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void on_interrupt(int) { gInterrupted = 1; }

}  // namespace

void install_interrupt_handler() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool interrupted() { return gInterrupted != 0; }

int64_t drive(const std::vector<host::Visualiser*>& visualisers, FrameBlocks& blocks, int64_t max_frames,
              host::FrameSize size, const FrameHandler& on_frame) {
    std::vector<host::Frame> frames(visualisers.size());
    for (size_t v = 0; v < visualisers.size(); ++v) {
        frames[v].set_size(size);
        visualisers[v]->start(size);
    }
    const auto stop_all = [&] {
        for (host::Visualiser* visualiser : visualisers) visualiser->stop();
    };
    int64_t index = 0;
    // With max_frames at 0 or below there is no limit, and the loop runs until the blocks end.
    for (; max_frames <= 0 || index < max_frames; ++index) {
        if (interrupted()) {
            stop_all();
            throw Interrupted("interrupted; nothing was kept");
        }
        const std::optional<BlockSamples> block = blocks.next();
        if (!block) break;
        for (size_t v = 0; v < visualisers.size(); ++v) {
            visualisers[v]->render(block->left, block->right, block->count, frames[v]);
            on_frame(v, index, frames[v], *block);
        }
    }
    stop_all();
    return index;
}

}  // namespace kivo::kviz
