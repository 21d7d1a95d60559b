# kviz: unit tests of its parts, and end-to-end runs of the built tool on small
# audio files the tests write themselves.
if(TARGET kviz)
  kivo_add_test(kviz_test
    kviz/kviz_support.cpp
    kviz/kviz_parts_test.cpp
    kviz/kviz_cli_test.cpp
    kviz/kviz_discovery_test.cpp
    kviz/kviz_video_test.cpp
    kviz/video_probe.cpp
    kviz/kviz_play_test.cpp
    kviz/live_schedule_test.cpp
    kviz/audio_decoder_test.cpp)
  target_link_libraries(kviz_test PRIVATE kviz_core PkgConfig::SNDFILE PkgConfig::LIBAV)
  target_compile_definitions(kviz_test PRIVATE KVIZ_BINARY="$<TARGET_FILE:kviz>"
                                              KIVO_TEST_PLANTED="$<TARGET_FILE:fixture_planted>"
                                              KVIZ_VERSION="${PROJECT_VERSION}")
  add_dependencies(kviz_test kviz fixture_planted fixture_nondeterministic_off_path)
endif()
