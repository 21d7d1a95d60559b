# kivo_add_plugin(<name> <sources>...)
#
# The one way a plug-in is built: lib<name>.so in the build's plug-in folder,
# exporting the five entry points and nothing else, with no C++ runtime and no
# library beyond libc and libm at run time.
set(KIVO_PLUGIN_EXPORTS_MAP "${CMAKE_CURRENT_LIST_DIR}/plugin_exports.map")

function(kivo_add_plugin name)
  kivo_plugin_library(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${KIVO_PLUGIN_OUTPUT_DIR}")
  set_property(GLOBAL APPEND PROPERTY KIVO_PLUGINS ${name})
endfunction()

# kivo_plugin_library(<target> <sources>...): the library itself, rules and
# link options, without the registration as one of the pack (the tests also
# build copies of the plug-ins with other settings).
function(kivo_plugin_library name)
  add_library(${name} SHARED ${ARGN})
  target_link_libraries(${name} PRIVATE kivo_plugin_drawing)
  target_compile_definitions(${name} PRIVATE KIVO_VIZ_BUILDING_PLUGIN)
  target_compile_options(${name} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>
    -fno-math-errno)
  set_target_properties(${name} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    # Linking as C keeps libstdc++ and libgcc_s out of the needed libraries.
    LINKER_LANGUAGE C
    LINK_DEPENDS "${KIVO_PLUGIN_EXPORTS_MAP}")
  target_link_options(${name} PRIVATE
    "LINKER:--version-script=${KIVO_PLUGIN_EXPORTS_MAP}"
    "LINKER:--as-needed"
    "LINKER:-z,now")
  target_link_libraries(${name} PRIVATE m)
endfunction()
