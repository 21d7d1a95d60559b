# The built kviz tool on corrupt, truncated and empty audio files. Under the
# sanitize preset the binary is instrumented too, so a stray access in its
# audio reading fails these runs.
if(TARGET kviz)
  add_executable(robustness_kviz_test robustness_kviz/robustness_kviz_test.cpp kviz/kviz_support.cpp)
  target_include_directories(robustness_kviz_test PRIVATE kviz)
  target_link_libraries(robustness_kviz_test PRIVATE kivo_test_support GTest::gtest_main PkgConfig::SNDFILE)
  target_compile_definitions(robustness_kviz_test PRIVATE KVIZ_BINARY="$<TARGET_FILE:kviz>"
                             KIVO_AUDIO_CORPUS="${PROJECT_SOURCE_DIR}/fuzz/corpus/audio_input")
  add_dependencies(robustness_kviz_test kviz ${KIVO_BUILT_PLUGINS})
  gtest_discover_tests(robustness_kviz_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endif()
