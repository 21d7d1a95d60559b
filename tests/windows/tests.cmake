# The pack for Windows: the `windows` preset's tree cross-built with mingw-w64
# inside this build, its DLLs' tables checked here, its frames rendered under
# Wine and held to this build's, its installer run under Wine. One Wine server
# serves every test: the fixture `wine` starts it in a private prefix, and
# ends it after the last test.
#
# The instrumented build leaves this to the release build: the DLLs are the
# same, and the Linux side only reads files and compares frames.
if(KIVO_SANITIZE)
  return()
endif()

find_program(KIVO_MINGW_CXX x86_64-w64-mingw32-g++)
find_program(KIVO_WINE wine)
find_program(KIVO_WINESERVER wineserver)
find_program(KIVO_MAKENSIS makensis)
set(KIVO_WINDOWS_TOOLS_FOUND OFF)
if(KIVO_MINGW_CXX AND KIVO_WINE AND KIVO_WINESERVER AND KIVO_MAKENSIS)
  set(KIVO_WINDOWS_TOOLS_FOUND ON)
endif()
option(KIVO_TEST_WINDOWS "Build the pack for Windows and test it under Wine (needs mingw-w64, wine and nsis)"
       ${KIVO_WINDOWS_TOOLS_FOUND})
if(NOT KIVO_TEST_WINDOWS)
  if(NOT KIVO_WINDOWS_TOOLS_FOUND)
    # Said where it shows, so a machine without them is not taken for one that passed.
    message(WARNING "The Windows build and its Wine tests are left out: install mingw-w64, wine and nsis "
                    "(scripts/install-deps.sh) to have them")
  endif()
  return()
endif()
if(NOT KIVO_WINDOWS_TOOLS_FOUND)
  message(FATAL_ERROR "KIVO_TEST_WINDOWS is on, but x86_64-w64-mingw32-g++, wine, wineserver or makensis was "
                      "not found: install mingw-w64, wine and nsis (scripts/install-deps.sh), or turn KIVO_TEST_WINDOWS off")
endif()

# The same configuration as `cmake --preset windows`, in a tree of this build's own.
include(ExternalProject)
set(KIVO_WINDOWS_DIR "${CMAKE_BINARY_DIR}/windows")
set(KIVO_WINDOWS_PLUGINS)
get_property(KIVO_WINDOWS_PACK GLOBAL PROPERTY KIVO_PACK)
foreach(plugin IN LISTS KIVO_WINDOWS_PACK)
  list(APPEND KIVO_WINDOWS_PLUGINS "${KIVO_WINDOWS_DIR}/plugins/${plugin}.dll")
endforeach()
ExternalProject_Add(kivo_windows
  SOURCE_DIR "${PROJECT_SOURCE_DIR}"
  BINARY_DIR "${KIVO_WINDOWS_DIR}"
  CONFIGURE_COMMAND "${CMAKE_COMMAND}" -S "${PROJECT_SOURCE_DIR}" -B "${KIVO_WINDOWS_DIR}" --preset windows
  # A few jobs, beside the outer build's own.
  BUILD_COMMAND "${CMAKE_COMMAND}" --build "${KIVO_WINDOWS_DIR}" --parallel 4
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${KIVO_WINDOWS_PLUGINS})

