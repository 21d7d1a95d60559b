# Configures, builds and runs the consumer project against an installed prefix,
# and reads the pkg-config file the same prefix holds.
# cmake -DPREFIX=... -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DC_COMPILER=... -DC_FLAGS=... -DPLUGIN=... -P run_consumer.cmake
include("${CMAKE_CURRENT_LIST_DIR}/run_or_fail.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
run("configuring the consumer" "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${PREFIX}" "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_C_FLAGS=${C_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${C_FLAGS}" -DCMAKE_BUILD_TYPE=Release)
run("building the consumer" "${CMAKE_COMMAND}" --build "${WORK_DIR}")
run("running the consumer" "${WORK_DIR}/consumer" "${PLUGIN}")
message(STATUS "${output}")
if(NOT output MATCHES "init 1, 3072 of 3072 pixels opaque")
  message(FATAL_ERROR "the consumer saw: ${output}")
endif()

find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} "${PREFIX}/lib/pkgconfig")
  run("pkg-config" "${PKG_CONFIG}" --cflags kivo-viz)
  file(REAL_PATH "${PREFIX}/include" include_dir)
  string(STRIP "${output}" cflags)
  string(REGEX REPLACE "^-I" "" cflags_dir "${cflags}")
  file(REAL_PATH "${cflags_dir}" cflags_dir)
  if(NOT cflags_dir STREQUAL include_dir)
    message(FATAL_ERROR "pkg-config gave '${cflags}', not the installed ${include_dir}")
  endif()
  run("pkg-config" "${PKG_CONFIG}" --variable=plugindir kivo-viz)
  string(STRIP "${output}" plugin_dir)
  if(NOT EXISTS "${plugin_dir}/lib${PLUGIN}.so")
    message(FATAL_ERROR "pkg-config's plugindir '${plugin_dir}' lacks lib${PLUGIN}.so")
  endif()
endif()
