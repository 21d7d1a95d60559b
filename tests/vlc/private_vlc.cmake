# cmake -DLIBVLCCORE=<libvlccore.so> -DDIR=<folder> -P private_vlc.cmake
# A VLC of the tests' own: libvlccore copied into DIR and, in DIR/vlc/plugins, a
# link to each of VLC's own modules. libvlccore reads its modules from the folder
# beside the file it was loaded from, so a program started with LD_LIBRARY_PATH=DIR
# sees VLC's own modules and those on VLC_PLUGIN_PATH, but never a kivo module
# installed into VLC's folder, which VLC would read first and take instead.
# Run again, it only brings the folder up to date, so a test using it meanwhile
# keeps working.
cmake_minimum_required(VERSION 3.20)
get_filename_component(real "${LIBVLCCORE}" REALPATH)
get_filename_component(libdir "${real}" DIRECTORY)
set(modules "${libdir}/vlc/plugins")
if(NOT IS_DIRECTORY "${modules}")
  message(FATAL_ERROR "no VLC module folder at ${modules} (beside ${real})")
endif()
# The library and its versioned names, the links kept as links.
file(GLOB cores "${libdir}/libvlccore.so.*")
file(MAKE_DIRECTORY "${DIR}/vlc/plugins")
file(COPY ${cores} DESTINATION "${DIR}")

file(GLOB_RECURSE wanted RELATIVE "${modules}" "${modules}/*.so")
list(FILTER wanted EXCLUDE REGEX "(^|/)libkivo_plugin\\.so$")
file(GLOB_RECURSE present LIST_DIRECTORIES false RELATIVE "${DIR}/vlc/plugins" "${DIR}/vlc/plugins/*.so")
foreach(link IN LISTS present)
  if(NOT link IN_LIST wanted)
    file(REMOVE "${DIR}/vlc/plugins/${link}")
  endif()
endforeach()
foreach(module IN LISTS wanted)
  if(NOT EXISTS "${DIR}/vlc/plugins/${module}")
    get_filename_component(folder "${DIR}/vlc/plugins/${module}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(REMOVE "${DIR}/vlc/plugins/${module}")  # a link left dangling
    file(CREATE_LINK "${modules}/${module}" "${DIR}/vlc/plugins/${module}" SYMBOLIC)
  endif()
endforeach()
# VLC's cache of what its modules hold, where it keeps one: the links carry the
# modules' own dates and sizes, so it holds for them, and VLC skips the scan.
if(EXISTS "${modules}/plugins.dat")
  file(COPY "${modules}/plugins.dat" DESTINATION "${DIR}/vlc/plugins")
else()
  file(REMOVE "${DIR}/vlc/plugins/plugins.dat")
endif()
list(LENGTH wanted count)
message(STATUS "${DIR}: libvlccore and ${count} of VLC's own modules")
