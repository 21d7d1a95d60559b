# cmake -DBUILD_DIR=... -DWORK_DIR=... -DDPKG_DEB=... -P build_deb.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND cpack -G DEB -B "${WORK_DIR}" WORKING_DIRECTORY "${BUILD_DIR}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${output}")
endif()
file(GLOB packages "${WORK_DIR}/kivo-viz_*.deb")
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one kivo-viz .deb in ${WORK_DIR}, found: ${packages}\n${output}")
endif()
execute_process(COMMAND "${DPKG_DEB}" --contents ${packages} RESULT_VARIABLE result OUTPUT_VARIABLE contents)
foreach(expected ./usr/include/kivo_viz.h ./usr/lib/kivo-viz/plugins/libcolumn_meter.so
                 ./usr/lib/cmake/kivo_viz/kivo_vizConfig.cmake ./usr/lib/pkgconfig/kivo-viz.pc
                 ./usr/share/man/man1/kviz.1 ./usr/share/bash-completion/completions/kviz)
  string(FIND "${contents}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the package lacks ${expected}:\n${contents}")
  endif()
endforeach()
