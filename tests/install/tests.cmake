# The install as a host developer meets it: cmake --install into a scratch
# prefix, then a small project that finds the package and loads a plug-in, and
# the installed kviz finding its plug-ins by itself.
set(KIVO_INSTALL_TEST_DIR "${CMAKE_BINARY_DIR}/install_test")
set(KIVO_INSTALL_TEST_PREFIX "${KIVO_INSTALL_TEST_DIR}/prefix")

add_test(NAME install.into_prefix
         COMMAND "${CMAKE_COMMAND}" "-DBUILD_DIR=${CMAKE_BINARY_DIR}" "-DPREFIX=${KIVO_INSTALL_TEST_PREFIX}"
                 -P "${CMAKE_CURRENT_LIST_DIR}/install_into_prefix.cmake")
set_tests_properties(install.into_prefix PROPERTIES FIXTURES_SETUP kivo_installed)

# The plug-ins of an instrumented build need the sanitizer runtimes in the program that loads them.
set(KIVO_CONSUMER_FLAGS "")
if(KIVO_SANITIZE)
  set(KIVO_CONSUMER_FLAGS "-fsanitize=address,undefined")
endif()
add_test(NAME install.consumer_finds_package_and_renders
         COMMAND "${CMAKE_COMMAND}" "-DPREFIX=${KIVO_INSTALL_TEST_PREFIX}"
                 "-DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}/consumer" "-DWORK_DIR=${KIVO_INSTALL_TEST_DIR}/consumer"
                 "-DGENERATOR=${CMAKE_GENERATOR}" "-DC_COMPILER=${CMAKE_C_COMPILER}" "-DC_FLAGS=${KIVO_CONSUMER_FLAGS}"
                 -DPLUGIN=column_meter -P "${CMAKE_CURRENT_LIST_DIR}/run_consumer.cmake")
set_tests_properties(install.consumer_finds_package_and_renders PROPERTIES FIXTURES_REQUIRED kivo_installed)

if(TARGET kviz)
  add_test(NAME install.kviz_finds_installed_plugins
           COMMAND "${CMAKE_COMMAND}" "-DPREFIX=${KIVO_INSTALL_TEST_PREFIX}" "-DMOVED=${KIVO_INSTALL_TEST_DIR}/moved"
                   "-DBUILD_PLUGIN_DIR=${KIVO_PLUGIN_OUTPUT_DIR}"
                   -P "${CMAKE_CURRENT_LIST_DIR}/run_installed_kviz.cmake")
  set_tests_properties(install.kviz_finds_installed_plugins PROPERTIES FIXTURES_REQUIRED kivo_installed)
endif()

# CPack's packages hold the same tree under /usr, one package per component.
find_program(KIVO_DPKG_DEB dpkg-deb)
find_program(KIVO_DPKG dpkg)
find_program(KIVO_LINTIAN lintian)
if(KIVO_DPKG_DEB AND TARGET kviz)
  set(KIVO_PACKAGES_GSTREAMER OFF)
  get_cmake_property(KIVO_INSTALL_COMPONENTS COMPONENTS)
  if(gstreamer IN_LIST KIVO_INSTALL_COMPONENTS)
    set(KIVO_PACKAGES_GSTREAMER ON)
  endif()
  set(KIVO_PACKAGES_OBS OFF)
  if(obs IN_LIST KIVO_INSTALL_COMPONENTS)
    set(KIVO_PACKAGES_OBS ON)
  endif()
  set(KIVO_PACKAGES_VLC_DIR "")
  if(vlc IN_LIST KIVO_INSTALL_COMPONENTS)
    set(KIVO_PACKAGES_VLC_DIR "${KIVO_INSTALL_VLC_PLUGIN_DIR}")
  endif()
  set(KIVO_PACKAGES_KODI_DIRS "")
  if(kodi IN_LIST KIVO_INSTALL_COMPONENTS)
    set(KIVO_PACKAGES_KODI_DIRS "${KIVO_INSTALL_KODI_LIBRARY_DIR};${KIVO_INSTALL_KODI_DATA_DIR}")
  endif()
  add_test(NAME install.deb_packages
           COMMAND "${CMAKE_COMMAND}" "-DBUILD_DIR=${CMAKE_BINARY_DIR}" "-DWORK_DIR=${KIVO_INSTALL_TEST_DIR}/deb"
                   "-DOBS=${KIVO_PACKAGES_OBS}" "-DOBS_PLUGIN_DIR=${KIVO_INSTALL_OBS_PLUGIN_DIR}"
                   "-DOBS_DATA_DIR=${KIVO_INSTALL_OBS_DATA_DIR}" "-DVLC_DIR=${KIVO_PACKAGES_VLC_DIR}"
                   "-DKODI_DIRS=${KIVO_PACKAGES_KODI_DIRS}" "-DKODI_ID=${KIVO_KODI_ADDON_ID}"
                   "-DKODI_API=${KIVO_KODI_API_DEPENDS}"
                   "-DDPKG_DEB=${KIVO_DPKG_DEB}" "-DDPKG=${KIVO_DPKG}" "-DLINTIAN=${KIVO_LINTIAN}" "-DBUILD_PLUGIN_DIR=${KIVO_PLUGIN_OUTPUT_DIR}"
                   "-DGSTREAMER=${KIVO_PACKAGES_GSTREAMER}" "-DSANITIZED=${KIVO_SANITIZE}" -P "${CMAKE_CURRENT_LIST_DIR}/build_deb.cmake")