set(KIVO_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine_prefix")
add_test(NAME windows.wine_start COMMAND "${CMAKE_CURRENT_LIST_DIR}/wine_session.sh" start "${KIVO_WINE_PREFIX}")
add_test(NAME windows.wine_stop COMMAND "${CMAKE_CURRENT_LIST_DIR}/wine_session.sh" stop "${KIVO_WINE_PREFIX}")
set_tests_properties(windows.wine_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 600)
set_tests_properties(windows.wine_stop PROPERTIES FIXTURES_CLEANUP wine)

# The maths check built against glibc, to set beside mingw's build of it.
add_executable(maths_agreement_glibc "${PROJECT_SOURCE_DIR}/web/reference/maths_agreement.c")
target_link_libraries(maths_agreement_glibc PRIVATE m)

# Reading the DLLs' tables needs no Wine.
kivo_add_test(windows_dll_test "${CMAKE_CURRENT_LIST_DIR}/windows_dll_test.cpp")
add_dependencies(windows_dll_test kivo_windows)
list(JOIN KIVO_WINDOWS_PACK "," KIVO_WINDOWS_PACK_TEXT)
target_compile_definitions(windows_dll_test PRIVATE KIVO_WINDOWS_DIR="${KIVO_WINDOWS_DIR}"
                                                   KIVO_WINDOWS_PACK="${KIVO_WINDOWS_PACK_TEXT}")

# Under Wine, each case of these in the one server the fixture starts.
set(KIVO_WINE_SCRATCH "${CMAKE_BINARY_DIR}/wine_scratch")
add_library(kivo_wine_run STATIC "${CMAKE_CURRENT_LIST_DIR}/wine_run.cpp")
target_compile_definitions(kivo_wine_run PRIVATE KIVO_WINE_PREFIX="${KIVO_WINE_PREFIX}"
                                                 KIVO_WINE_SCRATCH="${KIVO_WINE_SCRATCH}")
target_include_directories(kivo_wine_run PUBLIC "${CMAKE_CURRENT_LIST_DIR}")

kivo_add_test(windows_frames_test "${CMAKE_CURRENT_LIST_DIR}/windows_frames_test.cpp" PROPERTIES FIXTURES_REQUIRED wine)
target_link_libraries(windows_frames_test PRIVATE kivo_wine_run)
add_dependencies(windows_frames_test kivo_windows)
target_compile_definitions(windows_frames_test PRIVATE KIVO_WINDOWS_DIR="${KIVO_WINDOWS_DIR}")

kivo_add_test(windows_maths_test "${CMAKE_CURRENT_LIST_DIR}/windows_maths_test.cpp" PROPERTIES FIXTURES_REQUIRED wine)
target_link_libraries(windows_maths_test PRIVATE kivo_wine_run)
add_dependencies(windows_maths_test kivo_windows maths_agreement_glibc)
target_compile_definitions(windows_maths_test PRIVATE KIVO_WINDOWS_DIR="${KIVO_WINDOWS_DIR}"
                                                     KIVO_MATHS_AGREEMENT_GLIBC="$<TARGET_FILE:maths_agreement_glibc>")

# The installer, silently in and out. Program Files is one folder for the
# whole prefix: no other test may install there meanwhile.
set(KIVO_WINDOWS_INSTALLED plugins/halo_trace.dll plugins/glow_line.dll plugins/column_meter.dll plugins/platter_turn.dll
    plugins/silk_flow.dll include/kivo_viz.h kviz-check.exe)
add_test(NAME windows.installer_installs_and_uninstalls
         COMMAND "${CMAKE_CURRENT_LIST_DIR}/installer_test.sh" "${KIVO_WINDOWS_DIR}" "${KIVO_WINE_PREFIX}"
                 "${KIVO_WINE_SCRATCH}/installer" ${KIVO_WINDOWS_INSTALLED})
set_tests_properties(windows.installer_installs_and_uninstalls PROPERTIES FIXTURES_REQUIRED wine
                     RESOURCE_LOCK wine_program_files)

kivo_add_test(windows_check_test "${CMAKE_CURRENT_LIST_DIR}/windows_check_test.cpp" PROPERTIES FIXTURES_REQUIRED wine)
target_link_libraries(windows_check_test PRIVATE kivo_wine_run)
target_include_directories(windows_check_test PRIVATE "${PROJECT_SOURCE_DIR}/tests/check")
add_dependencies(windows_check_test kivo_windows)
target_compile_definitions(windows_check_test PRIVATE KIVO_WINDOWS_DIR="${KIVO_WINDOWS_DIR}")

kivo_add_test(windows_host_test "${CMAKE_CURRENT_LIST_DIR}/windows_host_test.cpp" PROPERTIES FIXTURES_REQUIRED wine)
target_link_libraries(windows_host_test PRIVATE kivo_wine_run)
add_dependencies(windows_host_test kivo_windows)
target_compile_definitions(windows_host_test PRIVATE KIVO_WINDOWS_DIR="${KIVO_WINDOWS_DIR}")
