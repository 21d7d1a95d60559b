// What a song's file says about itself: the tags its title comes from, and
// the picture it carries. The audio decoder reads them as it opens the file.
#pragma once

#include <optional>
#include <string>

namespace kivo::kviz {

struct SongTags {
    std::string artist;
    std::string title;
    std::string album;
};

// A picture as its file holds it, before decoding.
struct EncodedPicture {
    std::string bytes;
    std::string origin;  // for messages: "cover 'front.jpg'" or "the picture in 'song.flac'"
};

struct SongFacts {
    SongTags tags;
    std::optional<EncodedPicture> picture;  // the attached picture, if it carries one
};

}  // namespace kivo::kviz
