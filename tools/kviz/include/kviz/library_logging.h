// The messages of the libraries kviz runs on (FFmpeg's decoders and
// demuxers) go through kviz: hidden by default, so a user sees only kviz's
// own one-line messages, and shown on stderr with --verbose.
#pragma once

namespace kivo::kviz {

void route_library_logging(bool verbose);

}  // namespace kivo::kviz