endif()

# GStreamer loads the installed element library from its folder under the prefix;
# gst-inspect-1.0 is not instrumented, so an instrumented build cannot be loaded by it.
find_program(KIVO_GST_INSPECT gst-inspect-1.0)
if(TARGET kivo_gst AND KIVO_GST_INSPECT AND NOT KIVO_SANITIZE)
  add_test(NAME install.gstreamer_finds_installed_plugins
           COMMAND "${CMAKE_COMMAND}" "-DPREFIX=${KIVO_INSTALL_TEST_PREFIX}" "-DGST_DIR=${KIVO_INSTALL_GST_PLUGIN_DIR}"
                   "-DWORK_DIR=${KIVO_INSTALL_TEST_DIR}/gst" -P "${CMAKE_CURRENT_LIST_DIR}/run_installed_gst.cmake")
  set_tests_properties(install.gstreamer_finds_installed_plugins PROPERTIES FIXTURES_REQUIRED kivo_installed)
endif()

# cmake --install puts the OBS module in OBS's own plug-in folders under the prefix.
if(TARGET kivo_obs)
  add_test(NAME install.obs_module_in_obs_folders
           COMMAND "${CMAKE_COMMAND}" "-DPREFIX=${KIVO_INSTALL_TEST_PREFIX}"
                   "-DFILES=${KIVO_INSTALL_OBS_PLUGIN_DIR}/kivo-viz.so;${KIVO_INSTALL_OBS_DATA_DIR}/locale/en-US.ini"
                   -P "${CMAKE_CURRENT_LIST_DIR}/expect_installed.cmake")
  set_tests_properties(install.obs_module_in_obs_folders PROPERTIES FIXTURES_REQUIRED kivo_installed)
endif()

# cmake --install puts the Kodi add-on where Debian's Kodi looks: its library in Kodi's
# library folder, its addon.xml and resources in Kodi's data folder.
if(TARGET kivo_kodi)
  add_test(NAME install.kodi_addon_in_kodi_folders
           COMMAND "${CMAKE_COMMAND}" "-DPREFIX=${KIVO_INSTALL_TEST_PREFIX}"
                   "-DFILES=${KIVO_INSTALL_KODI_LIBRARY_DIR}/${KIVO_KODI_ADDON_ID}.so;${KIVO_INSTALL_KODI_DATA_DIR}/addon.xml;${KIVO_INSTALL_KODI_DATA_DIR}/resources/settings.xml;${KIVO_INSTALL_KODI_DATA_DIR}/resources/language/resource.language.en_gb/strings.po"
                   -P "${CMAKE_CURRENT_LIST_DIR}/expect_installed.cmake")
  set_tests_properties(install.kodi_addon_in_kodi_folders PROPERTIES FIXTURES_REQUIRED kivo_installed)
endif()

# The installed VLC module is checked in ../vlc/tests.cmake, where its check program is made.
