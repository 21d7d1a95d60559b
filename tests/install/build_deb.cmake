# One cpack run makes one Debian package per component; each holds its own
# files and depends on what they need, so the plug-ins install with the C
# library alone, and kviz with its own libraries.
# cmake -DBUILD_DIR=... -DWORK_DIR=... -DDPKG_DEB=... [-DDPKG=...] -DBUILD_PLUGIN_DIR=... -DGSTREAMER=ON|OFF
#       -DSANITIZED=ON|OFF -P build_deb.cmake
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed:\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
run("cpack" cpack -G DEB -B "${WORK_DIR}/packages" WORKING_DIRECTORY "${BUILD_DIR}")
set(cpack_output "${output}")

set(packages kivo-viz-plugins kviz)
if(GSTREAMER)
  list(APPEND packages gstreamer1.0-kivo-viz)
endif()
file(GLOB made "${WORK_DIR}/packages/*.deb")
list(LENGTH made made_count)
list(LENGTH packages expected_count)
if(NOT made_count EQUAL expected_count)
  message(FATAL_ERROR "expected the packages ${packages}, cpack made: ${made}\n${cpack_output}")
endif()

# Its files, and the fields of its control file, for each package.
foreach(package IN LISTS packages)
  file(GLOB deb "${WORK_DIR}/packages/${package}_*.deb")
  if(NOT deb)
    message(FATAL_ERROR "cpack made no ${package} package: ${made}")
  endif()
  set(deb_${package} "${deb}")
  run("dpkg-deb --contents ${package}" "${DPKG_DEB}" --contents "${deb}")
  set(contents_${package} "${output}")
  foreach(field Depends Recommends)
    run("dpkg-deb --field ${package}" "${DPKG_DEB}" --field "${deb}" ${field})
    string(STRIP "${output}" field_${package}_${field})
  endforeach()
endforeach()

function(expect_files package)
  foreach(file IN LISTS ARGN)
    string(FIND "${contents_${package}}" " ./usr/${file}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${package} lacks /usr/${file}:\n${contents_${package}}")
    endif()
  endforeach()
endfunction()
function(expect_no_files package pattern)
  if(contents_${package} MATCHES "${pattern}")
    message(FATAL_ERROR "${package} holds files of another package (${pattern}):\n${contents_${package}}")
  endif()
endfunction()

expect_files(kivo-viz-plugins include/kivo_viz.h lib/kivo-viz/plugins/libcolumn_meter.so
             lib/cmake/kivo_viz/kivo_vizConfig.cmake lib/pkgconfig/kivo-viz.pc)
expect_no_files(kivo-viz-plugins "usr/bin/|gstreamer")
expect_files(kviz bin/kviz share/man/man1/kviz.1 share/bash-completion/completions/kviz)
expect_no_files(kviz "kivo-viz/plugins/lib|include/|gstreamer")

# The plug-ins need the C library and nothing else: none of kviz's or the
# element's libraries, and (but in an instrumented build, whose sanitizer
# runtime brings the C++ one) no C++ runtime.
if(NOT field_kivo-viz-plugins_Depends MATCHES "libc6")
  message(FATAL_ERROR "kivo-viz-plugins' Depends were not computed: '${field_kivo-viz-plugins_Depends}'")
endif()
string(REPLACE "," ";" plugin_depends "${field_kivo-viz-plugins_Depends}")
foreach(dependency IN LISTS plugin_depends)
  if(dependency MATCHES "libsdl|libav|libsw|libsndfile|libpng|libgst" OR
     (NOT SANITIZED AND NOT dependency MATCHES "^ *libc6( |$)"))
    message(FATAL_ERROR "kivo-viz-plugins depends on ${dependency}: '${field_kivo-viz-plugins_Depends}'")
  endif()
endforeach()
foreach(library libsdl2 libpng libavformat libswresample)
  if(NOT field_kviz_Depends MATCHES "${library}")
    message(FATAL_ERROR "kviz's Depends lack ${library}: '${field_kviz_Depends}'")
  endif()
endforeach()
if(field_kviz_Depends MATCHES "libsndfile")
  message(FATAL_ERROR "kviz still depends on libsndfile, which it no longer uses: '${field_kviz_Depends}'")
endif()
if(NOT field_kviz_Recommends MATCHES "kivo-viz-plugins")
  message(FATAL_ERROR "kviz does not recommend the plug-ins: '${field_kviz_Recommends}'")
endif()
if(GSTREAMER AND NOT field_gstreamer1.0-kivo-viz_Depends MATCHES "libgstreamer")
  message(FATAL_ERROR "gstreamer1.0-kivo-viz's Depends lack GStreamer: '${field_gstreamer1.0-kivo-viz_Depends}'")
endif()

# A real install into a scratch root whose package database holds only what
# each package should need, copied from this machine's (and its own log, so
# the machine's stays untouched). Needs dpkg and root.
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT DPKG OR NOT uid STREQUAL "0")
  message(STATUS "not installing the packages: needs dpkg and root")
  return()
endif()

# A scratch root whose database lists the packages named in `depends` (a Depends field) as installed.
function(make_root root depends)
  file(MAKE_DIRECTORY "${root}/var/lib/dpkg/info" "${root}/var/lib/dpkg/updates")
  file(TOUCH "${root}/var/lib/dpkg/available")
  set(status "")
  string(REPLACE "," ";" entries "${depends}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^ *([^ |(]+).*" "\\1" name "${entry}")
    run("dpkg --status ${name}" "${DPKG}" --status "${name}")
    string(APPEND status "${output}\n")
  endforeach()
  file(WRITE "${root}/var/lib/dpkg/status" "${status}")
endfunction()

set(plugins_root "${WORK_DIR}/root-plugins")
make_root("${plugins_root}" "${field_kivo-viz-plugins_Depends}")
run("installing kivo-viz-plugins with only its own dependencies" "${DPKG}" "--root=${plugins_root}"
    "--log=${plugins_root}/dpkg.log" --install
    "${deb_kivo-viz-plugins}")
if(NOT EXISTS "${plugins_root}/usr/lib/kivo-viz/plugins/libcolumn_meter.so")
  message(FATAL_ERROR "the installed kivo-viz-plugins lacks its plug-ins:\n${output}")
endif()

set(kviz_root "${WORK_DIR}/root-kviz")
make_root("${kviz_root}" "${field_kviz_Depends}")
run("installing kivo-viz-plugins and kviz" "${DPKG}" "--root=${kviz_root}" "--log=${kviz_root}/dpkg.log" --install
    "${deb_kivo-viz-plugins}" "${deb_kviz}")
unset(ENV{KIVO_VIZ_PLUGIN_PATH})
run("the installed kviz list --verbose" "${kviz_root}/usr/bin/kviz" list --verbose)
if(NOT output MATCHES "${kviz_root}/usr/lib/kivo-viz/plugins/libcolumn_meter.so")
  message(FATAL_ERROR "the installed kviz did not list the installed plug-ins:\n${output}")
endif()
string(FIND "${output}" "${BUILD_PLUGIN_DIR}" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the installed kviz names the build tree's plug-in folder:\n${output}")
endif()
