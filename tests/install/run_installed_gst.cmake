# cmake -DPREFIX=... -DGST_DIR=... -DWORK_DIR=... -P run_installed_gst.cmake
# The installed GStreamer plug-in, as GStreamer finds it: its elements draw with
# the plug-ins installed beside it.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(library "${PREFIX}/${GST_DIR}/libgstkivo.so")
if(NOT EXISTS "${library}")
  message(FATAL_ERROR "the install lacks ${GST_DIR}/libgstkivo.so")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=KIVO_VIZ_PLUGIN_PATH
                        "GST_PLUGIN_PATH=${PREFIX}/${GST_DIR}" "GST_REGISTRY=${WORK_DIR}/registry.bin"
                        gst-inspect-1.0 kivo-halo-trace
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gst-inspect-1.0 kivo-halo-trace failed:\n${output}")
endif()
# The prefix's library, not one installed into GStreamer's own folder (read after GST_PLUGIN_PATH).
foreach(expected "Visualization" "Halo Trace" "Filename                 ${library}"
                 "${PREFIX}/lib/kivo-viz/plugins/libhalo_trace.so")
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "gst-inspect-1.0 kivo-halo-trace does not show '${expected}':\n${output}")
  endif()
endforeach()
