# kviz's audio input: the streaming decoder on FFmpeg's libraries and the
# cutting into frame blocks. A library of its own so the audio fuzzer builds
# it without the rest of kviz (SDL, libpng, CLI11, the encoders).
if(NOT TARGET kviz_audio)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(AUDIO_LIBAV REQUIRED IMPORTED_TARGET GLOBAL libavformat libavcodec libswresample libavutil)
  # Ogg Vorbis streams FFmpeg's Ogg demuxer refuses are read with libvorbisfile instead.
  pkg_check_modules(AUDIO_VORBISFILE REQUIRED IMPORTED_TARGET GLOBAL vorbisfile)
  add_library(kviz_audio STATIC
    ${CMAKE_CURRENT_LIST_DIR}/src/audio_decoder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/frame_blocks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/library_logging.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/vorbis_file_decoder.cpp)
  target_include_directories(kviz_audio PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
  target_link_libraries(kviz_audio PUBLIC kivo_host PRIVATE PkgConfig::AUDIO_LIBAV PkgConfig::AUDIO_VORBISFILE)
endif()
