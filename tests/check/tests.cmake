# kviz check against the pack and against plug-ins broken on purpose, one rule each.
if(NOT TARGET kviz_check)
  add_subdirectory("${PROJECT_SOURCE_DIR}/tools/check" "${PROJECT_BINARY_DIR}/tools/check")
endif()

set(KIVO_CHECK_FIXTURES writes_past_buffer leaves_pixels_unwritten exports_too_little hangs_on_nan stays_loaded)
foreach(fixture IN LISTS KIVO_CHECK_FIXTURES)
  kivo_add_fixture(fixture_${fixture} "${CMAKE_CURRENT_LIST_DIR}/fixtures/${fixture}.c")
  target_include_directories(fixture_${fixture} PRIVATE "${CMAKE_CURRENT_LIST_DIR}/fixtures")
endforeach()
target_link_options(fixture_stays_loaded PRIVATE "LINKER:-z,nodelete")

kivo_add_test(check_test "${CMAKE_CURRENT_LIST_DIR}/check_test.cpp")
target_link_libraries(check_test PRIVATE kviz_check)
foreach(fixture IN LISTS KIVO_CHECK_FIXTURES)
  add_dependencies(check_test fixture_${fixture})
endforeach()
