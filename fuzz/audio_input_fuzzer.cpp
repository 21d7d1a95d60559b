// kviz's audio input over any bytes: the decoder opens them as a file of any
// format FFmpeg reads, a skip moves into them, and the stream is cut into
// frame blocks. An input ends in blocks or in kviz's Error; any other
// exception (std::bad_alloc from a header's promise), a crash, a hang or an
// allocation far beyond the input's size is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "kviz/audio_decoder.h"
#include "kviz/error.h"
#include "kviz/frame_blocks.h"
#include "kviz/library_logging.h"

namespace {

// The first byte picks the frame rate and how far in the frames start; the
// rest is the file. The rates give blocks of many samples, of one, and of
// fractional lengths.
constexpr double kRates[] = {60.0, 29.97, 1000.0, 1.0, 7.5, 144.0, 0.25, 24.0};
constexpr int64_t kStarts[] = {0, 1, 4410, 200000};
// Past these, an input has shown what it does; the rest would only spend the run.
constexpr int64_t kMaxFrames = 4000;
constexpr int64_t kMaxSamples = int64_t{1} << 22;

volatile float gTouched = 0.0f;

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "audio input fuzzer: %s\n", what);
    std::abort();
}

void cut_into_blocks(const uint8_t* data, size_t size, uint8_t choice) {
    kivo::kviz::AudioDecoder decoder(data, size, "fuzz input");
    if (decoder.sample_rate() < 1) finding("a sample rate below 1 was accepted");
    const int64_t start = kStarts[(choice >> 3) % std::size(kStarts)];
    if (!decoder.skip_to(start)) return;
    if (decoder.position() != start) finding("a skip that succeeded stopped elsewhere");
    kivo::kviz::FrameBlocks blocks(decoder, kRates[choice % std::size(kRates)]);
    int64_t next_first = 0;
    int64_t samples = 0;
    while (blocks.frames() < kMaxFrames && samples < kMaxSamples) {
        const std::optional<kivo::kviz::BlockSamples> block = blocks.next();
        if (!block) break;
        if (block->count < 1) finding("an empty block");
        if (block->first > next_first) finding("a block left samples out");
        // Every sample of the block is read, so one outside the buffer faults.
        for (int32_t i = 0; i < block->count; ++i) gTouched = gTouched + block->left[i] + block->right[i];
        next_first = block->first + block->count;
        samples += block->count;
    }
    (void)decoder.damage();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kivo::kviz::route_library_logging(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    try {
        cut_into_blocks(data + 1, size - 1, data[0]);
    } catch (const kivo::kviz::Error&) {
        // A refusal in one line is what kviz shows for a file it cannot read.
    }
    return 0;
}
