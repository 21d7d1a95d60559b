# Hostile input for every built plug-in, each case a ctest test of its own
# with a time-out, so a render that hangs fails instead of stalling the suite.
set(KIVO_ROBUSTNESS_TIMEOUT 120)
foreach(exe robustness_test guarded_memory_test)
  add_executable(${exe} robustness/${exe}.cpp)
  target_link_libraries(${exe} PRIVATE kivo_test_support GTest::gtest_main)
  add_dependencies(${exe} ${KIVO_BUILT_PLUGINS})
  gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${KIVO_ROBUSTNESS_TIMEOUT})
endforeach()
