#include "kviz/render_loop.h"

#include <csignal>
#include <limits>

#include "kviz/error.h"

namespace kivo::kviz {

namespace {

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

void drive(host::Visualiser& visualiser, const AudioClip& clip, const FrameTiming& timing, int64_t frames,
           int32_t width, int32_t height, const FrameHandler& on_frame) {
    host::Frame frame;
    frame.set_size(width, height);
    visualiser.start(width, height);
    for (int64_t index = 0; index < frames; ++index) {
        if (interrupted()) {
            visualiser.stop();
            throw Error("interrupted");
        }
        const SampleRange block = timing.block(index);
        // A block is one frame's worth of samples, far below the int32 range at any sane rate.
        const auto count = static_cast<int32_t>(std::min<int64_t>(block.count, std::numeric_limits<int32_t>::max()));
        visualiser.render(clip.left.data() + block.first, clip.right.data() + block.first, count, frame);
        on_frame(index, frame);
    }
    visualiser.stop();
}

}  // namespace kivo::kviz
