# kviz check against the pack and against plug-ins broken on purpose, one rule each.
if(NOT TARGET kviz_check)
  add_subdirectory("${PROJECT_SOURCE_DIR}/tools/check" "${PROJECT_BINARY_DIR}/tools/check")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/fixtures.cmake")
foreach(fixture IN LISTS KIVO_CHECK_FIXTURES)
  kivo_add_fixture(fixture_${fixture} "${CMAKE_CURRENT_LIST_DIR}/fixtures/${fixture}.c")
  target_include_directories(fixture_${fixture} PRIVATE "${CMAKE_CURRENT_LIST_DIR}/fixtures")
endforeach()
target_link_options(fixture_stays_loaded PRIVATE "LINKER:-z,nodelete")
target_link_libraries(fixture_keeps_state_across_init PRIVATE m)

kivo_add_test(check_test "${CMAKE_CURRENT_LIST_DIR}/check_test.cpp")
target_link_libraries(check_test PRIVATE kviz_check)
# The timing judgement is tested on its own, away from any clock.
target_include_directories(check_test PRIVATE "${PROJECT_SOURCE_DIR}/tools/check/src")
# The rulebook whose rule names the checks quote, wherever contract/ keeps it.
file(GLOB_RECURSE KIVO_CONTRACT_HEADER "${PROJECT_SOURCE_DIR}/contract/*kivo_viz.h")
target_compile_definitions(check_test PRIVATE KIVO_CONTRACT_HEADER="${KIVO_CONTRACT_HEADER}")
foreach(fixture IN LISTS KIVO_CHECK_FIXTURES)
  add_dependencies(check_test fixture_${fixture})
endforeach()
