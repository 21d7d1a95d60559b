# cmake -DBUILD_DIR=... -DPREFIX=... -P install_into_prefix.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()
foreach(expected include/kivo_viz.h lib/cmake/kivo_viz/kivo_vizConfig.cmake lib/pkgconfig/kivo-viz.pc
                 lib/kivo-viz/plugins/libcolumn_meter.so)
  if(NOT EXISTS "${PREFIX}/${expected}")
    message(FATAL_ERROR "the install lacks ${expected}:\n${output}")
  endif()
endforeach()
