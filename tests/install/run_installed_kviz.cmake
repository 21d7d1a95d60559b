# The installed kviz finds the installed plug-ins with no option and no
# environment, also after the whole install has been moved elsewhere; and it
# knows nothing of the build tree it was built in (the scratch prefix lies
# inside that tree, so a kviz that searched it would show it here).
# cmake -DPREFIX=... -DMOVED=... -DBUILD_PLUGIN_DIR=... -P run_installed_kviz.cmake
unset(ENV{KIVO_VIZ_PLUGIN_PATH})
file(REMOVE_RECURSE "${MOVED}")
file(COPY "${PREFIX}/" DESTINATION "${MOVED}")
foreach(root "${PREFIX}" "${MOVED}")
  execute_process(COMMAND "${root}/bin/kviz" list --verbose RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${root}/bin/kviz list failed:\n${output}${errors}")
  endif()
  if(NOT output MATCHES "${root}/lib/kivo-viz/plugins/libcolumn_meter.so")
    message(FATAL_ERROR "${root}/bin/kviz list did not list its own plug-ins:\n${output}${errors}")
  endif()
  if(NOT output MATCHES "${root}/lib/kivo-viz/plugins  \\(installed with this program\\)")
    message(FATAL_ERROR "${root}/bin/kviz list --verbose does not show its own folder:\n${output}${errors}")
  endif()
  # A name that is nowhere makes kviz list every folder it looked in.
  execute_process(COMMAND "${root}/bin/kviz" info no_such_plugin RESULT_VARIABLE result OUTPUT_VARIABLE missing
                  ERROR_VARIABLE missing)
  if(result EQUAL 0 OR NOT missing MATCHES "no plug-in named 'no_such_plugin'")
    message(FATAL_ERROR "${root}/bin/kviz info no_such_plugin did not fail as it should:\n${missing}")
  endif()
  foreach(text "${output}${errors}" "${missing}")
    string(FIND "${text}" "${BUILD_PLUGIN_DIR}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${root}/bin/kviz names the build tree's plug-in folder ${BUILD_PLUGIN_DIR}:\n${text}")
    endif()
  endforeach()
endforeach()

# The manual page and the bash completion are installed beside it.
foreach(file share/man/man1/kviz.1.gz share/bash-completion/completions/kviz)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "the install lacks ${file}")
  endif()
endforeach()
