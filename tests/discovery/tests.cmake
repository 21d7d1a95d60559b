# Where plug-ins are looked for: only the running program's own folders, and
# none that another user could have changed.
kivo_add_fixture(fixture_planted "${CMAKE_CURRENT_LIST_DIR}/planted.c")
kivo_add_test(plugin_search_test "${CMAKE_CURRENT_LIST_DIR}/plugin_search_test.cpp")
target_compile_definitions(plugin_search_test PRIVATE
  KIVO_TEST_PLANTED="$<TARGET_FILE:fixture_planted>"
  KIVO_TEST_BUILD_PLUGIN_DIR="${KIVO_PLUGIN_OUTPUT_DIR}")
add_dependencies(plugin_search_test fixture_planted)
