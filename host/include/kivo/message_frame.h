// The frame a host shows instead of a picture when its plug-in cannot be
// used (the OBS source, the Kodi add-on): what it wanted to show, and why it
// cannot, in the pack's bitmap font.
#pragma once

#include <cstdint>
#include <string_view>

namespace kivo::host {

// Paints the whole width x height RGBA frame: a dark background, the title
// and the reason below it, wrapped to the width, every pixel opaque.
void draw_message_frame(uint8_t* pixels, int32_t width, int32_t height, std::string_view title,
                        std::string_view reason);

}  // namespace kivo::host
