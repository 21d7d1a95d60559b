// The frame on Kodi's screen: uploaded into a texture and copied over the
// viewport Kodi set for the visualisation, scaled when the sizes differ and
// pixel for pixel when they match. Every piece of GL state touched is saved
// first and put back after, so Kodi's own drawing goes on as it was.
// GUI thread only, with Kodi's GL context current.
#pragma once

#include <cstdint>

#include "kivo/frame_size.h"

namespace kivo::kodi_viz {

class GlPicture {
public:
    GlPicture() = default;
    GlPicture(const GlPicture&) = delete;
    GlPicture& operator=(const GlPicture&) = delete;

    // Takes a new frame of `size` RGBA pixels, top row first.
    void upload(const uint8_t* rgba, host::FrameSize size);
    // Draws the last frame uploaded, if there is one.
    void draw() const;
    // Deletes the texture and framebuffer; the context they were made in must be current.
    void release();

private:
    unsigned texture_ = 0;
    unsigned framebuffer_ = 0;
    host::FrameSize size_;
};

}  // namespace kivo::kodi_viz
