# Installing the pack: the contract header, the plug-ins in a folder of their
# own, kviz, a CMake package (find_package(kivo_viz) gives kivo_viz::contract)
# and a pkg-config file. Every rule names its component, and CPack makes one
# Debian package of each in a single run:
#   plugins    the plug-ins with the header and the CMake and pkg-config files,
#              all that a Kivo host or plug-in author needs (libc alone at run time)
#   kviz       the command-line host, with its audio, video and window libraries
#   gstreamer  the GStreamer element, installed by its own folder's rules
#   obs        the OBS Studio module, installed by its own folder's rules
#   vlc        the VLC visualisation module, likewise
#   kodi       the Kodi visualisation add-on, likewise
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KIVO_INSTALL_PLUGIN_DIR "${CMAKE_INSTALL_LIBDIR}/kivo-viz/plugins")
set(KIVO_INSTALL_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/kivo_viz")
set(KIVO_INSTALL_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

# An installed program looks for the plug-ins of its own prefix relative to
# itself, so a moved install or a package unpacked under another prefix still
# finds them; no folder is compiled in.
file(RELATIVE_PATH KIVO_PLUGIN_DIR_FROM_PROGRAM "/${CMAKE_INSTALL_BINDIR}" "/${KIVO_INSTALL_PLUGIN_DIR}")
target_compile_definitions(kivo_host PRIVATE KIVO_VIZ_PLUGIN_DIR_FROM_PROGRAM="${KIVO_PLUGIN_DIR_FROM_PROGRAM}")

install(FILES "${PROJECT_SOURCE_DIR}/contract/include/kivo_viz.h" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
        COMPONENT plugins)

get_property(KIVO_INSTALLED_PLUGINS GLOBAL PROPERTY KIVO_PLUGINS)
install(TARGETS ${KIVO_INSTALLED_PLUGINS} LIBRARY DESTINATION "${KIVO_INSTALL_PLUGIN_DIR}" COMPONENT plugins)

# The GStreamer plug-in (installed by gst/'s own rules) finds the pack's
# plug-ins relative to itself.
if(TARGET kivo_gst)
  file(RELATIVE_PATH KIVO_PLUGIN_DIR_FROM_GST "/${KIVO_INSTALL_GST_PLUGIN_DIR}" "/${KIVO_INSTALL_PLUGIN_DIR}")
  target_compile_definitions(kivo_gst PRIVATE KIVO_GST_PLUGIN_DIR_FROM_LIBRARY="${KIVO_PLUGIN_DIR_FROM_GST}")
endif()

# So does the OBS module.
if(TARGET kivo_obs)
  file(RELATIVE_PATH KIVO_PLUGIN_DIR_FROM_OBS "/${KIVO_INSTALL_OBS_PLUGIN_DIR}" "/${KIVO_INSTALL_PLUGIN_DIR}")
  target_compile_definitions(kivo_obs PRIVATE KIVO_OBS_PLUGIN_DIR_FROM_MODULE="${KIVO_PLUGIN_DIR_FROM_OBS}")
endif()

# So does the VLC module (installed by vlc/'s own rules).
if(TARGET kivo_vlc)
  file(RELATIVE_PATH KIVO_PLUGIN_DIR_FROM_VLC "/${KIVO_INSTALL_VLC_PLUGIN_DIR}" "/${KIVO_INSTALL_PLUGIN_DIR}")
  target_compile_definitions(kivo_vlc PRIVATE KIVO_VLC_PLUGIN_DIR_FROM_MODULE="${KIVO_PLUGIN_DIR_FROM_VLC}")
endif()

# So does the Kodi add-on (installed by kodi/'s own rules).
if(TARGET kivo_kodi)
  file(RELATIVE_PATH KIVO_PLUGIN_DIR_FROM_KODI "/${KIVO_INSTALL_KODI_LIBRARY_DIR}" "/${KIVO_INSTALL_PLUGIN_DIR}")
  target_compile_definitions(kivo_kodi PRIVATE KIVO_KODI_PLUGIN_DIR_FROM_ADDON="${KIVO_PLUGIN_DIR_FROM_KODI}")
endif()

if(TARGET kviz)
  install(TARGETS kviz RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT kviz)
  install(FILES "${PROJECT_BINARY_DIR}/tools/kviz/kviz.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT kviz)
  install(FILES "${PROJECT_BINARY_DIR}/tools/kviz/kviz.bash-completion" DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
          RENAME kviz COMPONENT kviz)
endif()

set_target_properties(kivo_contract PROPERTIES EXPORT_NAME contract)
install(TARGETS kivo_contract EXPORT kivo_vizTargets COMPONENT plugins)
install(EXPORT kivo_vizTargets NAMESPACE kivo_viz:: DESTINATION "${KIVO_INSTALL_CMAKE_DIR}" COMPONENT plugins)
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/kivo_vizConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/kivo_vizConfig.cmake"
  INSTALL_DESTINATION "${KIVO_INSTALL_CMAKE_DIR}"
  PATH_VARS KIVO_INSTALL_PLUGIN_DIR)
write_basic_package_version_file("${PROJECT_BINARY_DIR}/kivo_vizConfigVersion.cmake" COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/kivo_vizConfig.cmake" "${PROJECT_BINARY_DIR}/kivo_vizConfigVersion.cmake"
  DESTINATION "${KIVO_INSTALL_CMAKE_DIR}" COMPONENT plugins)

# The .pc file finds its prefix from where it lies, so it moves with the tree.
file(RELATIVE_PATH KIVO_PKGCONFIG_TO_PREFIX "/${KIVO_INSTALL_PKGCONFIG_DIR}" "/")
string(REGEX REPLACE "/$" "" KIVO_PKGCONFIG_TO_PREFIX "${KIVO_PKGCONFIG_TO_PREFIX}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/kivo-viz.pc.in" "${PROJECT_BINARY_DIR}/kivo-viz.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/kivo-viz.pc" DESTINATION "${KIVO_INSTALL_PKGCONFIG_DIR}" COMPONENT plugins)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kivo-viz)
set(CPACK_PACKAGE_VENDOR "Kivo Zelmora")
# A placeholder: whoever builds packages to hand out sets their own name and address.
set(KIVO_PACKAGE_CONTACT "Kivo Zelmora <kivo-viz@zelmora.example>" CACHE STRING "The packages' Maintainer: a name and an e-mail address")
set(CPACK_PACKAGE_CONTACT "${KIVO_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# MIT; every .deb carries the terms as its copyright file (below), and
# installers that show a licence show this one.
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RPM_PACKAGE_LICENSE "MIT")
# Each package's summary is the first line of its own description (below;
# CPack indents the lines after it as Debian wants, and mangles double quotes);
# left set, the pack's one summary would come first in all three.
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/debian/cpack_options.cmake")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)

# One package per component that has something to install, from one cpack run.
set(CPACK_DEB_COMPONENT_INSTALL ON)
get_cmake_property(CPACK_COMPONENTS_ALL COMPONENTS)
set(KIVO_PLUGINS_PACKAGE kivo-viz-plugins)
set(KIVO_PLUGINS_RELATION "${KIVO_PLUGINS_PACKAGE} (= ${PROJECT_VERSION})")

# What Debian asks of every package: its copyright file and, as a native
# package, its changelog, under /usr/share/doc/<package>.
function(kivo_debian_docs component package)
  set(KIVO_DEB_PACKAGE "${package}")
  set(changelog "${PROJECT_BINARY_DIR}/debian/${package}/changelog")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/debian/changelog.in" "${changelog}" @ONLY)
  execute_process(COMMAND gzip -9nf "${changelog}" RESULT_VARIABLE zipped)
  if(NOT zipped EQUAL 0)
    message(FATAL_ERROR "gzip of ${changelog} failed")
  endif()
  install(FILES "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/debian/copyright" "${changelog}.gz"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${package}" COMPONENT ${component})
endfunction()

set(CPACK_DEBIAN_PLUGINS_PACKAGE_NAME ${KIVO_PLUGINS_PACKAGE})
set(CPACK_DEBIAN_PLUGINS_PACKAGE_SECTION sound)
set(CPACK_COMPONENT_PLUGINS_DESCRIPTION "Audio visualiser plug-ins for the Kivo host
The pack's visualisers, each a shared library that paints one RGBA frame
per call from a block of stereo samples and needs nothing but the C
library; with the contract header kivo_viz.h, which states the rules a
plug-in keeps, and the CMake and pkg-config files for hosts and plug-in
authors.")

set(CPACK_DEBIAN_KVIZ_PACKAGE_NAME kviz)
set(CPACK_DEBIAN_KVIZ_PACKAGE_SECTION sound)
# kviz hosts any plug-in, the pack's by default. It needs no other program:
# it decodes and encodes with FFmpeg's libraries, which its Depends bring.
set(CPACK_DEBIAN_KVIZ_PACKAGE_RECOMMENDS "${KIVO_PLUGINS_RELATION}")
set(CPACK_COMPONENT_KVIZ_DESCRIPTION "Command-line host for Kivo visualiser plug-ins
kviz lists and checks plug-ins, renders them on audio files to PNG frames,
contact sheets or videos with sound, and shows them live in a window in
time with the music.")

set(CPACK_DEBIAN_GSTREAMER_PACKAGE_NAME gstreamer1.0-kivo-viz)
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_RECOMMENDS "${KIVO_PLUGINS_RELATION}")
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_SUGGESTS "gstreamer1.0-tools")
set(CPACK_COMPONENT_GSTREAMER_DESCRIPTION "GStreamer elements for Kivo visualiser plug-ins
Audio visualisation elements that draw a stream's sound with the Kivo
visualiser plug-ins, for use in any GStreamer pipeline.")

set(CPACK_DEBIAN_OBS_PACKAGE_NAME obs-plugin-kivo-viz)
set(CPACK_DEBIAN_OBS_PACKAGE_SECTION video)
set(CPACK_DEBIAN_OBS_PACKAGE_RECOMMENDS "${KIVO_PLUGINS_RELATION}")
set(CPACK_DEBIAN_OBS_PACKAGE_ENHANCES "obs-studio")
set(CPACK_COMPONENT_OBS_DESCRIPTION "OBS Studio source for Kivo visualiser plug-ins
The kivo-viz Visualiser source, which draws the sound of any other source,
or of the main mix, with any of the Kivo visualiser plug-ins.")

set(CPACK_DEBIAN_VLC_PACKAGE_NAME vlc-plugin-kivo-viz)
set(CPACK_DEBIAN_VLC_PACKAGE_SECTION video)
set(CPACK_DEBIAN_VLC_PACKAGE_RECOMMENDS "${KIVO_PLUGINS_RELATION}")
set(CPACK_COMPONENT_VLC_DESCRIPTION "VLC visualisation module for Kivo visualiser plug-ins
Makes every Kivo visualiser plug-in a VLC visualisation: vlc
--audio-visual=kivo --kivo-plugin=halo_trace song.ogg draws the song in
VLC's video window, frame for frame as kviz render does.")

set(CPACK_DEBIAN_KODI_PACKAGE_NAME kodi-visualization-kivo-viz)
set(CPACK_DEBIAN_KODI_PACKAGE_SECTION video)
# Kodi loads an add-on only against the API versions it declares, so the
# package asks for exactly those; the library's own Depends are added to these.
if(TARGET kivo_kodi)
  set(CPACK_DEBIAN_KODI_PACKAGE_DEPENDS "${KIVO_KODI_API_DEPENDS}")
endif()
set(CPACK_DEBIAN_KODI_PACKAGE_RECOMMENDS "${KIVO_PLUGINS_RELATION}")
set(CPACK_DEBIAN_KODI_PACKAGE_ENHANCES "kodi")
set(CPACK_COMPONENT_KODI_DESCRIPTION "Kodi visualisation add-on for Kivo visualiser plug-ins
The music visualisation kivo-viz, whose presets are the Kivo visualiser
plug-ins installed beside it; chosen under Settings, Player, Music,
Visualisation, it draws the frames kviz render draws from the same sound.")

kivo_debian_docs(plugins ${CPACK_DEBIAN_PLUGINS_PACKAGE_NAME})
if(TARGET kviz)
  kivo_debian_docs(kviz ${CPACK_DEBIAN_KVIZ_PACKAGE_NAME})
endif()
if(TARGET kivo_gst)
  kivo_debian_docs(gstreamer ${CPACK_DEBIAN_GSTREAMER_PACKAGE_NAME})
endif()
if(TARGET kivo_obs)
  kivo_debian_docs(obs ${CPACK_DEBIAN_OBS_PACKAGE_NAME})
endif()
if(TARGET kivo_vlc)
  kivo_debian_docs(vlc ${CPACK_DEBIAN_VLC_PACKAGE_NAME})
endif()
if(TARGET kivo_kodi)
  kivo_debian_docs(kodi ${CPACK_DEBIAN_KODI_PACKAGE_NAME})
endif()

# Each package's Depends come from the libraries its own files need.
find_program(KIVO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KIVO_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(WARNING "dpkg-shlibdeps not found (Debian package dpkg-dev): the packages would lack their Depends")
endif()
include(CPack)
