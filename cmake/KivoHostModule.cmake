# kivo_optional_host(<option> <what> PREFIX <prefix>
#                    PACKAGES <pkg-config module>... | HEADER <header>
#                    DEBIAN <Debian package>...)
#
# The one rule for a host whose build depends on another program's development
# files (GStreamer, VLC, OBS, Kodi): <option> defaults to whether they are
# found, so a plain configure builds what it can; forced ON without them,
# configuring stops and says what to install. PACKAGES are looked for with
# pkg-config, and what is found is the imported target PkgConfig::<prefix>; a
# program that ships no pkg-config file (Kodi) names a HEADER of its
# development files instead, and what is found is the imported target
# <prefix>::headers with that header's folder. Either way <prefix>_FOUND is
# set in the caller's scope, and the caller returns when <option> is off.
#
# Included at the top of the tree, so pkg-config is looked for once and its
# commands (pkg_get_variable) serve every folder.
find_package(PkgConfig)

function(kivo_optional_host option what)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "PREFIX;HEADER" "PACKAGES;DEBIAN")
  if(NOT arg_PREFIX OR NOT arg_DEBIAN OR arg_UNPARSED_ARGUMENTS OR (arg_PACKAGES AND arg_HEADER)
     OR (NOT arg_PACKAGES AND NOT arg_HEADER))
    message(FATAL_ERROR "kivo_optional_host(${option}): give PREFIX, PACKAGES or HEADER, and DEBIAN, and nothing else")
  endif()
  set(found FALSE)
  if(arg_HEADER)
    find_path(${arg_PREFIX}_INCLUDE_DIR "${arg_HEADER}")
    if(${arg_PREFIX}_INCLUDE_DIR)
      set(found TRUE)
      if(NOT TARGET ${arg_PREFIX}::headers)
        add_library(${arg_PREFIX}::headers INTERFACE IMPORTED GLOBAL)
        set_target_properties(${arg_PREFIX}::headers PROPERTIES
          INTERFACE_INCLUDE_DIRECTORIES "${${arg_PREFIX}_INCLUDE_DIR}")
      endif()
    endif()
  elseif(PkgConfig_FOUND)
    pkg_check_modules(${arg_PREFIX} IMPORTED_TARGET GLOBAL ${arg_PACKAGES})
    if(${arg_PREFIX}_FOUND)
      set(found TRUE)
    endif()
  endif()
  list(JOIN arg_DEBIAN ", " debian)
  option(${option} "${what} (needs ${debian})" ${found})
  set(${arg_PREFIX}_FOUND ${found} PARENT_SCOPE)
  if(NOT ${option} OR found)
    return()
  endif()
  list(JOIN arg_PACKAGES ", " packages)
  list(JOIN arg_DEBIAN " and " debian)
  if(arg_HEADER)
    message(FATAL_ERROR "${option} is on, but ${arg_HEADER} was not found: install ${debian}, or turn ${option} off")
  endif()
  if(NOT PkgConfig_FOUND)
    message(FATAL_ERROR "${option} is on, but pkg-config, which looks for ${packages}, was not found: "
                        "install pkg-config and ${debian}, or turn ${option} off")
  endif()
  list(LENGTH arg_PACKAGES count)
  if(count GREATER 1)
    set(packages "all of ${packages}")
  endif()
  message(FATAL_ERROR "${option} is on, but pkg-config does not find ${packages}: install ${debian}, or turn ${option} off")
endfunction()

# kivo_host_module(<target> FILE <file name> DIRECTORY <folder> SOURCES <source>...)
#
# The host's module itself: <folder>/<file name>.so, linked with the host
# library. The program that loads it sees only the symbols the exports.map
# beside the caller's CMakeLists.txt names; the host library stays inside.
function(kivo_host_module target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FILE;DIRECTORY" "SOURCES")
  if(NOT arg_FILE OR NOT arg_DIRECTORY OR NOT arg_SOURCES OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kivo_host_module(${target}): give FILE, DIRECTORY and SOURCES, and nothing else")
  endif()
  set(exports "${CMAKE_CURRENT_SOURCE_DIR}/exports.map")
  add_library(${target} MODULE ${arg_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME "${arg_FILE}"
    LIBRARY_OUTPUT_DIRECTORY "${arg_DIRECTORY}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS "${exports}")
  target_link_libraries(${target} PRIVATE kivo_host)
  target_link_options(${target} PRIVATE "LINKER:--as-needed" "LINKER:--version-script=${exports}")
  if(NOT KIVO_SANITIZE)
    # An instrumented build takes the sanitizer runtimes from the program that loads it.
    target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  endif()
endfunction()

# kivo_host_install_dir(<out> <pkg-config module> <variable> [<subfolder>])
#
# Where the install puts a host's module: the folder the host's own .pc file
# names in <variable> (its pluginsdir, say), with <subfolder> below it if
# given, relative to that file's prefix, so an install under any prefix
# mirrors the host's own layout. Cached in <out> for the install rules and tests.
function(kivo_host_install_dir out module variable)
  pkg_get_variable(prefix ${module} prefix)
  pkg_get_variable(folder ${module} ${variable})
  kivo_host_install_dir_below(${out} "${prefix}" "${folder}" ${ARGN})
endfunction()

# kivo_host_install_dir_below(<out> <prefix> <folder> [<subfolder>])
#
# The same rule for a host whose layout is read from elsewhere than a .pc file
# (Kodi's from its KodiConfig.cmake): <folder>, with <subfolder> below it if
# given, relative to <prefix>, cached in <out>.
function(kivo_host_install_dir_below out prefix folder)
  if(ARGC GREATER 3)
    string(APPEND folder "/${ARGV3}")
  endif()
  file(RELATIVE_PATH relative "${prefix}" "${folder}")
  set(${out} "${relative}" CACHE INTERNAL "")
endfunction()
