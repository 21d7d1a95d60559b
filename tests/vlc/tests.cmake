# The VLC module in a libvlc of its own: this build's module on VLC_PLUGIN_PATH,
# video through callbacks, a dummy audio output. In an instrumented build the
# test program carries the sanitizer runtimes, so the instrumented module loads
# into the uninstrumented libvlc all the same.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KIVO_LIBVLC IMPORTED_TARGET libvlc)
find_library(KIVO_LIBVLCCORE vlccore)

# VLC reads the modules in its own folder before those on VLC_PLUGIN_PATH, and of
# two named kivo takes the first: with vlc-plugin-kivo-viz installed, the tests
# would run that one. Each test run makes a VLC of its own first, whose folder
# holds VLC's modules but no kivo one, and the tests load it by LD_LIBRARY_PATH.
# The tests check all the same which module ran.
set(KIVO_VLC_TEST_DIR "${CMAKE_BINARY_DIR}/vlc_test_vlc")
if(TARGET kivo_vlc AND KIVO_LIBVLC_FOUND AND KIVO_LIBVLCCORE)
  add_test(NAME vlc.own_module_folder
           COMMAND "${CMAKE_COMMAND}" "-DLIBVLCCORE=${KIVO_LIBVLCCORE}" "-DDIR=${KIVO_VLC_TEST_DIR}"
                   -P "${CMAKE_CURRENT_LIST_DIR}/private_vlc.cmake")
  set_tests_properties(vlc.own_module_folder PROPERTIES FIXTURES_SETUP kivo_vlc_folder)
endif()

if(TARGET kivo_vlc AND TARGET kviz AND KIVO_LIBVLC_FOUND AND KIVO_LIBVLCCORE)
  # One at a time, as the pictures are taken in real time.
  kivo_add_test(vlc_module_test vlc/vlc_module_test.cpp kviz/kviz_support.cpp
                PROPERTIES RUN_SERIAL TRUE FIXTURES_REQUIRED kivo_vlc_folder
                           ENVIRONMENT "LD_LIBRARY_PATH=${KIVO_VLC_TEST_DIR}")
  target_include_directories(vlc_module_test PRIVATE "${CMAKE_CURRENT_LIST_DIR}/..")
  target_link_libraries(vlc_module_test PRIVATE kviz_core PkgConfig::SNDFILE PkgConfig::KIVO_LIBVLC)
  target_compile_definitions(vlc_module_test PRIVATE
    KVIZ_BINARY="$<TARGET_FILE:kviz>"
    KIVO_VLC_PLUGIN_DIR="${KIVO_VLC_OUTPUT_DIR}")
  add_dependencies(vlc_module_test kivo_vlc kviz)

  # The preferences' list, asked of VLC's core as the preferences dialog asks it.
  pkg_check_modules(KIVO_TEST_VLCCORE IMPORTED_TARGET vlc-plugin)
  kivo_add_test(vlc_preferences_test vlc/vlc_preferences_test.cpp kviz/kviz_support.cpp
                PROPERTIES FIXTURES_REQUIRED kivo_vlc_folder ENVIRONMENT "LD_LIBRARY_PATH=${KIVO_VLC_TEST_DIR}")
  target_include_directories(vlc_preferences_test PRIVATE "${CMAKE_CURRENT_LIST_DIR}/..")
  target_link_libraries(vlc_preferences_test PRIVATE kviz_core PkgConfig::SNDFILE PkgConfig::KIVO_LIBVLC
                                                     PkgConfig::KIVO_TEST_VLCCORE)
  target_compile_definitions(vlc_preferences_test PRIVATE MODULE_STRING="kivo_tests" KVIZ_BINARY="$<TARGET_FILE:kviz>"
                                                          KIVO_VLC_PLUGIN_DIR="${KIVO_VLC_OUTPUT_DIR}")
  add_dependencies(vlc_preferences_test kivo_vlc)
else()
  # Shown as skipped, with the reason, rather than silently missing.
  add_test(NAME vlc.module COMMAND "${CMAKE_COMMAND}" -E echo
           "skipped: the VLC module is not built (KIVO_BUILD_VLC off, or libvlccore-dev or libvlc-dev missing)")
  set_tests_properties(vlc.module PROPERTIES SKIP_REGULAR_EXPRESSION "skipped:")
endif()

# For the install test: the installed module, as VLC finds it under a prefix.
if(TARGET kivo_vlc AND KIVO_LIBVLC_FOUND AND KIVO_LIBVLCCORE)
  add_executable(vlc_installed_check vlc/vlc_installed_check.cpp)
  target_include_directories(vlc_installed_check PRIVATE "${CMAKE_CURRENT_LIST_DIR}/..")
  target_link_libraries(vlc_installed_check PRIVATE PkgConfig::SNDFILE PkgConfig::KIVO_LIBVLC)
endif()
# VLC loads the installed module from its folder under the prefix, and the module
# draws with the plug-ins installed beside it.
if(TARGET vlc_installed_check)
  set(KIVO_INSTALLED_VLC_MODULE_DIR "${KIVO_INSTALL_TEST_PREFIX}/${KIVO_INSTALL_VLC_PLUGIN_DIR}")
  add_test(NAME install.vlc_finds_installed_plugins
           COMMAND "${CMAKE_COMMAND}" -E env --unset=KIVO_VIZ_PLUGIN_PATH
                   "VLC_PLUGIN_PATH=${KIVO_INSTALLED_VLC_MODULE_DIR}" "LD_LIBRARY_PATH=${KIVO_VLC_TEST_DIR}"
                   "$<TARGET_FILE:vlc_installed_check>" "${KIVO_INSTALLED_VLC_MODULE_DIR}/libkivo_plugin.so"
                   "${KIVO_INSTALL_TEST_PREFIX}/lib/kivo-viz/plugins" "${KIVO_INSTALL_TEST_DIR}/vlc")
  set_tests_properties(install.vlc_finds_installed_plugins PROPERTIES
                       FIXTURES_REQUIRED "kivo_installed;kivo_vlc_folder")
  if(KIVO_SANITIZE)
    # libvlc unloads its modules as the program ends, and what their static data
    # still pointed to then looks lost to LeakSanitizer (with unloading turned
    # off nothing is reported); addresses and undefined behaviour are still checked.
    set_tests_properties(install.vlc_finds_installed_plugins PROPERTIES
      ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1")
  endif()
endif()
