// The messages of the libraries kviz runs on (FFmpeg's decoders and
// demuxers) go through kviz: hidden by default, so a user sees only kviz's
// own one-line messages, and shown on stderr with --verbose.
#pragma once

#include <string>

namespace kivo::kviz {

void route_library_logging(bool verbose);

// One line of kviz's own on stderr, only with --verbose: what it did that a
// user need not know about, such as reading a file with another library.
void verbose_note(const std::string& line);

}  // namespace kivo::kviz
