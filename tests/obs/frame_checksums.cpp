// Prints the checksum that the hosts' traces give (kivo/trace_log.h) of each
// frame of FRAME_BYTES bytes on standard input, one a line in hex, so that a
// test in Python can match a trace to frames without reckoning it slowly itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kivo/trace_log.h"

int main(int argc, char** argv) {
    char* end = nullptr;
    const unsigned long long bytes = argc == 2 ? std::strtoull(argv[1], &end, 10) : 0;
    if (bytes == 0 || *end != '\0') {
        std::fprintf(stderr, "usage: %s FRAME_BYTES < frames (the checksum of each frame, one a line)\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> frame(bytes);
    while (std::fread(frame.data(), 1, frame.size(), stdin) == frame.size())
        std::printf("%016llx\n", static_cast<unsigned long long>(kivo::host::frame_checksum(frame.data(), frame.size())));
    return 0;
}
