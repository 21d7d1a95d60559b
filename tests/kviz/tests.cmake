# kviz: unit tests of its parts, and end-to-end runs of the built tool on small
# audio files the tests write themselves.
if(TARGET kviz)
  kivo_add_test(kviz_test
    kviz/kviz_support.cpp
    kviz/kviz_parts_test.cpp
    kviz/kviz_cli_test.cpp
    kviz/kviz_discovery_test.cpp
    kviz/kviz_video_test.cpp
    kviz/kviz_layout_test.cpp
    kviz/video_probe.cpp
    kviz/kviz_play_test.cpp
    kviz/live_schedule_test.cpp
    kviz/audio_decoder_test.cpp
    kviz/vorbis_fixture.cpp)
  # The Ogg Vorbis fixtures are encoded in the test, and their reference decoded, with libvorbis.
  pkg_check_modules(TEST_VORBIS REQUIRED IMPORTED_TARGET vorbisenc vorbisfile vorbis ogg)
  target_link_libraries(kviz_test PRIVATE kviz_core PkgConfig::SNDFILE PkgConfig::LIBAV PkgConfig::TEST_VORBIS)
  target_compile_definitions(kviz_test PRIVATE KVIZ_BINARY="$<TARGET_FILE:kviz>"
                                              KIVO_TEST_PLANTED="$<TARGET_FILE:fixture_planted>"
                                              KVIZ_VERSION="${PROJECT_VERSION}")
  add_dependencies(kviz_test kviz fixture_planted fixture_nondeterministic_off_path)
endif()

# F in kviz play on a real X server with no window manager: xvfb-run gives one.
find_program(KIVO_XVFB Xvfb)
find_program(KIVO_XDOTOOL xdotool)
if(TARGET kviz AND KIVO_XVFB AND KIVO_XDOTOOL)
  add_test(NAME kviz.play_fullscreen_without_window_manager
           COMMAND "${CMAKE_CURRENT_LIST_DIR}/fullscreen_without_window_manager.sh" $<TARGET_FILE:kviz>
                   "${KIVO_PLUGIN_OUTPUT_DIR}" "${CMAKE_CURRENT_BINARY_DIR}/fullscreen_without_window_manager"
                   "${KIVO_XVFB}")
  set_tests_properties(kviz.play_fullscreen_without_window_manager PROPERTIES TIMEOUT 60)
  # On a real display SDL loads the system's D-Bus and GL driver libraries,
  # which keep allocations of their own past exit; kviz's own leaks are
  # checked by the headless play tests.
  if(KIVO_SANITIZE)
    set_tests_properties(kviz.play_fullscreen_without_window_manager PROPERTIES
                         ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1")
  endif()
endif()
