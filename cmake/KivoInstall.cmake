# Installing the pack: the contract header, the plug-ins in a folder of their
# own, kviz, a CMake package (find_package(kivo_viz) gives kivo_viz::contract)
# and a pkg-config file. CPack turns the same tree into a .deb.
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

install(FILES "${PROJECT_SOURCE_DIR}/contract/include/kivo_viz.h" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

get_property(KIVO_INSTALLED_PLUGINS GLOBAL PROPERTY KIVO_PLUGINS)
install(TARGETS ${KIVO_INSTALLED_PLUGINS} LIBRARY DESTINATION "${KIVO_INSTALL_PLUGIN_DIR}")

if(TARGET kviz)
  install(TARGETS kviz RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT kviz)
  install(FILES "${PROJECT_BINARY_DIR}/tools/kviz/kviz.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT kviz)
  install(FILES "${PROJECT_BINARY_DIR}/tools/kviz/kviz.bash-completion" DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
          RENAME kviz COMPONENT kviz)
endif()

set_target_properties(kivo_contract PROPERTIES EXPORT_NAME contract)
install(TARGETS kivo_contract EXPORT kivo_vizTargets)
install(EXPORT kivo_vizTargets NAMESPACE kivo_viz:: DESTINATION "${KIVO_INSTALL_CMAKE_DIR}")
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/kivo_vizConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/kivo_vizConfig.cmake"
  INSTALL_DESTINATION "${KIVO_INSTALL_CMAKE_DIR}"
  PATH_VARS KIVO_INSTALL_PLUGIN_DIR)
write_basic_package_version_file("${PROJECT_BINARY_DIR}/kivo_vizConfigVersion.cmake" COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/kivo_vizConfig.cmake" "${PROJECT_BINARY_DIR}/kivo_vizConfigVersion.cmake"
  DESTINATION "${KIVO_INSTALL_CMAKE_DIR}")

# The .pc file finds its prefix from where it lies, so it moves with the tree.
file(RELATIVE_PATH KIVO_PKGCONFIG_TO_PREFIX "/${KIVO_INSTALL_PKGCONFIG_DIR}" "/")
string(REGEX REPLACE "/$" "" KIVO_PKGCONFIG_TO_PREFIX "${KIVO_PKGCONFIG_TO_PREFIX}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/kivo-viz.pc.in" "${PROJECT_BINARY_DIR}/kivo-viz.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/kivo-viz.pc" DESTINATION "${KIVO_INSTALL_PKGCONFIG_DIR}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kivo-viz)
set(CPACK_PACKAGE_VENDOR "Kivo Zelmora")
set(CPACK_PACKAGE_CONTACT "Kivo Zelmora")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
find_program(KIVO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KIVO_DPKG_SHLIBDEPS)
  # kviz's libraries (audio files, PNG, SDL) become the package's dependencies.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
