# The benchmark core's options, rows and table (no timing is checked here).
if(TARGET kivo_bench_core)
  kivo_add_test(bench_core_test "${CMAKE_CURRENT_LIST_DIR}/bench_core_test.cpp")
  target_link_libraries(bench_core_test PRIVATE kivo_bench_core)
endif()
