# The OBS Studio source: its stream on its own everywhere, then the module in
# libobs itself and in the real obs, headless under Xvfb with Mesa's llvmpipe.
if(TARGET kivo_obs_stream)
  kivo_add_test(obs_audio_stream_test obs/audio_stream_test.cpp)
  target_link_libraries(obs_audio_stream_test PRIVATE kivo_obs_stream)
endif()

find_program(KIVO_XVFB_RUN xvfb-run)
if(TARGET kivo_obs AND TARGET kviz AND KIVO_XVFB_RUN AND NOT KIVO_SANITIZE)
  find_package(X11 REQUIRED)
  add_executable(obs_source_test obs/obs_source_test.cpp obs/obs_session.cpp kviz/kviz_support.cpp)
  target_include_directories(obs_source_test PRIVATE "${CMAKE_CURRENT_LIST_DIR}/..")
  target_link_libraries(obs_source_test PRIVATE kivo_test_support GTest::gtest_main kviz_core PkgConfig::SNDFILE
                                                PkgConfig::KIVO_LIBOBS X11::X11)
  target_compile_definitions(obs_source_test PRIVATE
    KVIZ_BINARY="$<TARGET_FILE:kviz>"
    KIVO_TEST_FIXTURE_DIR="${KIVO_TEST_FIXTURE_DIR}"
    KIVO_OBS_MODULE="$<TARGET_FILE:kivo_obs>"
    KIVO_OBS_DATA_DIR="${KIVO_OBS_DATA_SOURCE_DIR}")
  add_dependencies(obs_source_test kivo_obs kviz ${KIVO_BUILT_PLUGINS} fixture_missing_render)
  # Each case in a display of its own (-a: a free one, as several may run on one machine),
  # one at a time, since frames are taken in real time.
  set_target_properties(obs_source_test PROPERTIES CROSSCOMPILING_EMULATOR "${KIVO_XVFB_RUN};-a")
  gtest_discover_tests(obs_source_test DISCOVERY_TIMEOUT 60 PROPERTIES RUN_SERIAL TRUE TIMEOUT 120)

  # One run of the real obs, recording; its Python needs the websocket client (python3-websocket).
  find_program(KIVO_OBS_PROGRAM obs)
  find_program(KIVO_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(KIVO_OBS_PROGRAM AND KIVO_SYSTEM_PYTHON)
    add_executable(obs_frame_checksums obs/frame_checksums.cpp)
    target_link_libraries(obs_frame_checksums PRIVATE kivo_host)
    add_test(NAME obs.real_obs_records_kviz_frames
             COMMAND "${KIVO_XVFB_RUN}" -a "${KIVO_SYSTEM_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/obs_recording_test.py"
                     --obs "${KIVO_OBS_PROGRAM}" --kviz "$<TARGET_FILE:kviz>" --module "$<TARGET_FILE:kivo_obs>"
                     --checksums "$<TARGET_FILE:obs_frame_checksums>"
                     --data "${KIVO_OBS_DATA_SOURCE_DIR}" --work "${CMAKE_BINARY_DIR}/obs_recording_test")
    set_tests_properties(obs.real_obs_records_kviz_frames PROPERTIES RUN_SERIAL TRUE TIMEOUT 180)
  else()
    add_test(NAME obs.real_obs_records_kviz_frames COMMAND "${CMAKE_COMMAND}" -E echo
             "skipped: obs (obs-studio) or /usr/bin/python3 is missing")
    set_tests_properties(obs.real_obs_records_kviz_frames PROPERTIES SKIP_REGULAR_EXPRESSION "skipped:")
  endif()
else()
  # Shown as skipped, with the reason, rather than silently missing. libobs,
  # Mesa and obs are not instrumented, and libobs keeps memory to its exit
  # by design, so an instrumented build is not run inside them.
  add_test(NAME obs.libobs COMMAND "${CMAKE_COMMAND}" -E echo
           "skipped: the OBS tests need the OBS module, kviz and xvfb-run, in a build without sanitizers")
  set_tests_properties(obs.libobs PROPERTIES SKIP_REGULAR_EXPRESSION "skipped:")
endif()
