# The installed kviz finds the installed plug-ins with no option and no
# environment, also after the whole install has been moved elsewhere.
# cmake -DPREFIX=... -DMOVED=... -P run_installed_kviz.cmake
unset(ENV{KIVO_VIZ_PLUGIN_PATH})
file(REMOVE_RECURSE "${MOVED}")
file(COPY "${PREFIX}/" DESTINATION "${MOVED}")
foreach(root "${PREFIX}" "${MOVED}")
  execute_process(COMMAND "${root}/bin/kviz" list RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${root}/bin/kviz list failed:\n${output}${errors}")
  endif()
  if(NOT output MATCHES "${root}/lib/kivo-viz/plugins/libcolumn_meter.so")
    message(FATAL_ERROR "${root}/bin/kviz list did not list its own plug-ins:\n${output}${errors}")
  endif()
endforeach()
