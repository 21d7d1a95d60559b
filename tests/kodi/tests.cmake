# The Kodi add-on: its pacing on its own everywhere, then the add-on in the
# real Kodi, headless under Xvfb with Mesa's llvmpipe and a private PulseAudio.
if(TARGET kivo_kodi_core)
  kivo_add_test(kodi_paced_blocks_test kodi/paced_blocks_test.cpp)
  target_link_libraries(kodi_paced_blocks_test PRIVATE kivo_kodi_core)
  kivo_add_test(kodi_addon_files_test kodi/kodi_addon_files_test.cpp)
  target_link_libraries(kodi_addon_files_test PRIVATE KIVO_KODI::headers)
  target_compile_definitions(kodi_addon_files_test PRIVATE KIVO_KODI_ADDON_DIR="${KIVO_KODI_OUTPUT_DIR}"
                                                           KIVO_KODI_ADDON_ID="${KIVO_KODI_ADDON_ID}")
  add_dependencies(kodi_addon_files_test kivo_kodi)
endif()

find_program(KIVO_XVFB_RUN xvfb-run)
find_program(KIVO_PULSEAUDIO pulseaudio)
find_program(KIVO_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(KIVO_KODI_BIN "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/kodi/kodi.bin")
if(TARGET kivo_kodi AND TARGET kviz AND KIVO_XVFB_RUN AND KIVO_PULSEAUDIO AND KIVO_SYSTEM_PYTHON
   AND EXISTS "${KIVO_KODI_BIN}" AND NOT KIVO_SANITIZE)
  # Checks the add-on's trace against kviz render on the samples it received.
  add_executable(kodi_trace_check kodi/kodi_trace_check.cpp)
  target_link_libraries(kodi_trace_check PRIVATE kviz_core kivo_host PkgConfig::SNDFILE)
  foreach(scenario IN ITEMS presets missing)
    add_test(NAME kodi.${scenario}
             COMMAND "${KIVO_XVFB_RUN}" -a -s "-screen 0 1280x720x24"
                     "${KIVO_SYSTEM_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/kodi_addon_test.py" ${scenario}
                     --kviz "$<TARGET_FILE:kviz>" --checker "$<TARGET_FILE:kodi_trace_check>"
                     --addon "${KIVO_KODI_OUTPUT_DIR}" --work "${CMAKE_BINARY_DIR}/kodi_test/${scenario}")
    # Kodi plays in real time and takes both cores of a small machine (llvmpipe draws its whole
    # screen): alone, as the OBS tests run, since Kodi's sound output can stall on a starved machine.
    set_tests_properties(kodi.${scenario} PROPERTIES RUN_SERIAL TRUE TIMEOUT 240
                         FAIL_REGULAR_EXPRESSION "FAILED:")
  endforeach()
  # The add-on as cmake --install lays it out, drawing with the plug-ins installed beside it.
  add_test(NAME install.kodi_addon_draws_installed_plugins
           COMMAND "${KIVO_XVFB_RUN}" -a -s "-screen 0 1280x720x24"
                   "${KIVO_SYSTEM_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/kodi_addon_test.py" installed
                   --kviz "$<TARGET_FILE:kviz>" --checker "$<TARGET_FILE:kodi_trace_check>"
                   --prefix "${KIVO_INSTALL_TEST_PREFIX}" --library-dir "${KIVO_INSTALL_KODI_LIBRARY_DIR}"
                   --data-dir "${KIVO_INSTALL_KODI_DATA_DIR}" --work "${CMAKE_BINARY_DIR}/kodi_test/installed")
  set_tests_properties(install.kodi_addon_draws_installed_plugins PROPERTIES FIXTURES_REQUIRED kivo_installed
                       RUN_SERIAL TRUE TIMEOUT 120 FAIL_REGULAR_EXPRESSION "FAILED:")
else()
  # Shown as skipped, with the reason, rather than silently missing. Kodi and
  # Mesa are not instrumented, so an instrumented build is not run inside them.
  add_test(NAME kodi.addon COMMAND "${CMAKE_COMMAND}" -E echo
           "skipped: the Kodi tests need the add-on, kviz, kodi, pulseaudio, xvfb-run and /usr/bin/python3, in a build without sanitizers")
  set_tests_properties(kodi.addon PROPERTIES SKIP_REGULAR_EXPRESSION "skipped:")
endif()
